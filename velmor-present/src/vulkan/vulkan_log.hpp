// The log target of the Vulkan presenter, and the text of a failed Vulkan step.
#pragma once

#include <vulkan/vulkan_core.h>

#include <string>
#include <string_view>

#include "velmor-base/src/log.hpp"

namespace velmor::present::vulkan {

inline log::Logger& presenter_log() {
  static auto& log = log::logger("velmor_gpu::backend::vulkan");
  return log;
}

// "{context}: {result}", as every failed step of the presenter reads.
[[nodiscard]] std::string step_failure(std::string_view context, VkResult result);

}  // namespace velmor::present::vulkan
