// The pipelines' hooks bound to the translated programs.
#include "velmor-vulkan/src/renderer/program_hooks.hpp"

#include "velmor-vulkan/src/renderer/pipeline_creation.hpp"
#include "velmor-vulkan/src/renderer/program_modules.hpp"
#include "velmor-vulkan/src/renderer/translated_programs.hpp"

namespace velmor::vulkan::renderer {

// Routes four pipeline events to the translated programs and their modules. The lambdas capture
// both objects by reference, so neither may be moved or destroyed while the hooks can still run.
// Pipelines name a module by a 64-bit number, which shader_module turns back into a handle for the
// lookups.
void connect_program_hooks(PipelineHooks& hooks, TranslatedPrograms& programs,
                           ProgramModules& modules) {
  hooks.forget_programs = [&programs] { programs.forget_cached(); };
  hooks.apply_translation = [&programs, &modules](const TranslationResult& result) {
    programs.apply(result, modules);
  };
  hooks.interpret_module = [&programs](std::uint64_t module) {
    programs.interpret_module(shader_module(module));
  };
  hooks.program_key_of = [&modules](std::uint64_t module) {
    return modules.program_of(shader_module(module));
  };
}

}  // namespace velmor::vulkan::renderer
