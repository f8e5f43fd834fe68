// The presenter's choices as pure functions over what the instance and the surface report: the
// GPU that presents, the surface format, the present mode, the swapchain's extent and image
// count, and the summary of the GPU for the front end.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-present/src/gpu_summary.hpp"

namespace velmor::present::vulkan {

inline constexpr std::string_view NO_PRESENTING_DEVICE =
    "no Vulkan device can present to this window";

struct QueueFamilyRecord {
  VkQueueFlags flags = 0;
  // The surface-support answer; none when the query failed.
  std::optional<bool> presents;
};

struct PresentDeviceRecord {
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  std::vector<QueueFamilyRecord> families;
};

struct PresentDeviceChoice {
  std::size_t device = 0;
  std::uint32_t family = 0;

  bool operator==(const PresentDeviceChoice&) const = default;
};

// Discrete 3, integrated 2, anything else 1.
[[nodiscard]] int present_device_score(VkPhysicalDeviceType type);

// Per device its first graphics family that can present; the device of the highest score wins,
// the first enumerated on a tie.
[[nodiscard]] base::Result<PresentDeviceChoice, std::string> choose_present_device(
    std::span<const PresentDeviceRecord> devices);

// B8G8R8A8_UNORM with sRGB-nonlinear when offered, else the first; none for an empty list.
[[nodiscard]] std::optional<VkSurfaceFormatKHR> choose_surface_format(
    std::span<const VkSurfaceFormatKHR> formats);

// Whether the overlay and the fills must write linear colours into an sRGB image.
[[nodiscard]] bool is_srgb_format(VkFormat format);

// "immediate", "mailbox", "fifo", "fifo relaxed", else the number.
[[nodiscard]] std::string present_mode_name(VkPresentModeKHR mode);

// VELMOR_PRESENT_MODE's raw value (nullptr: unset): exactly "immediate", "mailbox" or "fifo".
[[nodiscard]] std::optional<VkPresentModeKHR> forced_present_mode(const char* raw);

// A forced mode when supported, else FIFO; otherwise the first supported of [mailbox, FIFO]
// with vsync, [immediate, mailbox, FIFO] without, FIFO when none is.
[[nodiscard]] VkPresentModeKHR choose_present_mode(std::optional<VkPresentModeKHR> forced,
                                                   bool vsync,
                                                   std::span<const VkPresentModeKHR> supported);

// The surface's current extent, or the window's size clamped to the limits when the surface
// leaves it to the application.
[[nodiscard]] VkExtent2D swapchain_extent(const VkSurfaceCapabilitiesKHR& capabilities,
                                          VkExtent2D window);

// One more than the minimum, within a maximum that is not 0.
[[nodiscard]] std::uint32_t swapchain_image_count(const VkSurfaceCapabilitiesKHR& capabilities);

// Opaque, pre-multiplied, post-multiplied, inherit: the first supported; opaque for none.
[[nodiscard]] VkCompositeAlphaFlagBitsKHR choose_composite_alpha(
    VkCompositeAlphaFlagsKHR supported);

[[nodiscard]] GpuSummary summarise_gpu(const VkPhysicalDeviceProperties& properties,
                                       const VkPhysicalDeviceFeatures& features,
                                       const VkPhysicalDeviceMemoryProperties& memory);

}  // namespace velmor::present::vulkan
