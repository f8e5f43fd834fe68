// Updates, DLC and Download Play children of the games folder: told apart by their CIA's title
// ID and matched to their games after the folder is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "velmor/src/app/seams/library.hpp"

namespace velmor::library {

// Upper halves of the title IDs of add-ons.
inline constexpr std::uint32_t DOWNLOAD_PLAY_CHILD = 0x00040001;
inline constexpr std::uint32_t UPDATE = 0x0004000E;
inline constexpr std::uint32_t DLC = 0x0004008C;

inline constexpr std::string_view ORPHAN_UPDATE_TEXT =
    "An update for a game that isn't in this folder";
inline constexpr std::string_view DOWNLOAD_PLAY_TEXT =
    "A Download Play program, it plays from the Multiplayer window when a host offers its game";
inline constexpr std::string_view ORPHAN_DLC_TEXT = "DLC for a game that isn't in this folder";

struct PendingAddOn {
  app::seams::AddOnFile file;
  std::uint32_t category = 0;  // DOWNLOAD_PLAY_CHILD, UPDATE or DLC
};

enum class AddOnCheck { NotAnAddOn, Encrypted, Pending };

// Maps the CIA and parses its header and TMD only. An add-on without encrypted contents goes
// on `pending`; a file that does not parse, or holds another title, is no add-on.
[[nodiscard]] AddOnCheck check_add_on(const std::filesystem::path& path,
                                      std::vector<PendingAddOn>& pending);

// Hands the add-on to the first playable entry with the same lower title ID half (an update
// only when newer, a Download Play child replacing, DLC appended), else adds its problem
// entry; a Download Play child is listed in `skipped` first either way.
void place_add_on(const PendingAddOn& add_on, app::seams::LibraryScan& scan);

}  // namespace velmor::library
