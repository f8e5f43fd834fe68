// The shader modules of translated programs: one per distinct GLSL text, so keys whose
// translations come out equal share a module and its pipelines, and the program behind each
// module, which its pipeline keys are recorded by. Lives on the draw thread.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/renderer/program_key.hpp"

namespace velmor::vulkan::renderer {

struct RendererDevice;

// A module from SPIR-V words, or the result Vulkan refused it with.
using ModuleMaker =
    std::function<base::Result<VkShaderModule, VkResult>(std::span<const std::uint32_t> words)>;

// vkCreateShaderModule on the renderer's device, which must outlive the maker.
[[nodiscard]] ModuleMaker device_module_maker(const RendererDevice& device);

class ProgramModules {
 public:
  explicit ProgramModules(ModuleMaker make) : make_(std::move(make)) {}
  ProgramModules(const ProgramModules&) = delete;
  ProgramModules& operator=(const ProgramModules&) = delete;

  // The module made for an equal text, else a new one from the words, kept under the text.
  [[nodiscard]] base::Result<VkShaderModule, VkResult> module_for(
      std::string_view glsl, std::span<const std::uint32_t> words);
  // The first program noted for a module stays its program.
  void note_program(VkShaderModule module, const ProgramKey& key);
  [[nodiscard]] std::optional<ProgramKey> program_of(VkShaderModule module) const;

  // Every module made, once each, the maps emptied: the owner destroys them.
  [[nodiscard]] std::vector<VkShaderModule> take_modules();

  [[nodiscard]] const auto& modules_by_source() const { return modules_by_source_; }
  [[nodiscard]] const auto& program_of_module() const { return program_of_module_; }

 private:
  ModuleMaker make_;
  std::unordered_map<std::string, VkShaderModule> modules_by_source_;
  std::unordered_map<VkShaderModule, ProgramKey> program_of_module_;
};

}  // namespace velmor::vulkan::renderer
