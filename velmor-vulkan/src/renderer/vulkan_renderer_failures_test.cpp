// Each step of the renderer's making failed through the function table on lavapipe: its text
// comes back, and nothing it made is left on the device when the device goes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "testing/fixtures/temp_folder.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// The call of the swapped entry that fails, counted from 0; the others reach the driver.
struct StepInjection {
  // Counts on after the failure as well, so a test can tell whether the entry was called again.
  int calls = 0;
  int fail_at = 0;
};
// Global because a function table entry is a plain function pointer and has no room for state of
// its own. Set it anew before each use.
StepInjection step_injection;

// Left undefined on purpose of the match below: an entry that does not return VkResult has nothing
// to report a failure with and will not compile here.
template <class Member, Member M>
struct FailingEntry;
// Takes the parameter types out of the entry's own type, so the replacement has the same
// signature. M is part of the type, which gives each entry its own saved pointer, even where two
// signatures are equal.
template <class Table, class... Args, VkResult (*Table::*M)(Args...)>
struct FailingEntry<VkResult (*Table::*)(Args...), M> {
  static inline VkResult (*real)(Args...) = nullptr;
  static VKAPI_ATTR VkResult VKAPI_CALL call(Args... args) {
    // Compares the count before raising it. With fail_at 2 the calls numbered 0 and 1 reach the
    // driver, the third fails and leaves calls at 3, and later ones would reach the driver again.
    if (step_injection.calls++ == step_injection.fail_at) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    return real(args...);
  }
  // Saves the driver's entry before replacing it. Installing twice into one table without
  // restoring it would save the replacement as the real entry, and a call passed on would then
  // recurse without end.
  static void install(device::DeviceFunctions10& table) {
    real = table.*M;
    table.*M = &call;
  }
};
// Gives the address of install, not of the replacement, so a table row can hold it and a test can
// call it directly.
#define VELMOR_FAILING_ENTRY(name)                          \
  &FailingEntry<decltype(&device::DeviceFunctions10::name), \
                &device::DeviceFunctions10::name>::install

using RendererFailures = velmor::testing::vulkan::VulkanTest;

TEST_F(RendererFailures, EachStepGivesItsTextAndLeavesNothing) {
  struct Case {
    const char* entry;
    void (*install)(device::DeviceFunctions10&);
    int fail_at;
    std::string error;
  };
  const std::string oom = ", ERROR_OUT_OF_DEVICE_MEMORY";
  // Each index counts calls of its own entry over the whole making. The upload buffers take memory
  // allocations 0 to 3, so the blank image's is number 4; one more allocation ahead of them would
  // shift both rows.
  const std::vector<Case> cases = {
      {"command pool", VELMOR_FAILING_ENTRY(vkCreateCommandPool), 0,
       "could not create a command pool" + oom},
      {"third command buffer", VELMOR_FAILING_ENTRY(vkAllocateCommandBuffers), 2,
       "could not allocate a command buffer" + oom},
      {"last fence", VELMOR_FAILING_ENTRY(vkCreateFence), 3, "could not create a fence" + oom},
      {"set layout", VELMOR_FAILING_ENTRY(vkCreateDescriptorSetLayout), 0,
       "could not create a descriptor set layout" + oom},
      {"pipeline layout", VELMOR_FAILING_ENTRY(vkCreatePipelineLayout), 0,
       "could not create a pipeline layout" + oom},
      {"first module", VELMOR_FAILING_ENTRY(vkCreateShaderModule), 0,
       "could not create a shader module" + oom},
      {"last module", VELMOR_FAILING_ENTRY(vkCreateShaderModule), 3,
       "could not create a shader module" + oom},
      {"pipeline cache", VELMOR_FAILING_ENTRY(vkCreatePipelineCache), 0,
       "could not create a pipeline cache" + oom},
      {"first upload buffer", VELMOR_FAILING_ENTRY(vkCreateBuffer), 0,
       "could not create a buffer" + oom},
      {"last upload buffer's memory", VELMOR_FAILING_ENTRY(vkAllocateMemory), 3,
       "could not allocate memory" + oom},
      {"second upload buffer's mapping", VELMOR_FAILING_ENTRY(vkMapMemory), 1,
       "could not map memory" + oom},
      {"begin", VELMOR_FAILING_ENTRY(vkBeginCommandBuffer), 0,
       "could not begin a command buffer" + oom},
      {"blank image", VELMOR_FAILING_ENTRY(vkCreateImage), 0, "could not create an image" + oom},
      {"blank image's memory", VELMOR_FAILING_ENTRY(vkAllocateMemory), 4,
       "could not allocate memory" + oom},
      {"blank image's view", VELMOR_FAILING_ENTRY(vkCreateImageView), 0,
       "could not create an image view" + oom},
      {"default sampler", VELMOR_FAILING_ENTRY(vkCreateSampler), 0,
       "could not create a sampler" + oom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto context = device::pick_gpu();
    ASSERT_TRUE(context) << context.error();
    // A copy of the whole table, so that one assignment undoes whichever entry the case replaced.
    const device::DeviceFunctions10 real = (*context)->v10;
    step_injection = StepInjection{.calls = 0, .fail_at = c.fail_at};
    c.install((*context)->v10);
    const auto made = VulkanRenderer::create(*context, false, std::nullopt);
    (*context)->v10 = real;
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.error);
    // For the last fence, fail_at 3 must leave 4 calls; more would mean the making went on or
    // tried again. The pipeline cache row expects a single call because no cache file is given.
    EXPECT_EQ(step_injection.calls, c.fail_at + 1) << "the failing call came last";
    // Only the local pointer may be left, or the reset below would not destroy the device and
    // leftovers would go unreported.
    EXPECT_EQ(context->use_count(), 1) << "the renderer let go of the device";
    // A leftover object is reported when the device goes.
    context->reset();
    EXPECT_EQ(velmor::testing::vulkan::take_validation_errors(), std::vector<std::string>{});
  }
}

// A pipeline cache the driver will not take its file's blob for is made again empty.
TEST_F(RendererFailures, ARefusedCacheBlobIsRetriedWithoutIt) {
  const velmor::testing::ScopedEnv wait("VELMOR_WAIT_FOR_SHADERS", "1");
  velmor::testing::TempFolder folder;
  const auto cache = folder.path() / "0004000000ABCDEF.bin";
  auto context = device::pick_gpu();
  ASSERT_TRUE(context) << context.error();
  // The first renderer writes the file: there was none.
  ASSERT_TRUE(VulkanRenderer::create(*context, false, cache));
  // The first renderer was a temporary and is already gone here. Without its file the next one
  // would have no blob to be refused.
  ASSERT_TRUE(std::filesystem::exists(cache));
  const device::DeviceFunctions10 real = (*context)->v10;
  // Only call 0 fails, so a second attempt reaches the driver.
  step_injection = StepInjection{.calls = 0, .fail_at = 0};
  (VELMOR_FAILING_ENTRY(vkCreatePipelineCache))((*context)->v10);
  auto made = VulkanRenderer::create(*context, false, cache);
  (*context)->v10 = real;
  ASSERT_TRUE(made) << made.error();
  // One call refused with the blob, one accepted without it.
  EXPECT_EQ(step_injection.calls, 2);
}

#undef VELMOR_FAILING_ENTRY

}  // namespace
}  // namespace velmor::vulkan::renderer
