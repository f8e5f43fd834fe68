// The stand-in keys built ahead.
#include "velmor-vulkan/src/renderer/stand_in_warm_up.hpp"

namespace velmor::vulkan::renderer {

// The result holds 32 keys with `gpu_shaders` and 16 without, grouped by stage. The innermost loop
// varies fastest, so neighbouring keys differ first in their depth mode word, then in texture
// units, lighting and depth.
std::vector<PipelineKey> stand_in_warm_up_keys(bool gpu_shaders) {
  std::vector<VertexStage> stages;
  if (gpu_shaders) stages.push_back(VertexStage::interpreted());
  stages.push_back(VertexStage::placed());
  std::vector<PipelineKey> keys;
  for (const VertexStage stage : stages) {
    for (const bool depth : {true, false}) {
      for (const std::uint32_t lit : {0U, 1U}) {
        for (const std::uint32_t units : {0U, 0x400U}) {
          for (const std::uint32_t depth_modes : {0U, DEPTH_MODE_WRITES_DEPTH}) {
            // Made afresh on each pass: fields not set below keep their defaults, and nothing
            // carries over from the previous combination.
            PipelineKey k;
            k.write_mask = 15;
            k.depth = depth;
            k.vertex = stage;
            k.fragment[WORD_LIGHTING] = lit;
            k.fragment[WORD_TEXTURE_UNITS] = units;
            k.fragment[WORD_DEPTH_MODES] = depth_modes;
            k.fragment[WORD_STAND_IN] = 1;
            keys.push_back(k);
          }
        }
      }
    }
  }
  return keys;
}

}  // namespace velmor::vulkan::renderer
