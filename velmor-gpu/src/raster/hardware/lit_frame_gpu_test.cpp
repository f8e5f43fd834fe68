// The lit, textured frame through the Vulkan renderer on lavapipe, its display transfers done
// on the GPU between surfaces: the screens written back equal the computed pictures, on one and
// four pool threads, with vertices shaded on the GPU and on the CPU.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/draws/lit_frame.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/src/device/create_device.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/hardware/recorded_work_test_support.hpp"
#include "velmor-gpu/src/raster/hardware/vulkan_renderer.hpp"
#include "velmor-gpu/src/thread_pool.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::raster::hardware {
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
      std::unique_ptr<Gpu> gpu = velmor::testing::LitFrame::make_gpu(frame_ends);
      ThreadPool bands({.threads = threads, .name = default_thread_name});
      ThreadPool shading_pool({.threads = threads, .name = default_thread_name});
      gpu->band_pool = &bands;
      gpu->shading_options.shader_pool = &shading_pool;
      auto device_context = device::pick_gpu();
      ASSERT_TRUE(device_context) << device_context.error();
      auto made = VulkanRenderer::create(*device_context, false, std::nullopt);
      ASSERT_TRUE(made) << made.error();
      VulkanRenderer* renderer = made->get();
      gpu->renderer = std::move(*made);

      velmor::testing::QuietHook hook;
      const MemoryContext context{memory, 0x14000000};
      for (const GpuCommand& c : frame.commands()) gpu->execute(c, context, hook);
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

}  // namespace
}  // namespace velmor::gpu::raster::hardware
