// The software rasteriser's lit, textured triangle frame submitted as jobs through the GPU
// thread, with the thread and without it: the same screens, and one frame end.
#include "testing/draws/lit_frame.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/gpu/quiet_hook.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::gpu_thread {
// Named so that the files of a unity build do not share helpers.
namespace lit_frame_test {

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
    for (const gpu::GpuCommand& command : frame.commands()) {
      (void)thread->submit(gpu::GpuJob{.hook = &hook,
                                       .memory = &memory,
                                       .command = command,
                                       .linear_heap_base = 0x14000000,
                                       .interrupt = gpu::NO_INTERRUPT});
    }
    thread->wait_idle(WAIT_OUTSIDE);
    EXPECT_TRUE(frame.screens_match(spawn ? "_thread" : "_inline"));
    EXPECT_EQ(counter->frame_ends, 1);
  }
}

}  // namespace lit_frame_test
}  // namespace velmor::core::gpu_thread
