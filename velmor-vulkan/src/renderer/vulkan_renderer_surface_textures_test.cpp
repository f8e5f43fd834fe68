// Textures taken from the renderer's surfaces on lavapipe: the texels the rows past a surface
// need, a missing surface, and a copy whose pass failed, copied again at the next use.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

constexpr std::uint32_t DRAWN_SIDE = 64;
constexpr std::uint32_t DRAWN_AT = GuestSurfaceTest::VRAM_AT + 0x100000;
constexpr std::uint32_t DRAWN_DEPTH_AT = GuestSurfaceTest::VRAM_AT + 0x140000;
// A tiled strip of 8 rows of the RGBA8 surface.
constexpr std::uint32_t DRAWN_STRIP = 8 * DRAWN_SIDE * 4;

gpu::raster::SharedTexels texels_of(std::size_t n) {
  return std::make_shared<const std::vector<std::uint32_t>>(n, 0xFF0000FFu);
}

gpu::raster::SampledTexture surface_texture(std::uint32_t address, std::uint32_t height,
                                            gpu::raster::SharedTexels texels) {
  gpu::raster::SampledTexture t;
  t.present = true;
  t.width = DRAWN_SIDE;
  t.height = height;
  t.surface_address = address;
  t.surface_format = static_cast<std::uint8_t>(gpu::ColorFormat::Rgba8);
  t.texel_count = texels ? texels->size() : 0;
  t.texels = std::move(texels);
  return t;
}

// The first call of vkCreateComputePipelines after `armed` is set fails.
struct ComputePipelineFailure {
  static inline PFN_vkCreateComputePipelines real = nullptr;
  static inline bool armed = false;
  static VKAPI_ATTR VkResult VKAPI_CALL call(VkDevice device, VkPipelineCache cache,
                                             std::uint32_t count,
                                             const VkComputePipelineCreateInfo* infos,
                                             const VkAllocationCallbacks* allocator,
                                             VkPipeline* pipelines) {
    if (armed) {
      armed = false;
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return real(device, cache, count, infos, allocator, pipelines);
  }
};

using SurfaceTextureCopies = GuestSurfaceTest;

TEST_F(SurfaceTextureCopies, RowsPastTheSurfaceComeFromExactTexels) {
  ASSERT_TRUE(renderer->surface_for(
      context, SurfaceKey{DRAWN_AT, DRAWN_SIDE, DRAWN_SIDE, gpu::ColorFormat::Rgba8, true},
      std::nullopt));
  ASSERT_TRUE(renderer->batches().begin_batch());
  struct Case {
    const char* name;
    std::uint32_t address;
    std::uint32_t height;
    std::size_t texels;  // 0: none
    std::string error;   // empty: a view
  };
  const std::uint32_t last_strip = DRAWN_AT + 7 * DRAWN_STRIP;
  const std::vector<Case> cases = {
      {"wholly inside, wrong-sized texels", DRAWN_AT + DRAWN_STRIP, 32, 5, ""},
      {"two rows taller, a texel short", last_strip, 10, DRAWN_SIDE * 10 - 1,
       std::string(TEXTURE_WITHOUT_TEXELS)},
      {"two rows taller, no texels", last_strip, 10, 0, std::string(TEXTURE_WITHOUT_TEXELS)},
      {"two rows taller, its texels", last_strip, 10, DRAWN_SIDE * 10, ""},
      {"no surface there", DRAWN_AT + 0x20000, 32, 0, std::string(TEXTURE_SURFACE_GONE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto view = renderer->texture_from_surface(
        surface_texture(c.address, c.height, c.texels != 0 ? texels_of(c.texels) : nullptr), false);
    if (c.error.empty()) {
      ASSERT_TRUE(view) << view.error();
      EXPECT_NE(*view, VK_NULL_HANDLE);
    } else {
      ASSERT_FALSE(view);
      EXPECT_EQ(view.error(), c.error);
    }
  }
  EXPECT_EQ(renderer->surface_texture_copies(), 2u);
  // The taller texture's texels went up as a texture of their own.
  EXPECT_EQ(renderer->uploaded_textures().size(), 1u);
  ASSERT_TRUE(renderer->submit_batch());
  ASSERT_TRUE(renderer->wait_for_batch());
}

// The image is made before its copy: when the copy's pass fails, the entry must not count as
// current, or the next use would sample an image never written.
TEST_F(SurfaceTextureCopies, ACopyThatFailedIsMadeAgainAtTheNextUse) {
  renderer.reset();
  auto device_context = device::pick_gpu();
  ASSERT_TRUE(device_context) << device_context.error();
  const device::DeviceFunctions10 real = (*device_context)->v10;
  ComputePipelineFailure::real = real.vkCreateComputePipelines;
  (*device_context)->v10.vkCreateComputePipelines = &ComputePipelineFailure::call;
  auto made = VulkanRenderer::create(*device_context, false, std::nullopt);
  (*device_context)->v10 = real;
  ASSERT_TRUE(made) << made.error();
  renderer = std::move(*made);

  // A D24S8 buffer read as RGBA8 goes through the depth pass, made at its first use.
  ASSERT_TRUE(renderer->surface_for(
      context, SurfaceKey{DRAWN_DEPTH_AT, DRAWN_SIDE, DRAWN_SIDE, gpu::DepthFormat{4}, true},
      std::nullopt));
  ASSERT_TRUE(renderer->batches().begin_batch());
  const gpu::raster::SampledTexture t = surface_texture(DRAWN_DEPTH_AT, DRAWN_SIDE, nullptr);
  ComputePipelineFailure::armed = true;
  const auto failed = renderer->texture_from_surface(t, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not create a pipeline, ERROR_OUT_OF_DEVICE_MEMORY");
  ASSERT_EQ(renderer->surface_textures().size(), 1u) << "the entry stays";
  EXPECT_EQ(renderer->surface_textures().begin()->second.surface, NO_SURFACE);

  const auto copied = renderer->texture_from_surface(t, false);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(renderer->surface_texture_copies(), 1u);
  const auto again = renderer->texture_from_surface(t, false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *copied);
  EXPECT_EQ(renderer->surface_texture_copies(), 1u) << "current now";
  ASSERT_TRUE(renderer->submit_batch());
  ASSERT_TRUE(renderer->wait_for_batch());
}

// Only an RGBA8 colour surface of the texture's size holding it from row 0 is sampled without a
// copy, and the draw's own target only with VELMOR_FEEDBACK_LOOP (its own CTest entry sets it).
TEST_F(SurfaceTextureCopies, WhatIsSampledDirectly) {
  const auto target = renderer->surface_for(
      context, SurfaceKey{DRAWN_AT, DRAWN_SIDE, DRAWN_SIDE, gpu::ColorFormat::Rgba8, true},
      std::nullopt);
  ASSERT_TRUE(target) << target.error();
  const std::size_t other_target = *target + 1;
  const bool direct = device::direct_textures();
  const gpu::raster::SampledTexture whole = surface_texture(DRAWN_AT, DRAWN_SIDE, nullptr);
  EXPECT_EQ(renderer->direct_texture(whole, other_target),
            direct ? std::optional<std::size_t>(*target) : std::nullopt);
  EXPECT_EQ(renderer->direct_texture(whole, *target).has_value(),
            direct && device::feedback_loop());
  EXPECT_FALSE(renderer->direct_texture(surface_texture(DRAWN_AT, 32, nullptr), other_target))
      << "shorter than the surface";
  EXPECT_FALSE(
      renderer->direct_texture(surface_texture(DRAWN_AT + DRAWN_STRIP, 56, nullptr), other_target))
      << "not from row 0";
  const auto depth = renderer->surface_for(
      context, SurfaceKey{DRAWN_DEPTH_AT, DRAWN_SIDE, DRAWN_SIDE, gpu::DepthFormat{4}, true},
      std::nullopt);
  ASSERT_TRUE(depth) << depth.error();
  EXPECT_FALSE(
      renderer->direct_texture(surface_texture(DRAWN_DEPTH_AT, DRAWN_SIDE, nullptr), other_target))
      << "a depth buffer";
}

// A copy unused for more than 600 batches goes at the next scan; one in use stays.
TEST_F(SurfaceTextureCopies, ACopyUnusedFor600BatchesIsEvicted) {
  ASSERT_TRUE(renderer->surface_for(
      context, SurfaceKey{DRAWN_AT, DRAWN_SIDE, DRAWN_SIDE, gpu::ColorFormat::Rgba8, true},
      std::nullopt));
  ASSERT_TRUE(renderer->batches().begin_batch());
  const gpu::raster::SampledTexture kept = surface_texture(DRAWN_AT, 32, nullptr);
  const gpu::raster::SampledTexture dropped = surface_texture(DRAWN_AT + DRAWN_STRIP, 32, nullptr);
  ASSERT_TRUE(renderer->texture_from_surface(kept, false));
  ASSERT_TRUE(renderer->texture_from_surface(dropped, false));
  ASSERT_EQ(renderer->surface_textures().size(), 2u);
  const std::uint64_t last_used = renderer->batches().batch_serial();
  while (renderer->surface_textures().size() == 2) {
    ASSERT_TRUE(renderer->texture_from_surface(kept, false));
    ASSERT_TRUE(renderer->submit_batch());
    ASSERT_TRUE(renderer->batches().begin_batch());
    ASSERT_LT(renderer->batches().batch_serial(), last_used + 700);
  }
  EXPECT_GT(renderer->batches().batch_serial() - last_used, 600u);
  ASSERT_EQ(renderer->surface_textures().size(), 1u);
  EXPECT_EQ(renderer->surface_textures().begin()->first.address, DRAWN_AT);
  EXPECT_EQ(renderer->surface_texture_copies(), 2u) << "the surface did not change";
}

}  // namespace
}  // namespace velmor::vulkan::renderer
