// Texture-pack lookups of the decoded-texture cache: none until packs can be loaded.
#include "velmor-gpu/src/pack/replacement.hpp"

namespace velmor::gpu::pack {

std::shared_ptr<const ReplacementTexture> texture_or_pack_replacement(
    const std::shared_ptr<const TexturePacks>& /*packs*/, const ReplacementQuery& /*query*/,
    std::vector<std::uint8_t>& /*hash_scratch*/) {
  return nullptr;
}

void alpha_from_brightness(std::span<std::uint32_t> /*texels*/, std::uint32_t /*width*/,
                           std::uint32_t /*height*/) {}

}  // namespace velmor::gpu::pack
