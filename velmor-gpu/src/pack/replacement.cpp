// Texture-pack lookups of the decoded-texture cache.
#include "velmor-gpu/src/pack/replacement.hpp"

#include "velmor-gpu/src/pack/dump_switches.hpp"
#include "velmor-gpu/src/pack/font_sheets.hpp"
#include "velmor-gpu/src/pack/texture_dump.hpp"

namespace velmor::gpu::pack {

// Finds the replacement for a guest texture, the packs taking precedence over the font sheets.
// Dumping comes before the lookups, so a texture is dumped whether or not a replacement exists.
// Portrait queries use their own pack lookup. With null packs or no match, the font-sheet result
// is returned as it is.
std::shared_ptr<const ReplacementTexture> texture_or_pack_replacement(
    const std::shared_ptr<const TexturePacks>& packs, const ReplacementQuery& query,
    std::vector<std::uint8_t>& hash_scratch) {
  if (dump_wanted()) {
    dump_texture(query.level0_bytes, query.level0_texels, query.format, query.width, query.height);
  }
  if (packs) {
    auto found = query.portrait ? packs->find_portrait(query.level0_bytes, query.format, 0,
                                                       query.width, query.height, hash_scratch)
                                : packs->find(query.level0_bytes, query.format, 0, query.width,
                                              query.height, hash_scratch);
    if (found) return found;
  }
  return find_font_sheet_replacement(query.level0_bytes, query.format, 0, query.width,
                                     query.height);
}

}  // namespace velmor::gpu::pack
