// pick_gpu and the context's teardown over a made-up driver: choices lavapipe cannot show, the
// failures, and which handles are destroyed in which order.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/device_choice.hpp"

namespace velmor::vulkan::device {
namespace {

// The driver the fake functions below answer from; one test at a time sets it.
struct FakeDriver {
  // The position here is the device's identity: gpu_handle and record_of translate between index
  // and handle.
  std::vector<DeviceRecord> devices;
  // The three results let a test make one step fail; by default each step succeeds.
  VkResult create_instance = VK_SUCCESS;
  VkResult enumerate = VK_SUCCESS;
  VkResult create_device = VK_SUCCESS;
  // A log in call order of creation, queue fetch, idle wait and destruction. Plain queries are not
  // logged, so tests can compare the whole list.
  std::vector<std::string> calls;
  std::vector<std::string> device_extensions;  // as asked by vkCreateDevice
  // The features asked for at device creation, copied so that a test can look at them after the
  // call.
  VkPhysicalDeviceFeatures enabled{};
};
// Vulkan functions carry no user data, so the fakes reach the test's state through this pointer.
// It is null outside a test.
FakeDriver* driver = nullptr;

// Made-up values that are only passed around and never dereferenced.
VkInstance const FAKE_INSTANCE = reinterpret_cast<VkInstance>(std::uintptr_t{0x1000});
VkDevice const FAKE_DEVICE = reinterpret_cast<VkDevice>(std::uintptr_t{0x2000});

// The offset keeps the handle of device 0 from being null; device 1 becomes 0x101.
VkPhysicalDevice gpu_handle(std::size_t i) {
  return reinterpret_cast<VkPhysicalDevice>(std::uintptr_t{0x100} + i);
}
// The inverse of gpu_handle. A handle that was not made there lands outside the list, and at()
// throws.
const DeviceRecord& record_of(VkPhysicalDevice gpu) {
  return driver->devices.at(reinterpret_cast<std::uintptr_t>(gpu) - 0x100);
}

// Logs before it decides on failure, so a refused attempt shows up too. The version is written in
// hex: 403000 is Vulkan 1.3.0, with 1 shifted left by 22 and 3 by 12.
VKAPI_ATTR VkResult VKAPI_CALL fake_create_instance(const VkInstanceCreateInfo* info,
                                                    const VkAllocationCallbacks*, VkInstance* out) {
  driver->calls.push_back(fmt::format("create instance {} {:x}",
                                      info->pApplicationInfo->pApplicationName,
                                      info->pApplicationInfo->apiVersion));
  if (driver->create_instance != VK_SUCCESS) return driver->create_instance;
  *out = FAKE_INSTANCE;
  return VK_SUCCESS;
}
// With no instance extensions on offer, portability enumeration is never found.
VKAPI_ATTR VkResult VKAPI_CALL fake_no_extensions(const char*, std::uint32_t* count,
                                                  VkExtensionProperties*) {
  *count = 0;
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_destroy_instance(VkInstance, const VkAllocationCallbacks*) {
  driver->calls.emplace_back("destroy instance");
}
// Follows Vulkan's two-call pattern: a null array asks for the count, the second call fills the
// array. A forced error hits the first call already.
VKAPI_ATTR VkResult VKAPI_CALL fake_enumerate_gpus(VkInstance, std::uint32_t* count,
                                                   VkPhysicalDevice* out) {
  if (driver->enumerate != VK_SUCCESS) return driver->enumerate;
  if (out == nullptr) {
    *count = static_cast<std::uint32_t>(driver->devices.size());
    return VK_SUCCESS;
  }
  for (std::size_t i = 0; i < *count && i < driver->devices.size(); ++i) out[i] = gpu_handle(i);
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_properties(VkPhysicalDevice gpu, VkPhysicalDeviceProperties* p) {
  const auto& r = record_of(gpu);
  *p = {};
  p->apiVersion = r.api_version;
  p->deviceType = static_cast<VkPhysicalDeviceType>(r.type);
  // The structure was zeroed above and the copy stops one short of the end, so a long name is cut
  // but still terminated.
  std::strncpy(p->deviceName, r.name.c_str(), sizeof p->deviceName - 1);
  p->limits.maxSamplerAnisotropy = r.max_sampler_anisotropy;
}
VKAPI_ATTR void VKAPI_CALL fake_queue_families(VkPhysicalDevice gpu, std::uint32_t* count,
                                               VkQueueFamilyProperties* out) {
  const auto& flags = record_of(gpu).queue_family_flags;
  if (out == nullptr) {
    *count = static_cast<std::uint32_t>(flags.size());
    return;
  }
  // Trusts the count from the caller, which must be the one the first call gave out; a larger one
  // would read past the flags. Each family has one queue.
  for (std::uint32_t i = 0; i < *count; ++i) out[i] = {flags[i], 1, 0, {1, 1, 1}};
}
// Same two-call pattern as the queue families, with the same need for an unchanged count.
VKAPI_ATTR VkResult VKAPI_CALL fake_device_extensions(VkPhysicalDevice gpu, const char*,
                                                      std::uint32_t* count,
                                                      VkExtensionProperties* out) {
  const auto& names = record_of(gpu).extensions;
  if (out == nullptr) {
    *count = static_cast<std::uint32_t>(names.size());
    return VK_SUCCESS;
  }
  for (std::uint32_t i = 0; i < *count; ++i) {
    out[i] = {};
    std::strncpy(out[i].extensionName, names[i].c_str(), VK_MAX_EXTENSION_NAME_SIZE - 1);
  }
  return VK_SUCCESS;
}
// Features not set here read as false whatever the record holds, geometryShader among them.
VKAPI_ATTR void VKAPI_CALL fake_features(VkPhysicalDevice gpu, VkPhysicalDeviceFeatures* f) {
  const auto& r = record_of(gpu);
  *f = {};
  f->robustBufferAccess = r.robust_buffer_access;
  f->depthClamp = r.depth_clamp;
  f->logicOp = r.logic_op;
  f->samplerAnisotropy = r.sampler_anisotropy;
  f->pipelineStatisticsQuery = r.pipeline_statistics_query;
}
// Fills only the middle member, optimalTilingFeatures, because that is the one the depth format
// check reads.
VKAPI_ATTR void VKAPI_CALL fake_format_properties(VkPhysicalDevice gpu, VkFormat format,
                                                  VkFormatProperties* p) {
  const auto& r = record_of(gpu);
  const bool yes = (format == FORMAT_D24S8 && r.d24s8_attachment) ||
                   (format == FORMAT_D32S8 && r.d32s8_attachment);
  const VkFormatFeatureFlags attachment = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
  *p = {0, yes ? attachment : 0, 0};
}
// Walks the pNext chain through the header that all such structures share and fills in the
// pipeline library feature alone. Other structures keep what the caller put in them.
VKAPI_ATTR void VKAPI_CALL fake_features2(VkPhysicalDevice gpu, VkPhysicalDeviceFeatures2* f) {
  const auto& r = record_of(gpu);
  for (auto* s = static_cast<VkBaseOutStructure*>(f->pNext); s != nullptr; s = s->pNext) {
    if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT) {
      reinterpret_cast<VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT*>(s)
          ->graphicsPipelineLibrary = r.graphics_pipeline_library;
    }
  }
}
// Writes nothing, so fast linking keeps the value the caller started with.
VKAPI_ATTR void VKAPI_CALL fake_properties2(VkPhysicalDevice, VkPhysicalDeviceProperties2*) {}
// Reports zero memory types.
VKAPI_ATTR void VKAPI_CALL fake_memory_properties(VkPhysicalDevice,
                                                  VkPhysicalDeviceMemoryProperties* p) {
  *p = {};
}
// Records the request before it decides on failure, so a refused device is logged as well.
VKAPI_ATTR VkResult VKAPI_CALL fake_create_device(VkPhysicalDevice gpu,
                                                  const VkDeviceCreateInfo* info,
                                                  const VkAllocationCallbacks*, VkDevice* out) {
  driver->calls.push_back("create device on " + record_of(gpu).name);
  // Copies the names into strings, since the caller's array need not outlive the call.
  driver->device_extensions.assign(info->ppEnabledExtensionNames,
                                   info->ppEnabledExtensionNames + info->enabledExtensionCount);
  // Needs the core features in pEnabledFeatures; a caller that passed them through pNext instead
  // would leave a null pointer here.
  driver->enabled = *info->pEnabledFeatures;
  if (driver->create_device != VK_SUCCESS) return driver->create_device;
  *out = FAKE_DEVICE;
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_device_queue(VkDevice, std::uint32_t family, std::uint32_t,
                                             VkQueue* out) {
  driver->calls.push_back(fmt::format("queue of family {}", family));
  *out = reinterpret_cast<VkQueue>(std::uintptr_t{0x3000});
}
VKAPI_ATTR VkResult VKAPI_CALL fake_wait_idle(VkDevice) {
  driver->calls.emplace_back("wait idle");
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_destroy_device(VkDevice, const VkAllocationCallbacks*) {
  driver->calls.emplace_back("destroy device");
}

// Declared ahead because the instance table below hands it out as vkGetDeviceProcAddr.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL fake_device_proc(VkDevice, const char* name);

// Function pointers may be cast to another function type and back; the caller must restore the
// real type before the call.
template <class F>
PFN_vkVoidFunction untyped(F f) {
  return reinterpret_cast<PFN_vkVoidFunction>(f);
}

// Looks a name up in the table and gives null for an unknown one, as a real loader does. A
// function that the code under test starts to use needs a row here or in fake_device_proc.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL fake_instance_proc(VkInstance, const char* name) {
  const std::pair<const char*, PFN_vkVoidFunction> table[] = {
      {"vkCreateInstance", untyped(fake_create_instance)},
      {"vkEnumerateInstanceExtensionProperties", untyped(fake_no_extensions)},
      {"vkDestroyInstance", untyped(fake_destroy_instance)},
      {"vkEnumeratePhysicalDevices", untyped(fake_enumerate_gpus)},
      {"vkGetPhysicalDeviceProperties", untyped(fake_properties)},
      {"vkGetPhysicalDeviceQueueFamilyProperties", untyped(fake_queue_families)},
      {"vkEnumerateDeviceExtensionProperties", untyped(fake_device_extensions)},
      {"vkGetPhysicalDeviceFeatures", untyped(fake_features)},
      {"vkGetPhysicalDeviceFormatProperties", untyped(fake_format_properties)},
      {"vkGetPhysicalDeviceFeatures2", untyped(fake_features2)},
      {"vkGetPhysicalDeviceProperties2", untyped(fake_properties2)},
      {"vkGetPhysicalDeviceMemoryProperties", untyped(fake_memory_properties)},
      {"vkCreateDevice", untyped(fake_create_device)},
      {"vkGetDeviceProcAddr", untyped(fake_device_proc)},
  };
  for (const auto& [n, f] : table) {
    if (std::strcmp(n, name) == 0) return f;
  }
  return nullptr;
}

// Holds the functions fetched per device; vkDestroyDevice and vkDeviceWaitIdle must be here for
// the teardown to be logged.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL fake_device_proc(VkDevice, const char* name) {
  const std::pair<const char*, PFN_vkVoidFunction> table[] = {
      {"vkGetDeviceQueue", untyped(fake_device_queue)},
      {"vkDeviceWaitIdle", untyped(fake_wait_idle)},
      {"vkDestroyDevice", untyped(fake_destroy_device)},
  };
  for (const auto& [n, f] : table) {
    if (std::strcmp(n, name) == 0) return f;
  }
  return nullptr;
}

// A device that suits, without the optional extensions.
DeviceRecord plain_device(std::string name, DeviceType type) {
  DeviceRecord d;
  d.name = std::move(name);
  d.api_version = API_1_3;
  d.type = type;
  // The compute-only family comes first, so that taking family 0 blindly would be caught: the
  // right answer is 1.
  d.queue_family_flags = {QUEUE_COMPUTE, QUEUE_GRAPHICS | QUEUE_COMPUTE};
  d.extensions = {"VK_KHR_push_descriptor"};
  d.depth_clamp = d.robust_buffer_access = true;
  // One of the two depth formats is enough for the device to suit.
  d.d24s8_attachment = true;
  return d;
}

// GoogleTest builds a new fixture for each test, so log and forced results start fresh. The
// constructor points the global at this fixture's driver, and the destructor clears it before the
// driver goes away.
class FakePickGpu : public ::testing::Test {
 protected:
  FakePickGpu() {
    driver = &fake;
    // The entry is filled by hand in place of loading a Vulkan library; the other functions are
    // then found by name through fake_instance_proc.
    entry.functions.vkGetInstanceProcAddr = fake_instance_proc;
    entry.functions.vkCreateInstance = fake_create_instance;
    entry.functions.vkEnumerateInstanceExtensionProperties = fake_no_extensions;
  }
  ~FakePickGpu() override { driver = nullptr; }

  FakeDriver fake;
  VulkanEntry entry;
};

TEST_F(FakePickGpu, ChoosesTheDiscreteGpuAndTearsDownInOrder) {
  // The discrete GPU stands second, so a choice by list order alone would fail the test.
  fake.devices = {plain_device("integrated", DeviceType::Integrated),
                  plain_device("discrete", DeviceType::Discrete)};
  auto made = pick_gpu(entry);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)->queue_family, 1u);
  EXPECT_EQ(fake.device_extensions, std::vector<std::string>{"VK_KHR_push_descriptor"});
  EXPECT_TRUE(fake.enabled.robustBufferAccess);
  EXPECT_TRUE(fake.enabled.depthClamp);
  EXPECT_FALSE(fake.enabled.geometryShader);
  // Drops the context here so that its teardown is in the log before the comparison. The expected
  // order waits for the device to be idle, then destroys the device, then the instance it came
  // from.
  made->reset();
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"create instance velmor 403000", "create device on discrete",
                                      "queue of family 1", "wait idle", "destroy device",
                                      "destroy instance"}));
}

// Each row fails at a point after the instance exists, so each must end with its destruction.
TEST_F(FakePickGpu, FailuresDestroyTheInstance) {
  auto old = plain_device("old", DeviceType::Discrete);
  // 0x402000 is Vulkan 1.2.0, one minor version below the 1.3 of plain_device.
  old.api_version = 0x402000;
  auto no_push = plain_device("no push", DeviceType::Discrete);
  no_push.extensions.clear();
  auto no_clamp = plain_device("no clamp", DeviceType::Discrete);
  no_clamp.depth_clamp = false;
  struct Case {
    const char* what;
    std::vector<DeviceRecord> devices;
    VkResult enumerate, create_device;
    std::string error;
  };
  const std::string none(NO_SUITABLE_GPU);
  const Case cases[] = {
      {"Vulkan 1.2", {old}, VK_SUCCESS, VK_SUCCESS, none},
      {"no push descriptors", {no_push}, VK_SUCCESS, VK_SUCCESS, none},
      {"no depthClamp", {no_clamp}, VK_SUCCESS, VK_SUCCESS, none},
      {"no GPU", {}, VK_SUCCESS, VK_SUCCESS, none},
      {"listing fails",
       {},
       VK_ERROR_INITIALIZATION_FAILED,
       VK_SUCCESS,
       "could not list the GPUs, ERROR_INITIALIZATION_FAILED"},
      {"the device fails",
       {plain_device("gpu", DeviceType::Cpu)},
       VK_SUCCESS,
       VK_ERROR_FEATURE_NOT_PRESENT,
       "could not create a device, ERROR_FEATURE_NOT_PRESENT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one driver, so every input is set again and the log emptied; otherwise calls
    // from the row before would be counted.
    fake.devices = c.devices;
    fake.enumerate = c.enumerate;
    fake.create_device = c.create_device;
    fake.calls.clear();
    const auto made = pick_gpu(entry);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.error);
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(fake.calls.empty());
    EXPECT_EQ(fake.calls.back(), "destroy instance");
    // The last entry shows that nothing follows the destruction, and the count that it happens
    // just once.
    EXPECT_EQ(std::ranges::count(fake.calls, "destroy instance"), 1);
  }
}

// A failed creation yields no handle, so there is nothing to destroy: the attempt itself must be
// the only entry in the log.
TEST_F(FakePickGpu, AFailedInstanceIsNotDestroyed) {
  fake.create_instance = VK_ERROR_INCOMPATIBLE_DRIVER;
  const auto made = pick_gpu(entry);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "could not create an instance, ERROR_INCOMPATIBLE_DRIVER");
  EXPECT_EQ(fake.calls, std::vector<std::string>{"create instance velmor 403000"});
}

}  // namespace
}  // namespace velmor::vulkan::device
