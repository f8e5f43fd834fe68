// The CPU draw path's lookup of a guest texture's replacement: dumps when asked, the texture
// packs, then the font-sheet registry.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velmor-gpu/src/pack/brightness_alpha.hpp"
#include "velmor-gpu/src/pack/replacement_texture.hpp"
#include "velmor-gpu/src/pack/texture_packs.hpp"

namespace velmor::gpu::pack {

struct ReplacementQuery {
  std::span<const std::uint8_t> level0_bytes;
  std::span<const std::uint32_t> level0_texels;  // for the dumps only
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool portrait = false;
};

[[nodiscard]] std::shared_ptr<const ReplacementTexture> texture_or_pack_replacement(
    const std::shared_ptr<const TexturePacks>& packs, const ReplacementQuery& query,
    std::vector<std::uint8_t>& hash_scratch);

}  // namespace velmor::gpu::pack
