// For tests that draw a scene on the CPU and again through the Vulkan renderer on lavapipe,
// from the same registers and VRAM, and compare the colour buffers written back; both PNGs go
// out on a failure.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/pictures/pictures.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/renderer/surface_copies.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"
#include "velmor-vulkan/testing/renderer/recorded_work_test_support.hpp"
#include "velmor-vulkan/testing/renderer/surface_read_back_test_support.hpp"

namespace velmor::gpu::raster::test {

// Of the pixels, those allowed past the tolerance: where crossing surfaces meet.
inline constexpr double PICTURE_STRAYS = 0.001;

// Of each guest pixel of a width x height surface (host rows bottom-up, row by row), the column
// and row within its scale x scale block that the write-back's nearest blit takes. Its sample
// (x + 1/2) * scale lies on the edge between the block's two middle texels, so either is a
// nearest one and the device's rounding picks: lavapipe takes the lower row for about a ninth
// of the pixels, nearly all right of the line from (0, 0) to (width, height). Measured with a
// picture of texel coordinates put through the write-back's own blit on the renderer's device.
inline vulkan::renderer::HardwareResult<std::vector<std::pair<std::uint8_t, std::uint8_t>>>
write_back_samples(vulkan::renderer::VulkanRenderer& renderer, std::uint32_t width,
                   std::uint32_t height, std::uint32_t scale) {
  using namespace vulkan::renderer;
  const RendererDevice& d = renderer.device();
  const std::uint32_t sw = width * scale;
  const std::uint32_t sh = height * scale;
  const auto shape = [](std::uint32_t w, std::uint32_t h) {
    return vulkan::renderer::ImageShape{
        .width = w,
        .height = h,
        .format = VK_FORMAT_R8G8B8A8_UNORM,
        .usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT};
  };
  VELMOR_TRY(vulkan::renderer::GpuBuffer texels,
             vulkan::renderer::create_host_buffer(d, std::uint64_t{4} * sw * sh,
                                                  VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false));
  for (std::uint32_t y = 0; y < sh; ++y) {
    for (std::uint32_t x = 0; x < sw; ++x) {
      std::uint8_t* t = texels.mapped + 4 * (std::size_t{y} * sw + x);
      t[0] = static_cast<std::uint8_t>(x);
      t[1] = static_cast<std::uint8_t>(x >> 8);
      t[2] = static_cast<std::uint8_t>(y);
      t[3] = static_cast<std::uint8_t>(y >> 8);
    }
  }
  if (texels.non_coherent) {
    auto range =
        vulkan::device::vk_struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
    range.memory = texels.memory;
    range.size = VK_WHOLE_SIZE;
    d.v10.vkFlushMappedMemoryRanges(d.device, 1, &range);
  }
  auto big = create_image(d, renderer.batches(), shape(sw, sh));
  auto small = create_image(d, renderer.batches(), shape(width, height));
  vulkan::renderer::HardwareResult<vulkan::renderer::SurfaceImageBytes> read =
      std::unexpected(std::string("no image"));
  if (big && small) {
    vulkan::renderer::Batches& batches = renderer.batches();
    vulkan::renderer::record_color_copy(d, batches.command_buffer(), texels.buffer, 0, *big, sw,
                                        sh);
    batches.request_barrier();
    batches.emit_barrier();
    vulkan::renderer::record_blit_down(d, batches.command_buffer(), *big, *small, width, height,
                                       scale, VK_IMAGE_ASPECT_COLOR_BIT);
    read = read_back_image(renderer, *small, width, height, false);
  }
  if (big) vulkan::renderer::destroy_image(d, *big);
  if (small) vulkan::renderer::destroy_image(d, *small);
  destroy_buffer(d, texels);
  if (!big) return std::unexpected(big.error());
  if (!small) return std::unexpected(small.error());
  if (!read) return std::unexpected(read.error());
  std::vector<std::pair<std::uint8_t, std::uint8_t>> taken(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto t = read->rgba(x, y);
      const std::uint32_t sx = t[0] | std::uint32_t{t[1]} << 8;
      const std::uint32_t sy = t[2] | std::uint32_t{t[3]} << 8;
      if (sx < x * scale || sx >= (x + 1) * scale || sy < y * scale || sy >= (y + 1) * scale) {
        return std::unexpected(
            fmt::format("pixel ({}, {}) took texel ({}, {}) outside its block", x, y, sx, sy));
      }
      taken[std::size_t{y} * width + x] = {static_cast<std::uint8_t>(sx - x * scale),
                                           static_cast<std::uint8_t>(sy - y * scale)};
    }
  }
  return taken;
}

class HardwareDrawPicture : public DrawFixture {
 protected:
  void SetUp() override { velmor::testing::vulkan::prepare_vulkan_test(); }
  void TearDown() override { gpu.renderer.reset(); }

  // The scene drawn on the CPU, then, from the same registers and VRAM, through a renderer
  // made now at each of the scales the device can change to; each picture of the colour buffer
  // written back compared with the CPU's, every channel within `tolerance` on all but
  // PICTURE_STRAYS of the pixels. At a scale s above 1 a guest pixel written back is host texel
  // (dx, dy) of its s x s block (`write_back_samples`), whose centre lies (d + 0.5)/s - 0.5 of
  // a pixel past the guest pixel's on each axis: the CPU's picture to compare with is drawn with
  // every corner moved back by that much, once for each (dx, dy) taken, which matters wherever
  // the colour changes within a pixel (texel edges, bilinear blends, fog steps).
  void compare(const std::function<void()>& scene, const std::string& name, int tolerance = 1,
               std::initializer_list<std::uint32_t> scales = {1}) {
    const std::vector<std::uint8_t> vram_before(vram().begin(), vram().end());
    const std::array<std::uint32_t, gpu::PICA_REGS> regs_before = regs();
    const auto draw_on_cpu = [&](std::array<float, 2> shift) {
      std::copy(vram_before.begin(), vram_before.end(), vram().begin());
      regs() = regs_before;
      corner_shift = shift;
      scene();
      corner_shift = {};
      return picture();
    };

    if (!device_) {
      auto picked = vulkan::device::pick_gpu();
      ASSERT_TRUE(picked) << picked.error();
      device_ = *picked;
    }
    for (const std::uint32_t scale : scales) {
      SCOPED_TRACE(scale);
      auto made = vulkan::renderer::VulkanRenderer::create(device_, false, std::nullopt);
      ASSERT_TRUE(made) << made.error();
      velmor::testing::Picture software = draw_on_cpu(std::array<float, 2>{});
      if (scale > 1) {
        const auto w = static_cast<std::uint32_t>(software.width);
        const auto h = static_cast<std::uint32_t>(software.height);
        auto taken = write_back_samples(**made, w, h, scale);
        ASSERT_TRUE(taken) << taken.error();
        const auto past = [&](std::uint8_t d) {
          return (static_cast<float>(d) + 0.5F) / static_cast<float>(scale) - 0.5F;
        };
        std::map<std::pair<std::uint8_t, std::uint8_t>, velmor::testing::Picture> shifted;
        for (std::uint32_t y = 0; y < h; ++y) {
          for (std::uint32_t x = 0; x < w; ++x) {
            const auto d = (*taken)[std::size_t{y} * w + x];
            auto at = shifted.find(d);
            if (at == shifted.end()) {
              at = shifted.emplace(d, draw_on_cpu({-past(d.first), -past(d.second)})).first;
            }
            // Host rows count up from the bottom, the picture's rows down from the top.
            const int row = static_cast<int>(h - 1 - y);
            software.at(static_cast<int>(x), row) = at->second.at(static_cast<int>(x), row);
          }
        }
      }
      std::copy(vram_before.begin(), vram_before.end(), vram().begin());
      regs() = regs_before;
      gpu.renderer = std::move(*made);
      if (gpu.renderer->reset_surfaces(scale) != scale) break;
      scene();
      // Drawn by the renderer, not handed back to the CPU.
      EXPECT_FALSE(gpu.renderer->dirty_surfaces().empty());
      ASSERT_TRUE(vulkan::renderer::finish_recorded_work(*gpu.renderer));
      gpu.sync_memory(context, GUEST_VRAM, mem::VRAM_SIZE);
      const std::string named = scale == 1 ? name : name + "_x" + std::to_string(scale);
      EXPECT_TRUE(
          velmor::testing::pictures_within(picture(), software, tolerance, named, PICTURE_STRAYS));
      gpu.renderer.reset();
    }
  }

 private:
  // One device for the test's renderers, as a run keeps its device when it makes a renderer anew.
  std::shared_ptr<gpu::VulkanContext> device_;
};

// Each scene once with the specialised pipelines, built on the draw, and once with the generic
// stand-in, which reads the same configuration from the uniform block.
class HardwareDrawPictureKinds : public HardwareDrawPicture,
                                 public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HardwareDrawPicture::SetUp();
    setenv(GetParam() ? "VELMOR_GENERIC_SHADERS" : "VELMOR_WAIT_FOR_SHADERS", "1", 1);
  }
  void TearDown() override {
    unsetenv("VELMOR_GENERIC_SHADERS");
    unsetenv("VELMOR_WAIT_FOR_SHADERS");
    HardwareDrawPicture::TearDown();
  }
  [[nodiscard]] std::string named(const char* scene) const {
    return std::string(scene) + (GetParam() ? "_stand_in" : "_specialised");
  }
};

}  // namespace velmor::gpu::raster::test
