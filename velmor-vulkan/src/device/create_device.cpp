// Device creation over a device plan, and the choice of a GPU for a context of the renderer's own.
#include "velmor-vulkan/src/device/create_device.hpp"

#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-vulkan/src/device/device_query.hpp"
#include "velmor-vulkan/src/device/driver_mapping.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"

namespace velmor::vulkan::device {
namespace {

// Turns a Vulkan entry point into a ready VulkanContext. pick_gpu creates an instance, reads a
// record of each GPU, lets choose_gpu select a device and queue family, and passes them to
// create_device. That function plans the features and extensions, creates the logical device with
// one queue and fills the context with function tables, handles and the planned abilities. Until
// the context exists, an InstanceHold destroys the instance on every early return.
VkBool32 vk_bool(bool b) {
  return b ? VK_TRUE : VK_FALSE;
}

// Destroys the instance it holds unless it is handed on.
class InstanceHold {
 public:
  explicit InstanceHold(const VulkanInstance& instance) : instance_(instance) {}
  // Two copies would destroy the same instance twice.
  InstanceHold(const InstanceHold&) = delete;
  InstanceHold& operator=(const InstanceHold&) = delete;
  ~InstanceHold() {
    if (instance_.handle != VK_NULL_HANDLE)
      instance_.v10.vkDestroyInstance(instance_.handle, nullptr);
  }
  [[nodiscard]] const VulkanInstance& get() const { return instance_; }
  // Clears only this holder's copy of the handle; the copy in the context stays valid.
  void release() { instance_.handle = VK_NULL_HANDLE; }

 private:
  VulkanInstance instance_;
};

}  // namespace

// The caller keeps the instance if this fails: nothing here destroys it. On success the context
// holds its own copies of the entry and the instance.
base::Result<std::shared_ptr<gpu::VulkanContext>, std::string> create_device(
    const VulkanEntry& entry, const VulkanInstance& instance, VkPhysicalDevice physical_device,
    std::uint32_t queue_family, std::span<const std::string> extras) {
  static auto& log = log::logger("velmor_gpu::raster::hardware");
  const DeviceRecord record = read_device_record(instance, physical_device);
  const DevicePlan plan = plan_device(record, extras, DeviceSwitches::from_environment());
  for (const auto& line : plan.log_lines) log.info("{}", line);

  const float priority = 1.0f;
  auto queue_info = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;

  // Vulkan refuses to create a device when a requested feature is unsupported, so the optional
  // ones follow the plan. depthClamp is asked for unconditionally, as are the three Vulkan 1.3
  // features below, so a GPU without them fails here.
  VkPhysicalDeviceFeatures core{};
  core.robustBufferAccess = vk_bool(plan.robust_buffer_access);
  core.depthClamp = VK_TRUE;
  core.logicOp = vk_bool(plan.logic_op);
  core.samplerAnisotropy = vk_bool(plan.sampler_anisotropy);
  core.pipelineStatisticsQuery = vk_bool(plan.pipeline_statistics);

  auto v13 = vk_struct<VkPhysicalDeviceVulkan13Features>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
  v13.pipelineCreationCacheControl = VK_TRUE;
  v13.synchronization2 = VK_TRUE;
  v13.dynamicRendering = VK_TRUE;
  auto eds3 = vk_struct<VkPhysicalDeviceExtendedDynamicState3FeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT);
  eds3.extendedDynamicState3ColorBlendEnable = VK_TRUE;
  eds3.extendedDynamicState3ColorBlendEquation = VK_TRUE;
  eds3.extendedDynamicState3ColorWriteMask = VK_TRUE;
  eds3.extendedDynamicState3LogicOpEnable = vk_bool(plan.dynamic_logic_op);
  auto eds2 = vk_struct<VkPhysicalDeviceExtendedDynamicState2FeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_2_FEATURES_EXT);
  eds2.extendedDynamicState2LogicOp = VK_TRUE;
  auto gpl = vk_struct<VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT);
  gpl.graphicsPipelineLibrary = VK_TRUE;
  // next holds the address of the last pNext in the list, so each call links one structure and
  // moves on. With dynamic blend and pipeline libraries but no dynamic logic op, the chain is v13,
  // eds3, gpl. The structures must stay alive until vkCreateDevice returns.
  void** next = &v13.pNext;
  const auto chain = [&next](auto& s) {
    *next = &s;
    next = &s.pNext;
  };
  if (plan.dynamic_blend) chain(eds3);
  if (plan.dynamic_logic_op) chain(eds2);
  if (plan.pipeline_libraries) chain(gpl);

  // The pointers refer to strings owned by plan, which must not change or go away before the
  // device is created.
  std::vector<const char*> names;
  names.reserve(plan.extensions.size());
  for (const auto& name : plan.extensions) names.push_back(name.c_str());

  auto info = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  info.pNext = &v13;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue_info;
  info.enabledExtensionCount = static_cast<std::uint32_t>(names.size());
  info.ppEnabledExtensionNames = names.data();
  // Core features go in here, so the pNext chain must not also hold a VkPhysicalDeviceFeatures2:
  // Vulkan forbids using both.
  info.pEnabledFeatures = &core;

  VkDevice device = VK_NULL_HANDLE;
  const VkResult result = instance.v10.vkCreateDevice(physical_device, &info, nullptr, &device);
  if (result != VK_SUCCESS) return std::unexpected(vk_failure("create a device", result));

  auto context = std::make_shared<gpu::VulkanContext>();
  auto tables = load_device_functions(instance, device);
  context->v10 = tables.v10;
  context->v11 = tables.v11;
  context->v12 = tables.v12;
  context->v13 = tables.v13;
  context->extensions = tables.extensions;
  context->device = device;
  context->instance = instance;
  context->entry = entry;
  context->physical_device = physical_device;
  // Index 0 is the only queue, since queueCount was 1.
  context->v10.vkGetDeviceQueue(device, queue_family, 0, &context->queue);
  // Vulkan wants access to a queue to be serialised by its users; a shared mutex lets holders of
  // the context, or of the lock alone, agree on one.
  context->queue_lock = std::make_shared<std::mutex>();
  context->queue_family = queue_family;
  context->max_anisotropy = plan.max_anisotropy;
  instance.v10.vkGetPhysicalDeviceProperties(physical_device, &context->properties);
  instance.v10.vkGetPhysicalDeviceMemoryProperties(physical_device, &context->memory_properties);
  // These repeat the plan the device was created from, so code using the context can tell which
  // optional features were enabled.
  context->dynamic_blend = plan.dynamic_blend;
  context->dynamic_logic_op = plan.dynamic_logic_op;
  context->pipeline_libraries = plan.pipeline_libraries;
  context->logic_op = plan.logic_op;
  context->pipeline_statistics = plan.pipeline_statistics;
  context->depth_range_unrestricted = plan.depth_range_unrestricted;
  return context;
}

base::Result<std::shared_ptr<gpu::VulkanContext>, std::string> pick_gpu() {
  VELMOR_TRY(const auto entry, load_vulkan());
  return pick_gpu(entry);
}

// Each step returns its own error, and finding no suitable GPU is an error too, so a returned
// context always has a device behind it.
base::Result<std::shared_ptr<gpu::VulkanContext>, std::string> pick_gpu(const VulkanEntry& entry) {
  std::vector<const char*> extensions;
  const bool portability = has_portability_enumeration(entry, extensions);

  auto app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "velmor";
  app.apiVersion = VK_API_VERSION_1_3;
  auto info = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  // Without this flag the loader leaves out drivers that implement only the portability subset.
  // The flag is valid only with its instance extension enabled, so both depend on the same query.
  info.flags = portability ? VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR : 0;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();

  VkInstance handle = VK_NULL_HANDLE;
  const VkResult created = entry.functions.vkCreateInstance(&info, nullptr, &handle);
  if (created != VK_SUCCESS) return std::unexpected(vk_failure("create an instance", created));
  keep_drivers_mapped();
  InstanceHold instance(load_instance_functions(entry, handle));
  const auto& f = instance.get().v10;

  std::vector<VkPhysicalDevice> devices;
  // Starts as VK_INCOMPLETE to enter the loop. The number of GPUs can change between the two
  // calls: if it grows from 1 to 2, the second call reports VK_INCOMPLETE and the count is taken
  // again.
  VkResult listed = VK_INCOMPLETE;
  while (listed == VK_INCOMPLETE) {
    std::uint32_t count = 0;
    listed = f.vkEnumeratePhysicalDevices(handle, &count, nullptr);
    if (listed != VK_SUCCESS) break;
    devices.resize(count);
    listed = f.vkEnumeratePhysicalDevices(handle, &count, devices.data());
    // The second call may write fewer handles than were counted; this drops the unused tail.
    devices.resize(count);
  }
  if (listed != VK_SUCCESS) return std::unexpected(vk_failure("list the GPUs", listed));

  std::vector<DeviceRecord> records;
  records.reserve(devices.size());
  // Records keep the order of devices, because the index in the choice is used to look up the
  // handle in devices.
  for (VkPhysicalDevice d : devices) records.push_back(read_device_record(instance.get(), d));
  const auto choice = choose_gpu(records, DeviceSwitches::from_environment().float_depth);
  if (!choice) return std::unexpected(std::string(NO_SUITABLE_GPU));

  VELMOR_TRY(auto context,
             create_device(entry, instance.get(), devices[choice->device], choice->family, {}));
  // Only now does the context carry the instance. Releasing earlier would leak it when
  // create_device fails, and not releasing would destroy it under the new device.
  instance.release();
  return context;
}

}  // namespace velmor::vulkan::device
