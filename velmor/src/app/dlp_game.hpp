// A game that a Download Play host sent, checked and stored for its boot: only the title that
// was asked for, and no more than a Download Play child may be, in a folder of this user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "velmor-base/src/result.hpp"

namespace velmor::app {

// The most a Download Play host may send, as the guest accepts its pieces.
inline constexpr std::uint64_t DLP_GAME_LIMIT = 0x4000000;

// Checks the CIA bytes against the title of the joined offer and writes them to
// <data>/dlp/<TITLE ID>.cia (without a data folder, into a new private folder of the temporary
// folder); the file's path, or the reason it was refused or not written.
[[nodiscard]] base::Result<std::filesystem::path, std::string> store_dlp_game(
    const std::optional<std::filesystem::path>& data_dir, std::optional<std::uint64_t> joined_title,
    std::span<const std::uint8_t> cia);

}  // namespace velmor::app
