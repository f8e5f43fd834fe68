// Run once before the Vulkan tests (the CTest fixture "vulkan_shader_cache"): lavapipe compiles
// a vertex shader at its first draw, on a cold shader cache in a build folder for longer than a
// renderer waits for the GPU. The lit frame is drawn here with vertices shaded on the GPU and on
// the CPU and waited out, so the tests after it find the compiled shaders in the cache.
#include <gtest/gtest.h>

#include <memory>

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

using DISABLED_ShaderCacheWarmUp = velmor::testing::vulkan::VulkanTest;

TEST_F(DISABLED_ShaderCacheWarmUp, TheLitFrameShadedOnTheGpuAndOnTheCpu) {
  const velmor::testing::ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", "1");
  for (const char* cpu_shaders : {static_cast<const char*>(nullptr), "1"}) {
    const velmor::testing::ScopedEnv shading("VELMOR_CPU_SHADERS", cpu_shaders);
    auto device_context = device::pick_gpu();
    ASSERT_TRUE(device_context) << device_context.error();
    auto made = VulkanRenderer::create(*device_context, false, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    memory::GuestMemory memory{0, 0x4000000};
    const velmor::testing::LitFrame frame(memory);
    velmor::testing::FrameEndCounter* frame_ends = nullptr;
    std::unique_ptr<gpu::Gpu> gpu = velmor::testing::LitFrame::make_gpu(frame_ends);
    gpu->renderer = std::move(*made);
    velmor::testing::QuietHook hook;
    const gpu::MemoryContext context{memory, 0x14000000};
    for (const gpu::GpuCommand& c : frame.commands()) gpu->execute(c, context, hook);
    EXPECT_TRUE(finish_recorded_work(*gpu->renderer));
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
