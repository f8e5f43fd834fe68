// The files laid over or beside a game at boot: its update and its downloadable content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "velmor-fs/src/cia.hpp"

namespace velmor::core::loader {

// A title version as major.minor.micro.
[[nodiscard]] std::string version_text(std::uint16_t version);

// The DLC files that belong to the game, in order; the others are left out with a warning.
[[nodiscard]] std::vector<fs::ContentSet> open_dlc(const std::vector<std::filesystem::path>& paths,
                                                   std::uint64_t game_title_id);

}  // namespace velmor::core::loader
