// What a draw's pipelines tell the translated programs: every result empties the programs'
// one-entry caches, a translated pipeline that fails interprets its module's programs, and a
// translated key is recorded by the program behind its module.
#pragma once

#include "velmor-gpu/src/raster/hardware/draw_pipelines.hpp"

namespace velmor::gpu::raster::hardware {

class ProgramModules;
class TranslatedPrograms;

// Sets those three hooks; both records must outlive `hooks`.
void connect_program_hooks(PipelineHooks& hooks, TranslatedPrograms& programs,
                           const ProgramModules& modules);

}  // namespace velmor::gpu::raster::hardware
