// A key's graphics pipeline: made whole, or linked from pipeline-library parts made once and
// shared. Runs on the draw thread and on the compiler threads alike; the part cache is the only
// state they share.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <string_view>

#include "velmor-vulkan/src/device/vulkan_functions.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"
#include "velmor-vulkan/src/renderer/part_cache.hpp"
#include "velmor-vulkan/src/renderer/pipeline_key.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::string_view PART_NOT_MADE = "part not made yet";
// A question to the driver's cache: fail rather than compile.
inline constexpr std::uint32_t FAIL_ON_COMPILE =
    VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT;

// What every pipeline of a renderer is made with.
struct PipelineDevice {
  device::DeviceFunctions10 functions;
  VkDevice device = VK_NULL_HANDLE;
  VkPipelineCache cache = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::uint32_t dynamic_flags = 0;  // DYNAMIC_BLEND, DYNAMIC_LOGIC_OP, PIPELINE_LIBRARIES
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
};

// Fills the create structures of a whole pipeline, or of one library part (`as_part`, with its
// library flag), and makes it: "could not create a pipeline, {}". The fragment stage is
// specialised with the key's fragment words, from `kept` when given.
[[nodiscard]] HardwareResult<VkPipeline> create_graphics_pipeline(
    const PipelineDevice& device, VkShaderModule vertex, VkShaderModule fragment,
    const PipelineKey& key, std::uint32_t create_flags, bool as_part, std::uint32_t library_flag,
    const VkSpecializationInfo* kept = nullptr);

// Whole without a part cache; with one, linked from the four parts, each made first when no
// thread has made it ("part not made yet" instead when `create_flags` holds FAIL_ON_COMPILE).
// A link that fails: "could not link a pipeline, {}".
[[nodiscard]] HardwareResult<VkPipeline> create_pipeline(
    const PipelineDevice& device, VkShaderModule vertex, VkShaderModule fragment,
    const PipelineKey& key, std::uint32_t create_flags, PartCache* parts);

// The console's logic operation (0 clear ... 15 or-inverted) as Vulkan's.
[[nodiscard]] VkLogicOp vulkan_logic_op(std::uint8_t console);
// A blend word's factor field: 15 is the console's second "one", the others are Vulkan's.
[[nodiscard]] VkBlendFactor vulkan_blend_factor(std::uint32_t code);
// A blend word's equation field: 5-7 add, the others are Vulkan's.
[[nodiscard]] VkBlendOp vulkan_blend_op(std::uint32_t code);

[[nodiscard]] inline std::uint64_t module_handle(VkShaderModule module) {
  return reinterpret_cast<std::uint64_t>(module);
}
[[nodiscard]] inline VkShaderModule shader_module(std::uint64_t handle) {
  return reinterpret_cast<VkShaderModule>(handle);
}

}  // namespace velmor::vulkan::renderer
