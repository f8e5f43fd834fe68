// The software rasteriser end to end: the lit, textured triangle frame run through the Gpu's
// commands, its screens compared with computed pixels; on one and four threads, and shaded
// ahead beside a renderer whose every draw fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/draws/lit_frame.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "testing/renderer/recording_renderer.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/shader/jit/jit.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/thread_pool.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::raster {
namespace {

namespace mem = velmor::memory;
using velmor::testing::FrameEndCounter;
using velmor::testing::LitFrame;

// A fresh guest memory, frame and Gpu for each run.
struct LitTriangleRun {
  void run_frame() {
    velmor::testing::QuietHook hook;
    const MemoryContext context{memory, 0x14000000};
    for (const GpuCommand& c : frame.commands()) gpu->execute(c, context, hook);
  }

  mem::GuestMemory memory{0, 0x4000000};
  LitFrame frame{memory};
  FrameEndCounter* frame_ends = nullptr;
  std::unique_ptr<Gpu> gpu = LitFrame::make_gpu(frame_ends);
};

TEST(LitTriangle, OnOneAndFourThreads) {
  for (const std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    LitTriangleRun run;
    ThreadPool bands({.threads = threads, .name = default_thread_name});
    ThreadPool shading({.threads = threads, .name = default_thread_name});
    run.gpu->band_pool = &bands;
    run.gpu->shading_options.shader_pool = &shading;
    run.run_frame();
    EXPECT_TRUE(run.frame.screens_match("_" + std::to_string(threads)));
    // Only the top screen's transfer ends the frame.
    EXPECT_EQ(run.frame_ends->frame_ends, 1);
    run.gpu.reset();  // before the pools
  }
}

// The first frame asks for the program's compiled code; once compiled, a second frame shades
// through it and keeps the same pictures.
TEST(LitTriangle, DrawnAgainOnceItsProgramIsCompiled) {
  {
    LitTriangleRun first;
    first.run_frame();
    EXPECT_TRUE(first.frame.screens_match("_1"));
  }
  shader::jit::wait_for_compiles();
  LitTriangleRun run;
  run.run_frame();
  EXPECT_TRUE(run.frame.screens_match("_1"));
  const shader::ShaderUnit& unit = run.gpu->vertex_unit;
  ASSERT_NE(unit.decoded, nullptr);
  const std::string report = shader::jit::report(unit, *unit.decoded);
  EXPECT_TRUE(report.ends_with(" runs, 0 given back, 0 parted")) << report;
  EXPECT_FALSE(report.starts_with("0 runs")) << report;
}

TEST(LitTriangle, ShadedAheadBesideARendererThatFailsEveryDraw) {
  LitTriangleRun run;
  auto renderer = std::make_unique<testing::RecordingRenderer>();
  renderer->gpu_shaders = false;  // shading ahead stays on the host CPU
  renderer->draw_error = "it always fails";
  auto* failing = renderer.get();
  run.gpu->renderer = std::move(renderer);
  run.gpu->reuse.shade_ahead = true;
  int jobs = 0;
  run.gpu->pending_draws.push_job = [&jobs](shade_queue::Job job) {
    ++jobs;
    shade_queue::push(std::move(job));
  };
  run.run_frame();
  EXPECT_EQ(jobs, LitFrame::DRAWS);  // one chunk for each triangle
  EXPECT_TRUE(run.gpu->pending_draws.queue.empty());
  EXPECT_TRUE(run.frame.screens_match("_ahead"));
  EXPECT_EQ(failing->draws.size(), static_cast<std::size_t>(LitFrame::DRAWS));
  EXPECT_EQ(run.frame_ends->frame_ends, 1);
}

}  // namespace
}  // namespace velmor::gpu::raster
