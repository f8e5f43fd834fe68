// Files inside a DARC archive held in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmor::hud_rom_assets {

// The bytes of the file at the '/'-separated path (ASCII letters without case; the root and
// empty directory names take no part in it), as a view into the archive; nothing when the
// archive is damaged, the path is not there or the file runs past the archive's end.
[[nodiscard]] std::optional<std::span<const std::uint8_t>> find_darc_file(
    std::span<const std::uint8_t> archive, std::string_view path);

}  // namespace velmor::hud_rom_assets
