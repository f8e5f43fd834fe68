// The lit, textured frame through the Vulkan renderer on lavapipe, its display transfers done
// on the GPU between surfaces: the screens written back equal the computed pictures, on one and
// four pool threads, with vertices shaded on the GPU and on the CPU.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/draws/lit_frame.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/gpu_screens.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/thread_pool.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"
#include "velmor-vulkan/testing/renderer/recorded_work_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

using LitFrameOnGpu = velmor::testing::vulkan::VulkanTest;

TEST_F(LitFrameOnGpu, TheScreensComeFromTransfersOnTheGpu) {
  // Pipelines are made at the draw, not swapped for stand-ins.
  const velmor::testing::ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", "1");
  for (const char* cpu_shaders : {static_cast<const char*>(nullptr), "1"}) {
    const velmor::testing::ScopedEnv shading("VELMOR_CPU_SHADERS", cpu_shaders);
    for (const std::size_t threads : {1u, 4u}) {
      const std::string what =
          std::string(cpu_shaders ? "cpu" : "gpu") + "_shading_" + std::to_string(threads);
      SCOPED_TRACE(what);
      memory::GuestMemory memory{0, 0x4000000};
      const velmor::testing::LitFrame frame(memory);
      velmor::testing::FrameEndCounter* frame_ends = nullptr;
      std::unique_ptr<gpu::Gpu> gpu = velmor::testing::LitFrame::make_gpu(frame_ends);
      gpu::ThreadPool bands({.threads = threads, .name = gpu::default_thread_name});
      gpu::ThreadPool shading_pool({.threads = threads, .name = gpu::default_thread_name});
      gpu->band_pool = &bands;
      gpu->shading_options.shader_pool = &shading_pool;
      auto device_context = device::pick_gpu();
      ASSERT_TRUE(device_context) << device_context.error();
      auto made = VulkanRenderer::create(*device_context, false, std::nullopt);
      ASSERT_TRUE(made) << made.error();
      VulkanRenderer* renderer = made->get();
      gpu->renderer = std::move(*made);

      velmor::testing::QuietHook hook;
      const gpu::MemoryContext context{memory, 0x14000000};
      for (const gpu::GpuCommand& c : frame.commands()) gpu->execute(c, context, hook);
      ASSERT_FALSE(renderer->surfaces().empty())
          << "the renderer drew none of the frame's textured, lit triangles";
      EXPECT_EQ(gpu->stats.transfers, 2u);
      EXPECT_EQ(renderer->transfer_blits(), 2u) << "both screens were copied on the GPU";
      ASSERT_TRUE(finish_recorded_work(*renderer));
      gpu->sync_memory(context, velmor::testing::LitFrame::GUEST_VRAM, memory::VRAM_SIZE);
      EXPECT_TRUE(frame.screens_match("_vulkan_" + what));
      EXPECT_EQ(frame_ends->frame_ends, 1);
      gpu.reset();  // before the pools
    }
  }
}

// The top screen's framebuffer compared with the renderer's surfaces, as the core does it.
std::optional<gpu::SurfaceMatch> top_screen_match(gpu::Gpu& gpu,
                                                  const memory::GuestMemory& memory) {
  const gpu::LcdFramebuffer fb = gpu.framebuffer(0);
  const std::uint32_t address = gpu::to_guest_address(fb.left[fb.selected & 1], 0x14000000);
  const std::uint32_t stride = fb.stride != 0 ? fb.stride : 240 * 3;
  std::vector<std::uint8_t> bytes(std::size_t{stride} * 400);
  memory.read_bytes(address, bytes);
  return gpu.hardware_renderer()->write_matches_surface(address, 240, 400, stride / 3,
                                                        fb.format & 7, bytes);
}

// The core's screens side on the real renderer: the top screen read back is the screen written
// back, turned; a new scale empties the surfaces but keeps the uploaded textures, and the next
// frame draws at it. The session ends with nothing of it left on the device.
TEST_F(LitFrameOnGpu, TheScreensSideReadsTheScreenBackAndAScaleChangeStartsAfresh) {
  const velmor::testing::ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", "1");
  memory::GuestMemory memory{0, 0x4000000};
  const velmor::testing::LitFrame frame(memory);
  velmor::testing::FrameEndCounter* frame_ends = nullptr;
  std::unique_ptr<gpu::Gpu> gpu = velmor::testing::LitFrame::make_gpu(frame_ends);
  gpu::ThreadPool bands({.threads = 1, .name = gpu::default_thread_name});
  gpu->band_pool = &bands;
  auto device_context = device::pick_gpu();
  ASSERT_TRUE(device_context) << device_context.error();
  auto made = VulkanRenderer::create(*device_context, false, std::nullopt);
  ASSERT_TRUE(made) << made.error();
  VulkanRenderer* renderer = made->get();
  gpu->renderer = std::move(*made);
  gpu::GpuScreens* screens = screens_of(*gpu);
  ASSERT_NE(screens, nullptr);
  EXPECT_FALSE(screens->can_record_frames()) << "a device of its own";

  velmor::testing::QuietHook hook;
  const gpu::MemoryContext context{memory, 0x14000000};
  for (const std::uint32_t scale : {1u, 2u}) {
    SCOPED_TRACE(scale);
    for (const gpu::GpuCommand& c : frame.commands()) gpu->execute(c, context, hook);
    ASSERT_TRUE(finish_recorded_work(*renderer));
    gpu->sync_memory(context, velmor::testing::LitFrame::GUEST_VRAM, memory::VRAM_SIZE);
    EXPECT_EQ(screens->statistics().draws, gpu->stats.draws);
    EXPECT_EQ(screens->statistics().display_transfers, 2u * scale);
    const std::optional<gpu::SurfaceMatch> match = top_screen_match(*gpu, memory);
    ASSERT_TRUE(match);
    const std::optional<gpu::SurfaceReadBack> picture = screens->screen_picture(*match);
    ASSERT_TRUE(picture && picture->pixels);
    EXPECT_EQ(picture->scale, scale);
    ASSERT_EQ(picture->pixels->size(), std::size_t{400} * 240 * 4 * scale * scale);
    if (scale == 1) {
      EXPECT_TRUE(*picture->pixels == frame.screen_rgba(false))
          << "the GPU's picture is the screen written back";
      ASSERT_FALSE(renderer->uploaded_textures().empty());
      const std::size_t uploaded = renderer->uploaded_textures().size();
      if (!renderer->traits().color_blits) break;
      ASSERT_EQ(gpu->reset_renderer_surfaces(2), 2u);
      EXPECT_TRUE(renderer->surfaces().empty());
      EXPECT_TRUE(renderer->surface_textures().empty());
      EXPECT_EQ(renderer->uploaded_textures().size(), uploaded) << "uploads stay";
    } else {
      ASSERT_FALSE(renderer->surfaces().empty());
      for (const Surface& s : renderer->surfaces()) EXPECT_EQ(s.scale, 2u);
    }
  }
  // A renderer without surfaces only stores the scale.
  renderer->drop_surfaces();
  const std::uint64_t serial = renderer->batches().batch_serial();
  EXPECT_EQ(gpu->reset_renderer_surfaces(1), 1u);
  EXPECT_EQ(renderer->batches().batch_serial(), serial);
  gpu.reset();  // a leak would be reported as the device goes
}

}  // namespace
}  // namespace velmor::vulkan::renderer
