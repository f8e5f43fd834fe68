// The renderer's device on lavapipe, through both ways in, and the loader's failures.
#include "velmor-vulkan/src/device/create_device.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-vulkan/src/device/device_query.hpp"

namespace velmor::vulkan::device {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

using ScopedVariable = velmor::testing::ScopedEnv;

using PickGpu = testing::vulkan::VulkanTest;
using CreateDevice = testing::vulkan::VulkanTest;

// The capture starts before `pick_gpu` because the lines checked below are logged while the device
// is made. It is read back before the first ASSERT, which would leave the test with stderr still
// captured, and gtest allows one capture at a time.
TEST_F(PickGpu, MakesTheLlvmpipeDevice) {
  CaptureStderr();
  auto made = pick_gpu();
  const std::string log = GetCapturedStderr();
  ASSERT_TRUE(made) << made.error();
  const auto& c = **made;
  EXPECT_TRUE(std::string_view(c.properties.deviceName).starts_with("llvmpipe"));
  EXPECT_TRUE(c.dynamic_blend);
  EXPECT_TRUE(c.dynamic_logic_op);
  EXPECT_TRUE(c.pipeline_libraries);
  EXPECT_TRUE(c.logic_op);
  EXPECT_TRUE(c.depth_range_unrestricted);
  // The statistics need both VELMOR_GPU_TIMES and the device's feature, so this holds only while
  // the variable is absent from the test's environment.
  EXPECT_FALSE(c.pipeline_statistics);
  // The limit is passed on only when the device has the anisotropy feature; without it the value
  // would be 1.
  EXPECT_EQ(c.max_anisotropy, c.properties.limits.maxSamplerAnisotropy);
  EXPECT_NE(c.queue, VK_NULL_HANDLE);
  ASSERT_NE(c.queue_lock, nullptr);
  EXPECT_GT(c.memory_properties.memoryTypeCount, 0u);
  EXPECT_NE(c.v13.vkCmdBeginRendering, nullptr);
  EXPECT_NE(c.extensions.vkCmdPushDescriptorSetKHR, nullptr);
  EXPECT_NE(c.extensions.vkCmdSetColorBlendEnableEXT, nullptr);
  EXPECT_NE(c.extensions.vkCmdSetLogicOpEXT, nullptr);
  for (const char* line :
       {"loaded Vulkan library via system loader", "depth ranges past 0..1 in the viewport: true",
        "blend state set as draws go: true, logic op too: true, so pipelines "
        "warm up at start: true",
        "pipelines linked from libraries: true, linked fast: true"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }

  // The device works: a buffer made and destroyed under the validation layer.
  auto info = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = 256;
  info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  ASSERT_EQ(c.v10.vkCreateBuffer(c.device, &info, nullptr, &buffer), VK_SUCCESS);
  c.v10.vkDestroyBuffer(c.device, buffer, nullptr);
}

// Each call of `pick_gpu` reads the variables anew, so one process can try several settings. What
// counts is that a variable is present: the empty strings and the "0" below switch on just as "1"
// does.
TEST_F(PickGpu, SwitchesShapeTheDevice) {
  {
    const ScopedVariable times("VELMOR_GPU_TIMES", "");
    auto made = pick_gpu();
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE((*made)->pipeline_statistics);
  }
  const ScopedVariable depth("VELMOR_DEPTH_IN_SHADER", "0");
  const ScopedVariable blend("VELMOR_STATIC_BLEND", "");
  const ScopedVariable libraries("VELMOR_NO_PIPELINE_LIBRARIES", "1");
  auto made = pick_gpu();
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE((*made)->depth_range_unrestricted);
  EXPECT_FALSE((*made)->dynamic_blend);
  EXPECT_FALSE((*made)->dynamic_logic_op);
  EXPECT_FALSE((*made)->pipeline_libraries);
  // The core logicOp feature comes straight from the device, and no switch takes it away. Only
  // setting the logic op as draws go is lost with VELMOR_STATIC_BLEND.
  EXPECT_TRUE((*made)->logic_op);
}

TEST_F(PickGpu, AMissingDriverFile) {
  const auto missing = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "no_icd.json";
  // VK_DRIVER_FILES takes the place of the loader's own driver search, so a path to no file leaves
  // the loader without a driver, and creating the instance fails.
  const ScopedVariable driver("VK_DRIVER_FILES", missing.c_str());
  const auto made = pick_gpu();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "could not create an instance, ERROR_INCOMPATIBLE_DRIVER");
}

TEST(LoadVulkan, AMissingLoader) {
  const auto entry = load_vulkan_from("libvulkan-absent.so.1");
  ASSERT_FALSE(entry);
  // Only the start is compared, since what follows is the system's own wording.
  EXPECT_TRUE(entry.error().starts_with("no Vulkan loader, libvulkan-absent.so.1: cannot open"))
      << entry.error();
}

// The presenter's way in: its own instance and GPU, then a device with the swapchain.
TEST_F(CreateDevice, OnAGivenInstanceWithExtras) {
  auto entry = load_vulkan();
  ASSERT_TRUE(entry) << entry.error();
  std::vector<const char*> instance_extensions{"VK_KHR_surface"};
  const bool portability = has_portability_enumeration(*entry, instance_extensions);
  // The second call gets a list that may already hold the portability extension. It must give the
  // same answer and not add the name again, which the size check below proves: two names with
  // portability, one without.
  EXPECT_EQ(has_portability_enumeration(*entry, instance_extensions), portability);
  EXPECT_EQ(instance_extensions.size(), portability ? 2u : 1u);

  auto app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "Velmor";
  app.apiVersion = VK_API_VERSION_1_3;
  auto info = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  // Vulkan allows this flag only when VK_KHR_portability_enumeration is among the enabled
  // extensions, so both hang on the same bool.
  info.flags = portability ? VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR : 0;
  info.pApplicationInfo = &app;
  // Count and pointer are taken once the list has its final size, as an append could move the
  // vector's storage.
  info.enabledExtensionCount = static_cast<std::uint32_t>(instance_extensions.size());
  info.ppEnabledExtensionNames = instance_extensions.data();
  VkInstance handle = VK_NULL_HANDLE;
  ASSERT_EQ(entry->functions.vkCreateInstance(&info, nullptr, &handle), VK_SUCCESS);
  const VulkanInstance instance = load_instance_functions(*entry, handle);
  // There is room for one GPU, so a machine with more answers VK_INCOMPLETE, which is accepted
  // below along with VK_SUCCESS.
  std::uint32_t count = 1;
  VkPhysicalDevice gpu = VK_NULL_HANDLE;
  const VkResult listed = instance.v10.vkEnumeratePhysicalDevices(handle, &count, &gpu);
  ASSERT_TRUE(listed == VK_SUCCESS || listed == VK_INCOMPLETE);

  EXPECT_TRUE(device_suits(instance, gpu));
  EXPECT_TRUE(queue_family_suits(instance, gpu, 0));
  // An index past the device's families must be refused, not looked up.
  EXPECT_FALSE(queue_family_suits(instance, gpu, 99));
  EXPECT_EQ(choose_depth_format(instance.v10.vkGetPhysicalDeviceFormatProperties, gpu),
            (DepthFormatChoice{true, FORMAT_D24S8}));
  {
    // The empty value still counts as set and puts the float format first. As each order yields
    // its own first format, the device must support both.
    const ScopedVariable float_depth("VELMOR_FLOAT_DEPTH", "");
    EXPECT_EQ(choose_depth_format(instance.v10.vkGetPhysicalDeviceFormatProperties, gpu),
              (DepthFormatChoice{true, FORMAT_D32S8}));
  }
  std::vector<std::string> device_extensions{"VK_KHR_swapchain"};
  append_portability_subset(instance, gpu, device_extensions);
  EXPECT_EQ(device_extensions.size(), 1u);  // lavapipe has no portability subset

  const std::vector<std::string> extras{"VK_KHR_swapchain"};
  auto made = create_device(*entry, instance, gpu, 0, extras);
  // After a failure the caller still owns the instance, and the ASSERT below would leave the test
  // without destroying it. After a success this call would destroy it a second time.
  if (!made) instance.v10.vkDestroyInstance(handle, nullptr);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)->instance.handle, handle);  // the context destroys it
  EXPECT_NE((*made)->extensions.vkCreateSwapchainKHR, nullptr);
  EXPECT_TRUE((*made)->pipeline_libraries);
}

}  // namespace
}  // namespace velmor::vulkan::device
