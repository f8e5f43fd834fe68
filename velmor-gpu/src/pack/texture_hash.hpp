// The two 64-bit hashes of a guest texture that texture packs name pictures by: of its bytes as
// stored, and of the same texels converted to the upload layout (untiled, bottom row first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmor::gpu::pack {

enum class HashKind : std::uint8_t { Bytes = 0, Uploaded = 1 };

// The texture's hash of `kind`; none for format 14 and, for Uploaded, for sides that are not
// multiples of 8 or fewer bytes than the texture needs. `scratch` holds the upload layout and
// is reused across calls.
[[nodiscard]] std::optional<std::uint64_t> texture_hash(HashKind kind,
                                                        std::span<const std::uint8_t> bytes,
                                                        std::uint32_t format, std::uint32_t width,
                                                        std::uint32_t height,
                                                        std::vector<std::uint8_t>& scratch);

// Decodes ETC1 (8-byte blocks) or ETC1A4 (16-byte blocks, the alpha word first) into `upload`,
// which holds width x height RGBA8 texels in the upload layout; the blocks decoded.
std::size_t decode_etc1_for_hash(std::span<const std::uint8_t> data, std::span<std::uint8_t> upload,
                                 std::uint32_t width, std::uint32_t height, bool with_alpha);

}  // namespace velmor::gpu::pack
