// The pipelines' hooks bound to the translated programs.
#include "velmor-gpu/src/raster/hardware/program_hooks.hpp"

#include "velmor-gpu/src/raster/hardware/pipeline_creation.hpp"
#include "velmor-gpu/src/raster/hardware/program_modules.hpp"
#include "velmor-gpu/src/raster/hardware/translated_programs.hpp"

namespace velmor::gpu::raster::hardware {

// Fills the hooks with lambdas that capture references, not copies, so a hook called later works
// on the programs and modules as they are at that moment. Where a hook is given a module as a
// 64-bit number, shader_module turns it back into a handle before the lookup.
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

}  // namespace velmor::gpu::raster::hardware
