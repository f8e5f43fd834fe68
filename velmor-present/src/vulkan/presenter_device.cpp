// The presenter's GPU, its device (shared with the renderer, or its own) and surface format.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "velmor-gpu/src/switch_rules.hpp"
#include "velmor-present/src/vulkan/enumerate.hpp"
#include "velmor-present/src/vulkan/present_choice.hpp"
#include "velmor-present/src/vulkan/vulkan_log.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor-vulkan/src/device/create_device.hpp"
#include "velmor-vulkan/src/device/device_query.hpp"
#include "velmor-vulkan/src/device/vulkan_context.hpp"

namespace velmor::present::vulkan {
// Settles which GPU and queue family present, obtains a logical device on them, and picks the
// surface format. The choice of GPU comes first, since every later step reads the physical device,
// and both ways of making a device read the queue family too. A device shared with the renderer
// leaves its context behind in context_; a device of the presenter's own leaves that member alone.
// Both ways fill the same device, function table and queue members, so frame code need not know
// which was taken, except that it locks the queue when a context exists.
base::Status<std::string> VulkanPresenter::choose_device() {
  const auto& f = instance_.v10;
  std::vector<VkPhysicalDevice> devices;
  const VkResult listed = enumerate(devices, [&](std::uint32_t* n, VkPhysicalDevice* d) {
    return f.vkEnumeratePhysicalDevices(instance_.handle, n, d);
  });
  if (listed != VK_SUCCESS) return std::unexpected(step_failure("enumerating devices", listed));

  std::vector<PresentDeviceRecord> records;
  for (VkPhysicalDevice d : devices) {
    PresentDeviceRecord r;
    VkPhysicalDeviceProperties properties{};
    f.vkGetPhysicalDeviceProperties(d, &properties);
    r.type = properties.deviceType;
    std::uint32_t count = 0;
    f.vkGetPhysicalDeviceQueueFamilyProperties(d, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    f.vkGetPhysicalDeviceQueueFamilyProperties(d, &count, families.data());
    // The second call writes back how many entries it filled, which may be fewer than were asked
    // for.
    families.resize(count);
    for (std::uint32_t i = 0; i < families.size(); ++i) {
      // The answer stays empty when the family has no graphics, as it is then not asked, and when
      // the query fails. Neither counts as presenting.
      QueueFamilyRecord family{families[i].queueFlags, std::nullopt};
      if ((family.flags & VK_QUEUE_GRAPHICS_BIT) != 0) {
        VkBool32 supported = VK_FALSE;
        if (surface_functions_.vkGetPhysicalDeviceSurfaceSupportKHR(d, i, surface_, &supported) ==
            VK_SUCCESS) {
          family.presents = supported == VK_TRUE;
        }
      }
      // Families are added in Vulkan's order with none skipped, so a position in the record is the
      // real queue family index. Adding comes before the break, or the family that presents would
      // be missing.
      r.families.push_back(family);
      if (family.presents.value_or(false)) break;  // the rest are not looked at
    }
    records.push_back(std::move(r));
  }
  VELMOR_TRY(const auto choice, choose_present_device(records));
  // Each device added exactly one record, so the chosen index fits both lists.
  physical_device_ = devices[choice.device];
  queue_family_ = choice.family;

  VkPhysicalDeviceProperties properties{};
  f.vkGetPhysicalDeviceProperties(physical_device_, &properties);
  // Only the name is used, so empty features and memory will do; going through the summary
  // replaces bad bytes in it.
  device_name_ = summarise_gpu(properties, VkPhysicalDeviceFeatures{}, {}).name;
  f.vkGetPhysicalDeviceMemoryProperties(physical_device_, &memory_properties_);
  return {};
}

// Failing here is no error: each early return leaves the device members as they were, and a
// refused creation is only logged.
void VulkanPresenter::make_device() {
  // Read at every creation: a test may turn sharing off between two presenters.
  if (gpu::presence(gpu::raw_env("VELMOR_COPY_SCREENS"))) return;
  if (!velmor::vulkan::device::queue_family_suits(instance_, physical_device_, queue_family_))
    return;
  const std::array<std::string, 1> extras = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  auto made = velmor::vulkan::device::create_device(entry_, instance_, physical_device_,
                                                    queue_family_, extras);
  if (!made) {
    presenter_log().warn("could not make a device to share with the renderer, {}", made.error());
    return;
  }
  context_ = std::move(*made);
  owns_instance_ = false;  // the context destroys it with the device
  device_ = context_->device;
  functions_.v10 = context_->v10;
  functions_.v11 = context_->v11;
  functions_.v12 = context_->v12;
  functions_.v13 = context_->v13;
  functions_.extensions = context_->extensions;
  // This is the context's own queue, so its use must go through the context's queue lock, as
  // present_frame and abandon_frame do.
  queue_ = context_->queue;
}

base::Status<std::string> VulkanPresenter::make_own_device() {
  std::vector<std::string> names = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  // Vulkan requires the portability subset to be enabled on a device that offers it. It must be
  // appended before the pointers are taken, because a growing vector may move its strings.
  velmor::vulkan::device::append_portability_subset(instance_, physical_device_, names);
  std::vector<const char*> pointers;
  for (const auto& n : names) pointers.push_back(n.c_str());

  const float priority = 1.0F;
  auto queue = velmor::vulkan::device::vk_struct<VkDeviceQueueCreateInfo>(
      VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue.queueFamilyIndex = queue_family_;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  auto info =
      velmor::vulkan::device::vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = static_cast<std::uint32_t>(pointers.size());
  info.ppEnabledExtensionNames = pointers.data();

  // A local takes the handle, so a failed creation leaves device_ unchanged.
  VkDevice made = VK_NULL_HANDLE;
  const VkResult result = instance_.v10.vkCreateDevice(physical_device_, &info, nullptr, &made);
  if (result != VK_SUCCESS) return std::unexpected(step_failure("creating the device", result));
  device_ = made;
  // The queue is fetched through the table loaded here, so this has to come first.
  functions_ = velmor::vulkan::device::load_device_functions(instance_, device_);
  functions_.v10.vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
  return {};
}

// Purely informative: it returns before enumerating when the level is off, and a failed
// enumeration is passed over silently.
void VulkanPresenter::log_feedback_loop_extensions() {
  if (!presenter_log().enabled(log::Level::Info)) return;
  std::vector<VkExtensionProperties> found;
  const VkResult listed = enumerate(found, [&](std::uint32_t* n, VkExtensionProperties* e) {
    return instance_.v10.vkEnumerateDeviceExtensionProperties(physical_device_, nullptr, n, e);
  });
  if (listed != VK_SUCCESS) return;
  static constexpr std::array<std::string_view, 5> NAMES = {
      "VK_EXT_attachment_feedback_loop_layout", "VK_KHR_dynamic_rendering_local_read",
      "VK_EXT_attachment_feedback_loop_dynamic_state", "VK_KHR_dynamic_rendering",
      "VK_EXT_rasterization_order_attachment_access"};
  std::string offered;
  for (const std::string_view name : NAMES) {
    const bool listed_here = std::ranges::any_of(
        found, [&](const VkExtensionProperties& e) { return name == e.extensionName; });
    if (!listed_here) continue;
    // The separator goes before each name but the first, giving "A", "B" without a trailing comma;
    // with none found the brackets stay empty.
    offered += fmt::format("{}\"{}\"", offered.empty() ? "" : ", ", name);
  }
  presenter_log().info("Vulkan device has, of the feedback-loop ones: [{}] ({} extensions in all)",
                       offered, found.size());
}

base::Status<std::string> VulkanPresenter::choose_format() {
  std::vector<VkSurfaceFormatKHR> formats;
  const VkResult listed = enumerate(formats, [&](std::uint32_t* n, VkSurfaceFormatKHR* f) {
    return surface_functions_.vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device_, surface_, n,
                                                                   f);
  });
  if (listed != VK_SUCCESS) {
    return std::unexpected(step_failure("querying surface formats", listed));
  }
  const auto chosen = choose_surface_format(formats);
  // A successful query can still return an empty list, the one case in which there is no choice;
  // surface_format_ then keeps its old value.
  if (!chosen) return std::unexpected(std::string("the surface reports no formats"));
  surface_format_ = *chosen;
  return {};
}

}  // namespace velmor::present::vulkan
