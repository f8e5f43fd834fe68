// Texts of Vulkan results: the enumerator's name without "VK_", and the one failure message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::vulkan::device {

// "ERROR_DEVICE_LOST" for -4; the decimal value for a code without a name.
[[nodiscard]] std::string vk_result_name(std::int32_t result);

// "could not {what}, {result name}".
[[nodiscard]] std::string vk_failure(std::string_view what, std::int32_t result);

}  // namespace velmor::vulkan::device
