// The shared context's lifetime on lavapipe, under the validation layer.
#include "velmor-vulkan/src/device/vulkan_context.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "testing/vulkan/validation_listener.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"

namespace velmor::vulkan::device {

namespace {

using SharedContext = testing::vulkan::VulkanTest;

VkBuffer make_buffer(const gpu::VulkanContext& c) {
  auto info = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = 64;
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  EXPECT_EQ(c.v10.vkCreateBuffer(c.device, &info, nullptr, &buffer), VK_SUCCESS);
  return buffer;
}

// Two contexts from one load of the loader, each held twice (renderer and presenter), dropped
// in both orders: every teardown is clean and the library goes with the last context.
TEST_F(SharedContext, HeldTwiceAndDroppedInEitherOrder) {
  auto entry = load_vulkan();
  ASSERT_TRUE(entry) << entry.error();
  for (const bool first_goes_first : {true, false}) {
    SCOPED_TRACE(first_goes_first);
    auto first = pick_gpu(*entry);
    auto second = pick_gpu(*entry);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(entry->library.use_count(), 3);
    std::shared_ptr<gpu::VulkanContext> holders[2][2] = {{*first, *first}, {*second, *second}};
    first->reset();
    second->reset();
    const VkBuffer buffer = make_buffer(*holders[1][0]);
    holders[1][1]->v10.vkDestroyBuffer(holders[1][1]->device, buffer, nullptr);
    const auto drop = [&](int which) {
      holders[which][0].reset();
      holders[which][1].reset();
    };
    drop(first_goes_first ? 0 : 1);
    EXPECT_EQ(entry->library.use_count(), 2);
    drop(first_goes_first ? 1 : 0);
    EXPECT_EQ(entry->library.use_count(), 1);
  }
}

// The check can fail: a buffer left on the device is reported when the device goes.
TEST_F(SharedContext, ALeakedBufferIsReported) {
  auto made = pick_gpu();
  ASSERT_TRUE(made) << made.error();
  (void)make_buffer(**made);
  made->reset();
  const auto errors = testing::vulkan::take_validation_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(std::ranges::any_of(errors, [](const std::string& e) {
    return e.find("VkBuffer") != std::string::npos;
  })) << errors.front();
}

// Run by CTest with VELMOR_VULKAN_LEAK_CASE set, expecting this test to fail through the
// listener alone.
TEST_F(SharedContext, AnUntakenReportFailsItsTest) {
  if (std::getenv("VELMOR_VULKAN_LEAK_CASE") == nullptr) {
    GTEST_SKIP() << "runs under CTest, which expects it to fail";
  }
  auto made = pick_gpu();
  ASSERT_TRUE(made) << made.error();
  (void)make_buffer(**made);
}

}  // namespace
}  // namespace velmor::vulkan::device
