// Loading texture packs. The pack reader that indexes the folders' pictures is not part of
// this build yet: every folder list yields no picture, so no set is made.
#include "velmor-gpu/src/pack/texture_packs.hpp"

namespace velmor::gpu::pack {

std::shared_ptr<const TexturePacks> TexturePacks::load(
    const std::vector<std::filesystem::path>& /*folders*/) {
  return nullptr;
}

}  // namespace velmor::gpu::pack
