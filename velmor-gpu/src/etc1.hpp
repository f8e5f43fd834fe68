// One texel of an ETC1 block, for the per-texel decoder; the same rules as decode_etc1_block.
#pragma once

#include <cstdint>
#include <optional>

namespace velmor::gpu {

[[nodiscard]] std::uint32_t etc1_texel(std::uint64_t colour, std::optional<std::uint64_t> alpha,
                                       std::uint32_t x, std::uint32_t y);

}  // namespace velmor::gpu
