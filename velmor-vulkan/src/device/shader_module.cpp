// Shader modules from SPIR-V bytes.
#include "velmor-vulkan/src/device/shader_module.hpp"

#include <cstring>
#include <vector>

namespace velmor::vulkan::device {

// Turns SPIR-V bytes into a Vulkan shader module that the caller then owns and must destroy. A
// refused length and a refusal by Vulkan come back as different failures.
base::Result<VkShaderModule, ShaderModuleFailure> create_shader_module(
    const DeviceFunctions10& functions, VkDevice device, std::span<const std::uint8_t> spirv) {
  if (spirv.size() % 4 != 0) return std::unexpected(ShaderModuleFailure{true, VK_SUCCESS});
  std::vector<std::uint32_t> words(spirv.size() / 4);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!spirv.empty()) std::memcpy(words.data(), spirv.data(), spirv.size());
  auto info = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  info.codeSize = spirv.size();
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  const VkResult made = functions.vkCreateShaderModule(device, &info, nullptr, &module);
  if (made != VK_SUCCESS) return std::unexpected(ShaderModuleFailure{false, made});
  return module;
}

}  // namespace velmor::vulkan::device
