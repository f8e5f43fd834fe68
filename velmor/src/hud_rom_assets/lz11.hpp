// LZ11 streams, and RomFS files of the game that may be stored as one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-fs/src/romfs.hpp"

namespace velmor::hud_rom_assets {

// The decompressed size an LZ11 stream may declare: 32 MiB.
inline constexpr std::uint32_t LZ11_SIZE_CAP = 0x2000000;

// The stream's output, exactly its declared size; trailing input is ignored.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, std::string> decode_lz11(
    std::span<const std::uint8_t> stream);

// The RomFS file's bytes from the image, decompressed when they start with the LZ11 magic.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, std::string> read_romfs_file_lz11(
    std::span<const std::uint8_t> image, const fs::RomFs& romfs, std::string_view path);

}  // namespace velmor::hud_rom_assets
