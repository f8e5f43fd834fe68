// Reading a physical device's properties, features, formats and extensions.
#include "velmor-vulkan/src/device/device_query.hpp"

#include <algorithm>
#include <cstring>

#include "velmor-gpu/src/switch_rules.hpp"

namespace velmor::vulkan::device {
namespace {

// Reads what a physical device offers through the instance's loaded Vulkan functions and hands it
// on as plain values. read_device_record gathers one DeviceRecord, and the two suitability checks
// each build such a record and pass it to the overloads that judge records. The extension list
// feeds both the record, where it decides which extension structures are queried, and
// append_portability_subset. Nothing is kept here between calls, so every check asks the driver
// again.
constexpr VkFormatFeatureFlags DEPTH_ATTACHMENT = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;

// Only optimal tiling counts: a format that takes a depth-stencil attachment solely with linear
// tiling gives false. The function pointer comes alone, without an instance, so that
// choose_depth_format can be called with nothing more than that.
bool qualifies(PFN_vkGetPhysicalDeviceFormatProperties format_properties,
               VkPhysicalDevice physical_device, std::uint32_t format) {
  VkFormatProperties p{};
  format_properties(physical_device, static_cast<VkFormat>(format), &p);
  return (p.optimalTilingFeatures & DEPTH_ATTACHMENT) != 0;
}

// A presence flag: the variable set to an empty string counts as set.
bool float_depth() {
  return gpu::presence(gpu::raw_env("VELMOR_FLOAT_DEPTH"));
}

}  // namespace

// Asks for the count, then for the entries, and starts over while the driver answers
// VK_INCOMPLETE. If the count was 5 and the list has grown to 6, the second call writes 5 entries
// and reports VK_INCOMPLETE, so the next round asks for the count again.
std::vector<std::string> device_extensions(const VulkanInstance& instance,
                                           VkPhysicalDevice physical_device) {
  std::vector<VkExtensionProperties> found;
  // This starting value only lets the loop run its first round.
  VkResult result = VK_INCOMPLETE;
  while (result == VK_INCOMPLETE) {
    std::uint32_t count = 0;
    if (instance.v10.vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &count,
                                                          nullptr) != VK_SUCCESS) {
      return {};
    }
    found.resize(count);
    // Here count goes in as the room in the vector and comes back as the number of entries
    // written.
    result = instance.v10.vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &count,
                                                               found.data());
    // Fewer entries than announced may come back; without this cut the zeroed rest would turn into
    // empty names.
    found.resize(count);
  }
  // An error on the second call ends the loop too, and gives an empty list rather than a partial
  // one. Callers can't tell this from a device without extensions.
  if (result != VK_SUCCESS) return {};
  std::vector<std::string> names;
  names.reserve(found.size());
  for (const auto& e : found) names.emplace_back(e.extensionName);
  return names;
}

// Core queries come first and work on any Vulkan version; the extension features follow only where
// the device can be asked for them. Fields that are not reached keep the defaults of DeviceRecord.
DeviceRecord read_device_record(const VulkanInstance& instance, VkPhysicalDevice physical_device) {
  const auto& f = instance.v10;
  DeviceRecord r;
  VkPhysicalDeviceProperties properties{};
  f.vkGetPhysicalDeviceProperties(physical_device, &properties);
  r.name = properties.deviceName;
  r.api_version = properties.apiVersion;
  // The plain cast needs the DeviceType values to equal those of VkPhysicalDeviceType.
  r.type = static_cast<DeviceType>(properties.deviceType);
  r.max_sampler_anisotropy = properties.limits.maxSamplerAnisotropy;

  std::uint32_t families = 0;
  f.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &families, nullptr);
  std::vector<VkQueueFamilyProperties> family_properties(families);
  f.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &families, family_properties.data());
  family_properties.resize(families);
  // The position in this list is the queue family index that queue_family_suits takes, so the
  // order must stay as the driver gave it.
  for (const auto& family : family_properties) r.queue_family_flags.push_back(family.queueFlags);

  // Must be filled before the calls to r.lists below, which decide what goes into the chain.
  r.extensions = device_extensions(instance, physical_device);

  VkPhysicalDeviceFeatures core{};
  f.vkGetPhysicalDeviceFeatures(physical_device, &core);
  r.robust_buffer_access = core.robustBufferAccess == VK_TRUE;
  r.depth_clamp = core.depthClamp == VK_TRUE;
  r.logic_op = core.logicOp == VK_TRUE;
  r.sampler_anisotropy = core.samplerAnisotropy == VK_TRUE;
  r.geometry_shader = core.geometryShader == VK_TRUE;
  r.shader_clip_distance = core.shaderClipDistance == VK_TRUE;
  r.pipeline_statistics_query = core.pipelineStatisticsQuery == VK_TRUE;

  r.d24s8_attachment =
      qualifies(f.vkGetPhysicalDeviceFormatProperties, physical_device, FORMAT_D24S8);
  r.d32s8_attachment =
      qualifies(f.vkGetPhysicalDeviceFormatProperties, physical_device, FORMAT_D32S8);

  // The extension structures go into the chain only for extensions the device lists.
  if (r.api_version < VK_API_VERSION_1_1 || instance.v11.vkGetPhysicalDeviceFeatures2 == nullptr) {
    // Extension features then stay at their defaults, even when the device lists the extensions.
    return r;
  }
  auto eds3 = vk_struct<VkPhysicalDeviceExtendedDynamicState3FeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT);
  auto eds2 = vk_struct<VkPhysicalDeviceExtendedDynamicState2FeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_2_FEATURES_EXT);
  auto gpl = vk_struct<VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT);
  auto features =
      vk_struct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  // next points at the pNext slot to fill. With state 3 and the pipeline library listed but not
  // state 2, the chain becomes features, eds3, gpl. It holds addresses of locals, so these must
  // outlive the query and must not move.
  void** next = &features.pNext;
  const auto chain = [&next](auto& s) {
    *next = &s;
    next = &s.pNext;
  };
  const bool has_eds3 = r.lists("VK_EXT_extended_dynamic_state3");
  const bool has_eds2 = r.lists("VK_EXT_extended_dynamic_state2");
  const bool has_gpl = r.lists("VK_EXT_graphics_pipeline_library");
  if (has_eds3) chain(eds3);
  if (has_eds2) chain(eds2);
  if (has_gpl) chain(gpl);
  instance.v11.vkGetPhysicalDeviceFeatures2(physical_device, &features);
  // A structure left out of the chain is read here all the same, so its feature bits must be zero
  // from the start to come out as false.
  r.eds3_color_blend_enable = eds3.extendedDynamicState3ColorBlendEnable == VK_TRUE;
  r.eds3_color_blend_equation = eds3.extendedDynamicState3ColorBlendEquation == VK_TRUE;
  r.eds3_color_write_mask = eds3.extendedDynamicState3ColorWriteMask == VK_TRUE;
  r.eds3_logic_op_enable = eds3.extendedDynamicState3LogicOpEnable == VK_TRUE;
  r.eds2_logic_op = eds2.extendedDynamicState2LogicOp == VK_TRUE;
  r.graphics_pipeline_library = gpl.graphicsPipelineLibrary == VK_TRUE;

  // Fast linking is a property, not a feature, and so needs a query of its own.
  if (has_gpl) {
    auto gpl_properties = vk_struct<VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_PROPERTIES_EXT);
    auto properties2 =
        vk_struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    properties2.pNext = &gpl_properties;
    instance.v11.vkGetPhysicalDeviceProperties2(physical_device, &properties2);
    r.graphics_pipeline_library_fast_linking =
        gpl_properties.graphicsPipelineLibraryFastLinking == VK_TRUE;
  }
  return r;
}

// Any result but VK_SUCCESS, VK_INCOMPLETE included, gives false and leaves the caller's list as
// it was.
bool has_portability_enumeration(const VulkanEntry& entry, std::vector<const char*>& extensions) {
  // The list receives this pointer itself. It stays valid after the return because a string
  // literal lives as long as the program.
  constexpr const char* name = "VK_KHR_portability_enumeration";
  const auto enumerate = entry.functions.vkEnumerateInstanceExtensionProperties;
  if (enumerate == nullptr) return false;
  std::uint32_t count = 0;
  if (enumerate(nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> found(count);
  if (enumerate(nullptr, &count, found.data()) != VK_SUCCESS) return false;
  found.resize(count);
  const bool offered = std::ranges::any_of(found, [&](const VkExtensionProperties& e) {
    return std::strcmp(e.extensionName, name) == 0;
  });
  // The names are compared by text, since equal names may sit at different addresses.
  if (offered &&
      std::ranges::none_of(extensions, [&](const char* e) { return std::strcmp(e, name) == 0; })) {
    extensions.push_back(name);
  }
  return offered;
}

// Vulkan requires a device that lists this extension to have it enabled. If the device's list
// can't be read, the caller's list stays unchanged.
void append_portability_subset(const VulkanInstance& instance, VkPhysicalDevice physical_device,
                               std::vector<std::string>& extensions) {
  const auto names = device_extensions(instance, physical_device);
  if (std::ranges::find(names, "VK_KHR_portability_subset") != names.end()) {
    append_unique(extensions, "VK_KHR_portability_subset");
  }
}

bool device_suits(const VulkanInstance& instance, VkPhysicalDevice physical_device) {
  return device_suits(read_device_record(instance, physical_device), float_depth());
}

// Reads the whole record for one family, so a loop over families repeats all the queries; the
// overload on a record avoids that.
bool queue_family_suits(const VulkanInstance& instance, VkPhysicalDevice physical_device,
                        std::uint32_t family) {
  return queue_family_suits(read_device_record(instance, physical_device), family, float_depth());
}

// Both formats are tested whatever the switch says; the overload on plain flags makes the choice.
DepthFormatChoice choose_depth_format(PFN_vkGetPhysicalDeviceFormatProperties format_properties,
                                      VkPhysicalDevice physical_device) {
  return choose_depth_format(qualifies(format_properties, physical_device, FORMAT_D24S8),
                             qualifies(format_properties, physical_device, FORMAT_D32S8),
                             float_depth());
}

}  // namespace velmor::vulkan::device
