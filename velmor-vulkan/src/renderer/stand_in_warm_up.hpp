// The generic stand-in keys a draw can need when blending is dynamic state, built ahead at
// start so the first draws of a run find them made.
#pragma once

#include <vector>

#include "velmor-vulkan/src/renderer/pipeline_key.hpp"

namespace velmor::vulkan::renderer {

// Interpreted then placed vertices with `gpu_shaders`, else placed alone; per stage 16 keys:
// depth (true, false) x word 26 (0, 1) x word 25 (0, 0x400) x word 28 (0, 4), no blend, no
// logic op, mask 15.
[[nodiscard]] std::vector<PipelineKey> stand_in_warm_up_keys(bool gpu_shaders);

}  // namespace velmor::vulkan::renderer
