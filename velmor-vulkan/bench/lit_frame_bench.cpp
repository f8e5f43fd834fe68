// The lit, textured frame's commands run again and again: draws per second through the Vulkan
// renderer (each frame's batch submitted and waited for) against the software rasteriser on the
// same list. Run it with VELMOR_LOG=off (draws the renderer hands back are logged) and
// VELMOR_WAIT_FOR_SHADERS set, so that frames are drawn with their own pipelines.
#include <benchmark/benchmark.h>

#ifdef VELMOR_LIT_FRAME_BENCH

#include <memory>
#include <optional>
#include <vector>

#include "testing/draws/lit_frame.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace {

namespace mem = velmor::memory;
using velmor::testing::LitFrame;

void run(benchmark::State& state) {
  const bool vulkan = state.range(0) != 0;
  mem::GuestMemory memory{0, 0x4000000};
  const LitFrame frame(memory);
  velmor::testing::FrameEndCounter* frame_ends = nullptr;
  std::unique_ptr<velmor::gpu::Gpu> gpu = LitFrame::make_gpu(frame_ends);
  if (vulkan) {
    auto context = velmor::vulkan::device::pick_gpu();
    if (!context) {
      state.SkipWithError(context.error().c_str());
      return;
    }
    auto made = velmor::vulkan::renderer::VulkanRenderer::create(*context, false, std::nullopt);
    if (!made) {
      state.SkipWithError(made.error().c_str());
      return;
    }
    gpu->renderer = std::move(*made);
  }
  velmor::testing::QuietHook hook;
  const velmor::gpu::MemoryContext context{memory, 0x14000000};
  const std::vector<velmor::gpu::GpuCommand> commands = frame.commands();
  if (gpu->renderer) {
    // One frame first, waited out: lavapipe compiles each program at its first draw.
    for (const velmor::gpu::GpuCommand& c : commands) gpu->execute(c, context, hook);
    bool done = gpu->renderer->submit_batch().has_value();
    for (int tries = 0; done && tries < 30; ++tries) {
      if (gpu->renderer->wait_for_batch().has_value()) break;
      if (tries == 29) done = false;
    }
    if (!done) {
      state.SkipWithError("the renderer's first batch failed");
      return;
    }
  }
  for (auto _ : state) {
    for (const velmor::gpu::GpuCommand& c : commands) gpu->execute(c, context, hook);
    if (gpu->renderer) {
      if (!gpu->renderer->submit_batch() || !gpu->renderer->wait_for_batch()) {
        state.SkipWithError("the renderer's batch failed");
        break;
      }
    }
  }
  state.counters["draws_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * LitFrame::DRAWS, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(run)->Name("lit_frame/software")->Arg(0)->UseRealTime();
BENCHMARK(run)->Name("lit_frame/vulkan")->Arg(1)->UseRealTime();

#endif  // VELMOR_LIT_FRAME_BENCH
