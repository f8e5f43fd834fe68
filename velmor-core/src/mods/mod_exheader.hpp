// A mod's replacement extended header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "velmor-fs/src/exheader.hpp"

namespace velmor::fs {
struct GameImage;
}

namespace velmor::core::mods {

struct ModExheader {
  std::filesystem::path path;       // the "exheader.bin" it came from
  std::vector<std::uint8_t> bytes;  // its first 0x400 bytes, the code-compressed bit the game's
  fs::ExHeader exheader;            // parsed from `bytes`
};

// The first active mod's extended header that is long enough, parses and has the game's text
// address; the others are left out with a warning, unreadable ones silently.
[[nodiscard]] std::optional<ModExheader> find_mod_exheader(const fs::GameImage& image,
                                                           const std::filesystem::path& data_dir);

}  // namespace velmor::core::mods
