// The software rasteriser's lit, textured triangle frame submitted as jobs through the GPU
// thread, with the thread and without it: the same screens, and one frame end; on the CPU and
// through the Vulkan renderer.
#include "testing/draws/lit_frame.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/fixtures/scoped_env.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer_factory.hpp"

namespace velmor::core::gpu_thread {
// Named so that the files of a unity build do not share helpers.
namespace lit_frame_test {

// Every command of the frame through the thread, then waits until it is idle.
void run_frame(GpuThread& thread, const velmor::testing::LitFrame& frame,
               memory::GuestMemory& memory, velmor::testing::QuietHook& hook) {
  for (const gpu::GpuCommand& command : frame.commands()) {
    (void)thread.submit(gpu::GpuJob{.hook = &hook,
                                    .memory = &memory,
                                    .command = command,
                                    .linear_heap_base = 0x14000000,
                                    .interrupt = gpu::NO_INTERRUPT});
  }
  thread.wait_idle(WAIT_OUTSIDE);
}

TEST(GpuThreadLitFrame, TheScreensWithTheThreadAndWithout) {
  for (const bool spawn : {false, true}) {
    SCOPED_TRACE(spawn ? "on the GPU thread" : "inline");
    memory::GuestMemory memory{0, 0x4000000};
    const velmor::testing::LitFrame frame(memory);
    velmor::testing::FrameEndCounter* counter = nullptr;
    std::unique_ptr<GpuThread> thread =
        GpuThread::start(velmor::testing::LitFrame::make_gpu(counter), spawn);
    EXPECT_EQ(thread->has_thread(), spawn);
    velmor::testing::QuietHook hook;
    run_frame(*thread, frame, memory, hook);
    EXPECT_TRUE(frame.screens_match(spawn ? "_thread" : "_inline"));
    EXPECT_EQ(counter->frame_ends, 1);
  }
}

// The same frame through the Vulkan renderer on lavapipe, its display transfers on the GPU.
TEST(GpuThreadLitFrame, TheScreensThroughTheVulkanRenderer) {
  velmor::testing::vulkan::prepare_vulkan_test();
  // Pipelines are made at the draw: lavapipe compiles a stand-in at its first draw, which under
  // load takes longer than the renderer's bounded wait for the GPU.
  const velmor::testing::ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", "1");
  for (const bool spawn : {false, true}) {
    SCOPED_TRACE(spawn ? "on the GPU thread" : "inline");
    memory::GuestMemory memory{0, 0x4000000};
    const velmor::testing::LitFrame frame(memory);
    velmor::testing::FrameEndCounter* counter = nullptr;
    std::unique_ptr<gpu::Gpu> made = velmor::testing::LitFrame::make_gpu(counter);
    velmor::vulkan::renderer::VulkanRendererFactory factory;
    auto device_context = factory.pick_gpu();
    ASSERT_TRUE(device_context) << device_context.error();
    auto renderer = factory.create(*device_context, false, std::nullopt);
    ASSERT_TRUE(renderer) << renderer.error();
    made->renderer = std::move(*renderer);
    gpu::Gpu* g = made.get();
    std::unique_ptr<GpuThread> thread = GpuThread::start(std::move(made), spawn);
    velmor::testing::QuietHook hook;
    run_frame(*thread, frame, memory, hook);
    // The screens copied on the GPU are drawn rows of its surfaces until they are written back.
    ASSERT_FALSE(g->renderer->dirty_surfaces().empty())
        << "the renderer drew none of the frame's textured, lit triangles";
    // The thread is idle: its Gpu is the test's until the next job.
    g->sync_memory(gpu::MemoryContext{memory, 0x14000000}, velmor::testing::LitFrame::GUEST_VRAM,
                   memory::VRAM_SIZE);
    EXPECT_TRUE(frame.screens_match(spawn ? "_vulkan_thread" : "_vulkan_inline"));
    EXPECT_EQ(counter->frame_ends, 1);
  }
}

}  // namespace lit_frame_test
}  // namespace velmor::core::gpu_thread
