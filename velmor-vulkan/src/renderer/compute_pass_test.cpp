// The built-in passes on lavapipe: screen captures into images and into words for the CPU, and
// a pass whose making fails leaving nothing behind, the next call making it.
#include "velmor-vulkan/src/renderer/compute_pass.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/vulkan/validation_listener.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/fixed_shaders.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"
#include "velmor-vulkan/testing/renderer/hardware_test_support.hpp"
#include "velmor-vulkan/testing/renderer/surface_read_back_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

// The call of a swapped entry that fails, counted from 0; the others reach the driver.
struct PassInjection {
  int calls = 0;
  int fail_at = 0;
};
// Shared by all swapped entries, so the count runs across them; a test sets it back before it
// installs one.
PassInjection pass_injection;

// Left undefined, so that only members matching the specialisation below, functions returning
// VkResult, can be swapped.
template <class Member, Member M>
struct FailingPassEntry;
// The argument list is deduced from the member's type, which gives the replacement exactly the
// signature the table expects.
template <class Table, class... Args, VkResult (*Table::*M)(Args...)>
struct FailingPassEntry<VkResult (*Table::*)(Args...), M> {
  // Each entry has its own instantiation and so its own saved driver function.
  static inline VkResult (*real)(Args...) = nullptr;
  static VKAPI_ATTR VkResult VKAPI_CALL call(Args... args) {
    // The count goes up after the comparison: with fail_at 0 the first call (0) fails without
    // reaching the driver, and the second (1) goes through.
    if (pass_injection.calls++ == pass_injection.fail_at) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    return real(args...);
  }
  // The table must hold the driver's function again before the same entry is installed anew;
  // otherwise `real` would be `call` itself and the call would never end.
  static void install(device::DeviceFunctions10& table) {
    real = table.*M;
    table.*M = &call;
  }
};
// Yields a plain function pointer, so a swap can be kept in a table of cases or called on the
// spot.
#define VELMOR_FAILING_PASS_ENTRY(name)                         \
  &FailingPassEntry<decltype(&device::DeviceFunctions10::name), \
                    &device::DeviceFunctions10::name>::install

using ComputePasses = HardwareTest;

// Each case fails one creation step, then repeats the same call with the swap still in place; the
// count has moved on, so the repeat reaches the driver.
TEST_F(ComputePasses, EachFailedStepGivesItsTextLeavesNothingAndARetryWorks) {
  const std::array<VkDescriptorType, 2> types = {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                                 VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
  const auto spirv = shaders::capture_comp();
  const std::string oom = ", ERROR_OUT_OF_DEVICE_MEMORY";
  struct Case {
    const char* entry;
    void (*install)(device::DeviceFunctions10&);
    std::string error;
  };
  const std::vector<Case> cases = {
      {"module", VELMOR_FAILING_PASS_ENTRY(vkCreateShaderModule),
       "could not create a shader module" + oom},
      {"set layout", VELMOR_FAILING_PASS_ENTRY(vkCreateDescriptorSetLayout),
       "could not create a descriptor set layout" + oom},
      {"pipeline layout", VELMOR_FAILING_PASS_ENTRY(vkCreatePipelineLayout),
       "could not create a pipeline layout" + oom},
      {"pipeline", VELMOR_FAILING_PASS_ENTRY(vkCreateComputePipelines),
       "could not create a pipeline" + oom},
  };
  // A copy of the whole table, from which any swapped entry is put back.
  const device::DeviceFunctions10 real = device.v10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    pass_injection = PassInjection{};
    c.install(device.v10);
    auto failed = create_compute_pass(device, VK_NULL_HANDLE, spirv, types, 8);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    auto made = create_compute_pass(device, VK_NULL_HANDLE, spirv, types, 8);
    ASSERT_TRUE(made) << made.error();
    EXPECT_NE(made->pipeline, VK_NULL_HANDLE);
    // Restored before the next case installs its own entry, so only one step is swapped at a time.
    device.v10 = real;
    destroy_compute_pass(device, *made);
  }
  // Not SPIR-V at all.
  const std::array<std::uint8_t, 6> odd = {3, 2, 0x23, 7, 0, 0};
  // Four bytes pass the length check, so this input gets as far as the check of the magic number.
  const std::array<std::uint8_t, 4> no_magic = {1, 2, 3, 4};
  auto short_input = create_compute_pass(device, VK_NULL_HANDLE, odd, types, 8);
  ASSERT_FALSE(short_input);
  EXPECT_EQ(short_input.error(), "input length not divisible by 4");
  auto foreign = create_compute_pass(device, VK_NULL_HANDLE, no_magic, types, 8);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "input missing SPIR-V magic number");
  // What a failure left would be reported as a leak when the device goes.
  batches.reset();
  context.reset();
  EXPECT_EQ(velmor::testing::vulkan::take_validation_errors(), std::vector<std::string>{});
}

// A surface image's pixel (x, y), bottom-up rows as the image holds them.
std::array<std::uint8_t, 4> turned_pixel(const SurfaceImageBytes& image, std::uint32_t x,
                                         std::uint32_t y) {
  return image.rgba(x, y);
}

class Captures : public GuestSurfaceTest {
 protected:
  // A 240 x 400 RGBA8 tiled surface of random pixels.
  std::size_t screen_surface(unsigned seed) {
    const SurfaceKey key{VRAM_AT, 240, 400, gpu::ColorFormat::Rgba8, true};
    // 240 x 400 pixels of 4 bytes make 384,000 bytes.
    random_bytes(key.address, std::size_t{240} * 400 * 4, seed);
    auto index = renderer->surface_for(context, key, std::nullopt);
    EXPECT_TRUE(index) << index.error();
    // A failed expectation does not end this helper, so index 0 stands in and the test runs on,
    // already marked as failed.
    return index.value_or(0);
  }
};

TEST_F(Captures, TheScreenImageIsTheSurfaceTurnedAndASecondCaptureInTheBatchOverwritesIt) {
  if (!renderer->traits().color_blits) GTEST_SKIP() << "no scaled surfaces on this device";
  // At scale 2 the 240 x 400 surface is held as 480 x 800, and its screen image is 800 x 480.
  ASSERT_EQ(renderer->reset_surfaces(2), 2u);
  const std::size_t index = screen_surface(7);
  auto surface = read_back_surface(*renderer, index);
  ASSERT_TRUE(surface) << surface.error();
  ASSERT_EQ(surface->width, 480u);
  ASSERT_EQ(surface->height, 800u);

  ASSERT_TRUE(renderer->capture_surface(index, 0));
  const Surface& s = renderer->surfaces()[index];
  ASSERT_TRUE(s.screen_image);
  EXPECT_EQ(s.screen_image->state, ScreenImageState::Current);
  EXPECT_EQ(s.screen_image->serial, renderer->batches().batch_serial());
  auto screen = read_back_image(*renderer, s.screen_image->image, 800, 480, false);
  ASSERT_TRUE(screen) << screen.error();
  EXPECT_EQ(turned_pixel(*screen, 0, 0), turned_pixel(*surface, 479, 799));
  // Mismatches are counted and checked once, as a wrong turn could otherwise report up to 384,000
  // failures.
  std::uint32_t differing = 0;
  for (std::uint32_t y = 0; y < 480; ++y) {
    for (std::uint32_t x = 0; x < 800; ++x) {
      // Rows and columns swap and both run backwards: screen (0, 0) is surface (479, 799), and
      // screen (799, 479) is surface (0, 0).
      if (turned_pixel(*screen, x, y) != turned_pixel(*surface, 479 - y, 799 - x)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);

  // Captured, then cleared and captured again before the batch goes.
  ASSERT_TRUE(renderer->capture_surface(index, 0));
  // Kept to show that the capture after the clear stays in the same batch and reuses the same
  // image.
  const std::uint64_t serial = s.screen_image->serial;
  const VkImage image = s.screen_image->image.image;
  const RendererDevice& d = renderer->device();
  Batches& batches = renderer->batches();
  // The earlier capture must finish reading the surface before the clear overwrites it. The
  // barrier is emitted by hand because the clear is recorded straight into the command buffer.
  batches.request_barrier();
  batches.emit_barrier();
  const VkClearColorValue blue{.float32 = {0.0f, 0.0f, 1.0f, 1.0f}};
  const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  d.v10.vkCmdClearColorImage(batches.command_buffer(), s.image.image, VK_IMAGE_LAYOUT_GENERAL,
                             &blue, 1, &all);
  // The next capture reads what the clear wrote, so it has to be ordered after it.
  batches.request_barrier();
  ASSERT_TRUE(renderer->capture_surface(index, 0));
  EXPECT_EQ(s.screen_image->serial, serial);
  EXPECT_EQ(s.screen_image->image.image, image);
  screen = read_back_image(*renderer, s.screen_image->image, 800, 480, false);
  ASSERT_TRUE(screen) << screen.error();
  const std::array<std::uint8_t, 4> opaque_blue = {0, 0, 255, 255};
  EXPECT_EQ(turned_pixel(*screen, 0, 0), opaque_blue);
  EXPECT_EQ(turned_pixel(*screen, 799, 479), opaque_blue);
}

TEST_F(Captures, TheCpuCopyHoldsTheTurnedPixelsAsWords) {
  for (const std::uint32_t scale : {1u, 2u}) {
    SCOPED_TRACE(scale);
    // Scale 1 comes first in the list, so a device without colour blits is still tested at that
    // scale.
    if (scale > 1 && !renderer->traits().color_blits) break;
    ASSERT_EQ(renderer->reset_surfaces(scale), scale);
    // The seed differs per scale (12, then 13), so words left over from the first round would not
    // match in the second.
    const std::size_t index = screen_surface(11 + scale);
    auto surface = read_back_surface(*renderer, index);
    ASSERT_TRUE(surface) << surface.error();
    ASSERT_TRUE(renderer->capture_surface_for_cpu(index));
    const Surface& s = renderer->surfaces()[index];
    ASSERT_TRUE(s.screen_copy);
    EXPECT_TRUE(s.screen_copy->copy.current);
    EXPECT_EQ(s.screen_copy->copy.serial, renderer->batches().batch_serial());
    EXPECT_FALSE(s.screen_image) << "a device of its own reads back words";
    // The words can be read only once the GPU has run the batch that writes them.
    ASSERT_TRUE(renderer->submit_batch());
    ASSERT_TRUE(renderer->wait_for_batch());
    const GpuBuffer& buffer = s.screen_copy->copy.buffer;
    // In memory that is not coherent, the GPU's writes become visible to the CPU only after the
    // mapped range is invalidated.
    if (buffer.non_coherent) {
      auto range = device::vk_struct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
      range.memory = buffer.memory;
      range.size = VK_WHOLE_SIZE;
      renderer->device().v10.vkInvalidateMappedMemoryRanges(renderer->device().device, 1, &range);
    }
    // Width and height change places through the turn: scale 1 gives 400 x 240 words, scale 2
    // gives 800 x 480.
    const std::uint32_t w = 400 * scale;
    const std::uint32_t h = 240 * scale;
    ASSERT_EQ(buffer.size, std::uint64_t{w} * h * 4);
    std::uint32_t differing = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        // The same turn as for the screen image, for either scale: at scale 1, word (0, 0) comes
        // from surface pixel (239, 399).
        const auto p = turned_pixel(*surface, h - 1 - y, w - 1 - x);
        // Red sits in the lowest byte: the pixel 1, 2, 3, 4 is the word 0x04030201.
        const std::uint32_t expected =
            p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        std::uint32_t word = 0;
        // Rows follow each other without padding, so row y starts at word y * w.
        std::memcpy(&word, buffer.mapped + (std::size_t{y} * w + x) * 4, 4);
        if (word != expected) ++differing;
      }
    }
    EXPECT_EQ(differing, 0u);
  }
}

// Created with `true` as its second argument, the renderer answers a capture for the CPU with a
// screen image and makes only the ordinary capture pass for it.
TEST_F(Captures, ASharedDeviceCapturesTheScreenImageInstead) {
  renderer.reset();
  auto device_context = device::pick_gpu();
  ASSERT_TRUE(device_context) << device_context.error();
  auto made = VulkanRenderer::create(*device_context, true, std::nullopt);
  ASSERT_TRUE(made) << made.error();
  renderer = std::move(*made);
  const std::size_t index = screen_surface(5);
  ASSERT_TRUE(renderer->capture_surface_for_cpu(index));
  const Surface& s = renderer->surfaces()[index];
  EXPECT_FALSE(s.screen_copy);
  ASSERT_TRUE(s.screen_image);
  EXPECT_EQ(s.screen_image->state, ScreenImageState::Current);
  EXPECT_TRUE(renderer->passes().capture);
  EXPECT_FALSE(renderer->passes().capture_for_cpu);
}

TEST_F(Captures, AFailedPassIsMadeAgainByTheNextCapture) {
  renderer.reset();
  auto device_context = device::pick_gpu();
  ASSERT_TRUE(device_context) << device_context.error();
  const device::DeviceFunctions10 real = (*device_context)->v10;
  // The first compute pipeline asked for will fail, so the capture below sees the failure only if
  // creating the renderer makes none itself.
  pass_injection = PassInjection{};
  (VELMOR_FAILING_PASS_ENTRY(vkCreateComputePipelines))((*device_context)->v10);
  // The swap is in place only during creation. The capture still fails after the context's table
  // is restored, because the renderer works from the functions it took here.
  auto made = VulkanRenderer::create(*device_context, false, std::nullopt);
  (*device_context)->v10 = real;
  ASSERT_TRUE(made) << made.error();
  renderer = std::move(*made);
  const std::size_t index = screen_surface(3);
  const auto failed = renderer->capture_surface(index, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not create a pipeline, ERROR_OUT_OF_DEVICE_MEMORY");
  // The pass stays empty after the failure, which is what lets the next capture try again.
  EXPECT_FALSE(renderer->passes().capture);
  ASSERT_TRUE(renderer->capture_surface(index, 0));
  EXPECT_TRUE(renderer->passes().capture);
  ASSERT_TRUE(renderer->submit_batch());
  ASSERT_TRUE(renderer->wait_for_batch());
}

#undef VELMOR_FAILING_PASS_ENTRY

}  // namespace
}  // namespace velmor::vulkan::renderer
