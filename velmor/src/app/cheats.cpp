// The running title's cheats and enhancements as the cheats window changes them. The session's
// list changes first and the file or the settings follow, so a failed save leaves the list
// changed and says so.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/folder_opener.hpp"
#include "velmor/src/app/helpers.hpp"

namespace velmor::app {

using core::cheats::Cheat;
using core::cheats::CheatList;

// Edits the cheat list of the running session and then stores the result in one of two places:
// enhancements go to the settings, the other cheats to a text file per title. cheats_path decides
// whether there is a file at all; without a session, a data folder or a title ID it gives nothing,
// and saving, reloading and opening the folder then do nothing. Failures to save the file or to
// make the folder end up in ui.notice.
std::optional<std::filesystem::path> App::cheats_path() const {
  if (!session || !data_dir) return std::nullopt;
  const std::optional<std::uint64_t> title_id = session->title_id();
  if (!title_id) return std::nullopt;
  return core::cheats::cheats_file_path(*data_dir, *title_id);
}

void App::save_cheats() {
  const std::optional<std::filesystem::path> path = cheats_path();
  if (!path) return;
  if (auto saved = CheatList::save(*path, session->system->cheats); !saved) {
    ui.notice = fmt::format("The cheats can't be saved: {}", saved.error());
  }
}

void App::set_cheat_enabled(std::size_t index, bool enabled) {
  if (!session) return;
  std::vector<Cheat>& cheats = session->system->cheats.cheats;
  if (index >= cheats.size()) return;
  Cheat& cheat = cheats[index];
  cheat.enabled = enabled;
  log::logger("velmor").info("{} {} {}", cheat.enhancement ? "enhancement" : "cheat", cheat.name,
                             enabled ? "on" : "off");
  if (cheat.enhancement) {
    // A session without a title ID can still switch an enhancement; the choice is kept under ID 0.
    settings.set_enhancement(session->title_id().value_or(0), cheat.name, enabled);
    settings.save();
  } else {
    save_cheats();
  }
}

void App::add_cheat(std::string_view name, std::string_view code) {
  std::vector<std::string> lines = nonblank_lines(code);
  // Checked before the session is, so the notice appears even when nothing can be added. The lines
  // are reported, not removed: the cheat below still receives them.
  if (!std::ranges::all_of(lines, [](const std::string& line) {
        return core::cheats::parse_cheat_line(line).has_value();
      })) {
    ui.notice = "Some of those lines aren't codes like 00000000 00000000, the cheat skips them.";
  }
  if (!session) return;
  std::vector<Cheat>& cheats = session->system->cheats.cheats;
  const std::string_view trimmed = base::trim_whitespace(name);
  // The number counts the whole list, enhancements included: after A, wide_hud and B the next
  // unnamed cheat is Cheat 4.
  std::string cheat_name =
      trimmed.empty() ? fmt::format("Cheat {}", cheats.size() + 1) : std::string(trimmed);
  Cheat cheat = Cheat::create(std::move(cheat_name), std::move(lines), {});
  cheat.enabled = true;
  cheats.push_back(std::move(cheat));
  save_cheats();
}

void App::reload_cheats() {
  const std::optional<std::filesystem::path> path = cheats_path();
  if (!path || !session) return;
  std::vector<Cheat> kept = std::move(session->system->cheats.cheats);
  // The file holds no enhancements, so they are carried over from the old list and put after the
  // loaded cheats; without this a reload would lose them.
  std::erase_if(kept, [](const Cheat& cheat) { return !cheat.enhancement; });
  CheatList loaded = CheatList::load(*path);
  std::ranges::move(kept, std::back_inserter(loaded.cheats));
  session->system->cheats = std::move(loaded);
}

void App::open_cheats_folder() {
  const std::optional<std::filesystem::path> path = cheats_path();
  if (!path) return;
  const std::optional<std::filesystem::path> folder = parent_folder(*path);
  if (!folder) return;
  std::error_code made;
  // A folder that is already there is no error, so this also works on later calls.
  std::filesystem::create_directories(*folder, made);
  if (made) {
    ui.notice = fmt::format("The cheats folder can't be made: {}", made.message());
    return;
  }
  open_in_explorer(*platform.processes, *folder);
}

}  // namespace velmor::app
