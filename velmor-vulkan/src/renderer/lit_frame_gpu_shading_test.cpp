// The lit, textured frame drawn twice by one Vulkan renderer on lavapipe, the first frame waited
// out while lavapipe compiles: both screens of the second against the computed pictures, with the
// vertices shaded by the interpreting shader and, with VELMOR_CPU_SHADERS, on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testing/draws/lit_frame.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"
#include "velmor-vulkan/testing/renderer/recorded_work_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace mem = velmor::memory;
using velmor::testing::FrameEndCounter;
using velmor::testing::LitFrame;
using LitFrameOnTheGpu = velmor::testing::vulkan::VulkanTest;

// Of the pixels, those allowed past the tolerance: along the triangle's edges.
constexpr double STRAYS = 0.001;

// One frame into fresh guest memory through `renderer`; the screens compared, and kept in
// `screens` (top, then bottom) when it is given.
::testing::AssertionResult draw_frame(std::unique_ptr<gpu::HardwareRenderer>& renderer,
                                      const std::string& suffix,
                                      std::vector<std::uint8_t>* screens = nullptr) {
  mem::GuestMemory memory{0, 0x4000000};
  const LitFrame frame{memory};
  FrameEndCounter* frame_ends = nullptr;
  std::unique_ptr<gpu::Gpu> gpu = LitFrame::make_gpu(frame_ends);
  gpu->renderer = std::move(renderer);
  velmor::testing::QuietHook hook;
  const gpu::MemoryContext context{memory, 0x14000000};
  for (const gpu::GpuCommand& c : frame.commands()) gpu->execute(c, context, hook);
  const bool drawn = !gpu->renderer->dirty_surfaces().empty();
  // The screens are copied between surfaces on the GPU: they reach guest memory when written back.
  gpu->sync_memory(context, LitFrame::GUEST_VRAM, mem::VRAM_SIZE);
  renderer = std::move(gpu->renderer);
  if (screens != nullptr) {
    *screens = frame.screen_rgba(false);
    const std::vector<std::uint8_t> bottom = frame.screen_rgba(true);
    screens->insert(screens->end(), bottom.begin(), bottom.end());
  }
  if (!drawn) return ::testing::AssertionFailure() << "the renderer drew nothing";
  return frame.screens_within(suffix, 1, STRAYS);
}

TEST_F(LitFrameOnTheGpu, BothScreensMatchThePictures) {
  struct Case {
    const char* name;
    bool cpu_shaders;
  };
  for (const Case c : {Case{"_gpu_shaded", false}, Case{"_cpu_shaded", true}}) {
    SCOPED_TRACE(c.name);
    const velmor::testing::ScopedEnv env("VELMOR_CPU_SHADERS", c.cpu_shaders ? "1" : nullptr);
    const velmor::testing::ScopedEnv gpu_env("VELMOR_GPU_SHADERS", c.cpu_shaders ? nullptr : "1");
    // Pipelines are made at the draw, not swapped for stand-ins between the frames.
    const velmor::testing::ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", "1");
    auto device_context = device::pick_gpu();
    ASSERT_TRUE(device_context) << device_context.error();
    auto made = VulkanRenderer::create(*device_context, false, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ((*made)->shades_vertices_on_gpu(), !c.cpu_shaders);
    std::unique_ptr<gpu::HardwareRenderer> renderer = std::move(*made);
    // Lavapipe compiles a vertex shader at its first draw, which under load takes longer than
    // the renderer's bounded wait: a first frame is waited for until it is done.
    (void)draw_frame(renderer, c.name);
    ASSERT_TRUE(finish_recorded_work(*renderer));
    EXPECT_TRUE(draw_frame(renderer, c.name));
  }
}

// The frame's vertex program translated gives exactly the pictures of `shade.vert`.
TEST_F(LitFrameOnTheGpu, TranslatedProgramsDrawWhatTheInterpreterDraws) {
  const velmor::testing::ScopedEnv gpu_env("VELMOR_GPU_SHADERS", "1");
  // The translation and its pipeline are made at the first draw.
  const velmor::testing::ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", "1");
  std::vector<std::uint8_t> pictures[2];
  for (const bool interpret : {false, true}) {
    SCOPED_TRACE(interpret ? "interpreted" : "translated");
    const velmor::testing::ScopedEnv env("VELMOR_INTERPRET_SHADERS", interpret ? "1" : nullptr);
    auto device_context = device::pick_gpu();
    ASSERT_TRUE(device_context) << device_context.error();
    auto made = VulkanRenderer::create(*device_context, false, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    VulkanRenderer* vulkan = made->get();
    std::unique_ptr<gpu::HardwareRenderer> renderer = std::move(*made);
    (void)draw_frame(renderer, "_translated");
    ASSERT_TRUE(finish_recorded_work(*renderer));
    EXPECT_TRUE(draw_frame(renderer, "_translated", &pictures[interpret ? 1 : 0]));
    const auto& made_keys = vulkan->pipelines().pipelines();
    const bool translated = std::any_of(made_keys.begin(), made_keys.end(), [](const auto& p) {
      return p.first.vertex.kind == VertexKind::Translated;
    });
    EXPECT_EQ(translated, !interpret);
    EXPECT_EQ(vulkan->program_modules().modules_by_source().size(), interpret ? 0u : 1u);
  }
  EXPECT_TRUE(pictures[0] == pictures[1])
      << "the translated frame differs from the interpreted one";
}

}  // namespace
}  // namespace velmor::vulkan::renderer
