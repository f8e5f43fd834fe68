// Translated programs' modules, deduplicated by text.
#include "velmor-vulkan/src/renderer/program_modules.hpp"

#include "velmor-vulkan/src/device/shader_module.hpp"
#include "velmor-vulkan/src/renderer/renderer_device.hpp"

namespace velmor::vulkan::renderer {

// Turns SPIR-V words into shader modules through an injected maker and tracks them in two maps:
// module_for fills text to module, note_program fills module to program. take_modules empties both
// together, so no handle stays behind in either map once the owner has them all.
ModuleMaker device_module_maker(const RendererDevice& device) {
  return [&device](std::span<const std::uint32_t> words) -> base::Result<VkShaderModule, VkResult> {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(words.data()),
                                              words.size_bytes());
    auto made = device::create_shader_module(device.v10, device.device, bytes);
    if (!made) return std::unexpected(made.error().result);
    return *made;
  };
}

base::Result<VkShaderModule, VkResult> ProgramModules::module_for(
    std::string_view glsl, std::span<const std::uint32_t> words) {
  std::string text(glsl);
  // Only the text decides a hit. On a match the words are not looked at, so they must be the ones
  // compiled from this text.
  if (const auto found = modules_by_source_.find(text); found != modules_by_source_.end()) {
    return found->second;
  }
  auto made = make_(words);
  // A refused module is not stored, so the next request with the same text tries again.
  if (made) modules_by_source_.emplace(std::move(text), *made);
  return made;
}

void ProgramModules::note_program(VkShaderModule module, const ProgramKey& key) {
  program_of_module_.try_emplace(module, key);
}

std::optional<ProgramKey> ProgramModules::program_of(VkShaderModule module) const {
  const auto found = program_of_module_.find(module);
  if (found == program_of_module_.end()) return std::nullopt;
  return found->second;
}

std::vector<VkShaderModule> ProgramModules::take_modules() {
  std::vector<VkShaderModule> modules;
  modules.reserve(modules_by_source_.size());
  for (const auto& [text, module] : modules_by_source_) modules.push_back(module);
  modules_by_source_.clear();
  // Vulkan may reuse a destroyed module's handle value, and try_emplace would then keep the old
  // program for the new module.
  program_of_module_.clear();
  return modules;
}

}  // namespace velmor::vulkan::renderer
