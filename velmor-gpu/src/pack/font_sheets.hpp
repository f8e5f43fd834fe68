// The process-wide registry of font-sheet replacements: glyph sheets the shared-font builder
// draws at high resolution, found by the hash of the guest's 256 x 256 A4 sheet. It works
// without any texture pack.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "velmor-gpu/src/pack/replacement_texture.hpp"

namespace velmor::gpu::pack {

// The A4 sheets the registry answers for.
inline constexpr std::uint32_t FONT_SHEET_FORMAT = 11;
inline constexpr std::uint32_t FONT_SHEET_SIDE = 256;

// Registers the source under the hash (texture_hash of kind Bytes over the sheet's bytes); a
// hash registered before keeps its first source.
void register_font_sheet_replacement(std::uint64_t hash, std::shared_ptr<PictureSource> source);

// The registered record for a 256 x 256 A4 texture of these bytes; none for other textures or
// before any registration. `address` is not used.
[[nodiscard]] std::shared_ptr<const ReplacementTexture> find_font_sheet_replacement(
    std::span<const std::uint8_t> bytes, std::uint32_t format, std::uint32_t address,
    std::uint32_t width, std::uint32_t height);

}  // namespace velmor::gpu::pack
