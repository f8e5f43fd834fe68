// What a draw's pipelines tell the translated programs: every result empties the programs'
// one-entry caches, a translation result makes its module, a translated pipeline that fails
// interprets its module's programs, and a translated key is recorded by the program behind its
// module.
#pragma once

#include "velmor-vulkan/src/renderer/draw_pipelines.hpp"

namespace velmor::vulkan::renderer {

class ProgramModules;
class TranslatedPrograms;

// Sets those four hooks; both records must outlive `hooks`.
void connect_program_hooks(PipelineHooks& hooks, TranslatedPrograms& programs,
                           ProgramModules& modules);

}  // namespace velmor::vulkan::renderer
