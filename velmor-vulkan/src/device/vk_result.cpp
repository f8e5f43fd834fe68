// The VkResult names of the headers this tree builds against.
#include "velmor-vulkan/src/device/vk_result.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velmor::vulkan::device {
namespace {

// Turns Vulkan result codes into readable text for messages. vk_failure builds a sentence around
// the name that vk_result_name finds in this constant table, so both share one set of names. Codes
// are spelled as plain integers, and the order of the entries carries no meaning because the
// search is linear. The array's length is fixed: an entry added without raising the 45 doesn't
// compile.
constexpr std::array<std::pair<std::int32_t, std::string_view>, 45> NAMES{{
    {0, "SUCCESS"},
    {1, "NOT_READY"},
    {2, "TIMEOUT"},
    {3, "EVENT_SET"},
    {4, "EVENT_RESET"},
    {5, "INCOMPLETE"},
    {-1, "ERROR_OUT_OF_HOST_MEMORY"},
    {-2, "ERROR_OUT_OF_DEVICE_MEMORY"},
    {-3, "ERROR_INITIALIZATION_FAILED"},
    {-4, "ERROR_DEVICE_LOST"},
    {-5, "ERROR_MEMORY_MAP_FAILED"},
    {-6, "ERROR_LAYER_NOT_PRESENT"},
    {-7, "ERROR_EXTENSION_NOT_PRESENT"},
    {-8, "ERROR_FEATURE_NOT_PRESENT"},
    {-9, "ERROR_INCOMPATIBLE_DRIVER"},
    {-10, "ERROR_TOO_MANY_OBJECTS"},
    {-11, "ERROR_FORMAT_NOT_SUPPORTED"},
    {-12, "ERROR_FRAGMENTED_POOL"},
    {-13, "ERROR_UNKNOWN"},
    {-1000069000, "ERROR_OUT_OF_POOL_MEMORY"},
    {-1000072003, "ERROR_INVALID_EXTERNAL_HANDLE"},
    {-1000161000, "ERROR_FRAGMENTATION"},
    {-1000257000, "ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS"},
    {1000297000, "PIPELINE_COMPILE_REQUIRED"},
    {-1000000000, "ERROR_SURFACE_LOST_KHR"},
    {-1000000001, "ERROR_NATIVE_WINDOW_IN_USE_KHR"},
    {1000001003, "SUBOPTIMAL_KHR"},
    {-1000001004, "ERROR_OUT_OF_DATE_KHR"},
    {-1000003001, "ERROR_INCOMPATIBLE_DISPLAY_KHR"},
    {-1000011001, "ERROR_VALIDATION_FAILED_EXT"},
    {-1000012000, "ERROR_INVALID_SHADER_NV"},
    {-1000023000, "ERROR_IMAGE_USAGE_NOT_SUPPORTED_KHR"},
    {-1000023001, "ERROR_VIDEO_PICTURE_LAYOUT_NOT_SUPPORTED_KHR"},
    {-1000023002, "ERROR_VIDEO_PROFILE_OPERATION_NOT_SUPPORTED_KHR"},
    {-1000023003, "ERROR_VIDEO_PROFILE_FORMAT_NOT_SUPPORTED_KHR"},
    {-1000023004, "ERROR_VIDEO_PROFILE_CODEC_NOT_SUPPORTED_KHR"},
    {-1000023005, "ERROR_VIDEO_STD_VERSION_NOT_SUPPORTED_KHR"},
    {-1000158000, "ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT"},
    {-1000174001, "ERROR_NOT_PERMITTED_KHR"},
    {-1000255000, "ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT"},
    {1000268000, "THREAD_IDLE_KHR"},
    {1000268001, "THREAD_DONE_KHR"},
    {1000268002, "OPERATION_DEFERRED_KHR"},
    {1000268003, "OPERATION_NOT_DEFERRED_KHR"},
    {-1000338000, "ERROR_COMPRESSION_EXHAUSTED_EXT"},
}};

}  // namespace

std::string vk_result_name(std::int32_t result) {
  // The projection compares only the code of each pair, so the name plays no part in the match.
  const auto* found =
      std::ranges::find(NAMES, result, &std::pair<std::int32_t, std::string_view>::first);
  // A code newer than the table still gives usable text: -14 has no entry and comes back as "-14".
  if (found == NAMES.end()) return fmt::format("{}", result);
  return std::string(found->second);
}

// The first argument has to be a bare verb phrase that fits after "could not": "map memory" with
// -5 gives "could not map memory, ERROR_MEMORY_MAP_FAILED".
std::string vk_failure(std::string_view what, std::int32_t result) {
  return fmt::format("could not {}, {}", what, vk_result_name(result));
}

}  // namespace velmor::vulkan::device
