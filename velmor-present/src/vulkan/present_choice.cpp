// The presenter's pure choices.
#include "velmor-present/src/vulkan/present_choice.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "velmor-base/src/text.hpp"
#include "velmor-gpu/src/switch_rules.hpp"

namespace velmor::present::vulkan {

// Turns what the driver reports about devices, surfaces and memory into the presenter's decisions,
// without making a Vulkan call. The functions keep no state between calls; the caller passes the
// reported values in and carries the results on. Device choice ranks candidates by the score here,
// discrete over integrated over the rest, while the mode and alpha choices walk a fixed order of
// preference and end in a fallback. Having no usable device is an error and having no surface
// format an empty result.
int present_device_score(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return 3;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return 2;
    default:
      return 1;
  }
}

// A device counts only if one single queue family both draws and presents; two families that share
// the work are not accepted. The first such family is taken.
base::Result<PresentDeviceChoice, std::string> choose_present_device(
    std::span<const PresentDeviceRecord> devices) {
  std::optional<PresentDeviceChoice> chosen;
  int best = 0;
  for (std::size_t d = 0; d < devices.size(); ++d) {
    const auto& families = devices[d].families;
    const auto family = std::ranges::find_if(families, [](const QueueFamilyRecord& f) {
      // `presents` may be unset, and an unknown answer counts as no.
      return (f.flags & VK_QUEUE_GRAPHICS_BIT) != 0 && f.presents.value_or(false);
    });
    if (family == families.end()) continue;
    const int score = present_device_score(devices[d].type);
    // Equal scores keep the earlier device: for integrated, discrete, discrete the result is index
    // 1.
    if (chosen && score <= best) continue;
    // The family's position is used as its Vulkan index, so `families` must list all of the
    // device's families in the driver's order.
    chosen = PresentDeviceChoice{d, static_cast<std::uint32_t>(family - families.begin())};
    best = score;
  }
  if (!chosen) return std::unexpected(std::string(NO_PRESENTING_DEVICE));
  return *chosen;
}

// Format and colour space must match in the same entry. Failing that, the driver's first entry is
// used, so the result may be a format of another byte order or an sRGB one.
std::optional<VkSurfaceFormatKHR> choose_surface_format(
    std::span<const VkSurfaceFormatKHR> formats) {
  if (formats.empty()) return std::nullopt;
  const auto wanted = std::ranges::find_if(formats, [](const VkSurfaceFormatKHR& f) {
    return f.format == VK_FORMAT_B8G8R8A8_UNORM &&
           f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  });
  return wanted != formats.end() ? *wanted : formats.front();
}

bool is_srgb_format(VkFormat format) {
  return format == VK_FORMAT_R8G8B8A8_SRGB || format == VK_FORMAT_B8G8R8A8_SRGB;
}

std::string present_mode_name(VkPresentModeKHR mode) {
  switch (mode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR:
      return "immediate";
    case VK_PRESENT_MODE_MAILBOX_KHR:
      return "mailbox";
    case VK_PRESENT_MODE_FIFO_KHR:
      return "fifo";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
      return "fifo relaxed";
    default:
      // Modes without a name here print as their number, for example 1000111000.
      return std::to_string(static_cast<std::int64_t>(mode));
  }
}

// An unknown word gives the same empty result as no value, so the vsync setting decides. "fifo
// relaxed" can be printed by present_mode_name but not forced.
std::optional<VkPresentModeKHR> forced_present_mode(const char* raw) {
  const auto text = gpu::text_of(raw);
  if (!text) return std::nullopt;
  if (*text == "immediate") return VK_PRESENT_MODE_IMMEDIATE_KHR;
  if (*text == "mailbox") return VK_PRESENT_MODE_MAILBOX_KHR;
  if (*text == "fifo") return VK_PRESENT_MODE_FIFO_KHR;
  return std::nullopt;
}

// A forced mode that is not offered goes straight to FIFO and skips the preference lists, even if
// mailbox is there. FIFO is the one mode Vulkan requires of every surface that can present.
VkPresentModeKHR choose_present_mode(std::optional<VkPresentModeKHR> forced, bool vsync,
                                     std::span<const VkPresentModeKHR> supported) {
  const auto offered = [&](VkPresentModeKHR m) {
    return std::ranges::find(supported, m) != supported.end();
  };
  if (forced) return offered(*forced) ? *forced : VK_PRESENT_MODE_FIFO_KHR;
  // Neither of these tears; mailbox replaces a waiting image with a newer one instead of queueing
  // it.
  static constexpr VkPresentModeKHR WITH_VSYNC[] = {VK_PRESENT_MODE_MAILBOX_KHR,
                                                    VK_PRESENT_MODE_FIFO_KHR};
  // With vsync off, tearing is accepted for the sake of speed; if only mailbox and FIFO are
  // offered, mailbox wins.
  static constexpr VkPresentModeKHR WITHOUT_VSYNC[] = {
      VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};
  const std::span<const VkPresentModeKHR> preference =
      vsync ? std::span<const VkPresentModeKHR>(WITH_VSYNC)
            : std::span<const VkPresentModeKHR>(WITHOUT_VSYNC);
  for (const VkPresentModeKHR m : preference) {
    if (offered(m)) return m;
  }
  // Reached only when the list holds none of the preferred modes, such as an empty list.
  return VK_PRESENT_MODE_FIFO_KHR;
}

VkExtent2D swapchain_extent(const VkSurfaceCapabilitiesKHR& capabilities, VkExtent2D window) {
  // The largest 32-bit width is Vulkan's sign that the swapchain sets the surface's size; any
  // other value is the size to use, and the window's is ignored.
  if (capabilities.currentExtent.width != std::numeric_limits<std::uint32_t>::max()) {
    return capabilities.currentExtent;
  }
  // std::clamp would be undefined for a surface whose minimum exceeds its maximum.
  const auto clamp = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi) {
    // If the limits are crossed, the lower one wins: v 70, lo 100, hi 50 gives min(100, 100), so
    // 100.
    return std::min(std::max(v, lo), std::max(lo, hi));
  };
  return {
      clamp(window.width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
      clamp(window.height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
}

// One image above the minimum leaves a spare, so acquiring waits less on the display. A maximum of
// 0 means no limit: 2 with maximum 0 gives 3, and 3 with maximum 3 stays 3.
std::uint32_t swapchain_image_count(const VkSurfaceCapabilitiesKHR& capabilities) {
  const std::uint32_t wanted = capabilities.minImageCount + 1;
  if (capabilities.maxImageCount != 0 && wanted > capabilities.maxImageCount) {
    return capabilities.maxImageCount;
  }
  return wanted;
}

// The list order is the preference: opaque comes first because it ignores the image's alpha, so
// the window does not blend with what lies behind it.
VkCompositeAlphaFlagBitsKHR choose_composite_alpha(VkCompositeAlphaFlagsKHR supported) {
  for (const VkCompositeAlphaFlagBitsKHR bit :
       {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
        VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR}) {
    if ((supported & bit) != 0) return bit;
  }
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

GpuSummary summarise_gpu(const VkPhysicalDeviceProperties& properties,
                         const VkPhysicalDeviceFeatures& features,
                         const VkPhysicalDeviceMemoryProperties& memory) {
  GpuSummary s;
  std::uint64_t local = 0;
  // Keeps the loop inside the fixed heap array whatever count is reported.
  const std::uint32_t heaps = std::min<std::uint32_t>(memory.memoryHeapCount, VK_MAX_MEMORY_HEAPS);
  for (std::uint32_t i = 0; i < heaps; ++i) {
    if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) == 0) continue;
    const std::uint64_t size = memory.memoryHeaps[i].size;
    // Compared before adding, so the sum stops at the largest value instead of wrapping.
    local = size > std::numeric_limits<std::uint64_t>::max() - local
                ? std::numeric_limits<std::uint64_t>::max()
                : local + size;
  }
  // Bytes to MiB, rounded down once after the sum: 8589934592 bytes give 8192.
  s.device_local_mib = local >> 20;

  // Without the feature, the summary's default anisotropy stays.
  if (features.samplerAnisotropy == VK_TRUE) {
    const float max = properties.limits.maxSamplerAnisotropy;
    // Saturating float-to-integer conversion; NaN counts as 0.
    std::uint32_t level = 0;
    // The bound is 2 to the power 32, which a float holds exactly; converting a value from there
    // up would be undefined. NaN fails both comparisons.
    if (max >= 4294967296.0F) {
      level = std::numeric_limits<std::uint32_t>::max();
    } else if (max >= 1.0F) {
      level = static_cast<std::uint32_t>(std::floor(max));
    }
    // Brings the level into 1 to 16: 0 becomes 1, 15.9 was already floored to 15, and the
    // saturated value becomes 16.
    s.anisotropy = std::clamp<std::uint32_t>(level, 1, 16);
  }

  // The length is bounded by the array, so a name without a terminator is not read past its end.
  const std::size_t length = strnlen(properties.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE);
  s.name = base::utf8_lossy({reinterpret_cast<const std::uint8_t*>(properties.deviceName), length});

  switch (properties.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      s.kind = GpuSummary::discrete;
      break;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      s.kind = GpuSummary::integrated;
      break;
    default:
      s.kind = GpuSummary::other;
      break;
  }
  return s;
}

}  // namespace velmor::present::vulkan
