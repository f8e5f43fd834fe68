// Telling add-on CIAs apart and matching them to their games.
#include "velmor/src/library/add_ons.hpp"

#include <algorithm>
#include <string>

#include "velmor-fs/src/cia.hpp"
#include "velmor-fs/src/rom_image.hpp"
#include "velmor/src/library/library_entry.hpp"

namespace velmor::library {

// Add-ons are handled in two steps, because a game may be found after its add-on. check_add_on
// sorts out a file by the upper half of its title ID and queues it in `pending`; place_add_on
// later looks for the game by the lower half, so it needs the entries of the folder's games to be
// complete. What the first step does not queue is left to its caller, by the returned value.
AddOnCheck check_add_on(const std::filesystem::path& path, std::vector<PendingAddOn>& pending) {
  auto mapped = fs::map_file(path);
  if (!mapped) return AddOnCheck::NotAnAddOn;
  auto cia = fs::Cia::parse((*mapped)->bytes());
  if (!cia) return AddOnCheck::NotAnAddOn;
  const auto category = static_cast<std::uint32_t>(cia->title_id >> 32);
  if (category != DOWNLOAD_PLAY_CHILD && category != UPDATE && category != DLC) {
    return AddOnCheck::NotAnAddOn;
  }
  // Contents the CIA does not hold are ignored, whatever their encryption flag says.
  const bool encrypted =
      std::any_of(cia->contents.begin(), cia->contents.end(),
                  [](const fs::ContentChunk& c) { return c.present && c.encrypted(); });
  if (encrypted) return AddOnCheck::Encrypted;
  pending.push_back({{path, cia->title_id, cia->title_version}, category});
  return AddOnCheck::Pending;
}

void place_add_on(const PendingAddOn& add_on, app::seams::LibraryScan& scan) {
  if (add_on.category == DOWNLOAD_PLAY_CHILD) {
    scan.skipped.push_back(
        {add_on.file.path.string(), std::string(DOWNLOAD_PLAY_TEXT), add_on.file.title_id});
  }
  // The halves split so that 0x0004000E00123400 finds the game 0x0004000000123400. Entries with a
  // problem are passed over, as they carry no title ID read from a file.
  const auto low = static_cast<std::uint32_t>(add_on.file.title_id);
  const auto game = std::find_if(scan.entries.begin(), scan.entries.end(), [low](const auto& e) {
    return !e.problem && static_cast<std::uint32_t>(e.title_id) == low;
  });
  if (game == scan.entries.end()) {
    const std::string_view text = add_on.category == UPDATE ? ORPHAN_UPDATE_TEXT
                                  : add_on.category == DLC  ? ORPHAN_DLC_TEXT
                                                            : DOWNLOAD_PLAY_TEXT;
    // The append may invalidate `game`, which is not used after it.
    scan.entries.push_back(problem_entry(add_on.file.path, std::string(text)));
    return;
  }
  switch (add_on.category) {
    case UPDATE:
      // Equal versions keep the first one found.
      if (!game->update || game->update->version < add_on.file.version) game->update = add_on.file;
      break;
    case DOWNLOAD_PLAY_CHILD:
      game->download_play = add_on.file;
      break;
    default:
      game->dlc.push_back(add_on.file);
      break;
  }
}

}  // namespace velmor::library
