// Save files imported from the menus: the running game stops first so that it cannot write over
// them, and the same dump is prepared again afterwards.
#include "velmor/src/saves/save_import.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/saves/save_files.hpp"

namespace velmor::app {

// Checks the picked files, ends the running game, copies the files and prepares the same game
// again. The checks come before the session ends, so a bad pick does not disturb play. Once the
// game has been stopped, both the failed and the successful copy lead back to prepare_title. The
// outcome goes to ui.saves_status, and to a toast as well when a game is reloaded.
void App::import_saves_from_ui(std::span<const std::filesystem::path> paths) {
  auto& log = log::logger("velmor");
  if (!data_dir) {
    ui.saves_status = UiStatus{.is_error = true, .text = "No data directory configured."};
    return;
  }
  auto files = saves::collect_import_files(*data_dir, paths);
  if (!files) {
    log.warn("qel: save import validation failed: {}", files.error());
    ui.saves_status = UiStatus{.is_error = true, .text = std::move(files.error())};
    return;
  }

  std::optional<std::filesystem::path> reload;
  // A session without a dump (the test pattern) runs no game to stop or prepare again.
  if (session && !session->path.empty()) {
    // Copied before end_session, as the path is read from the session that call ends.
    reload = session->path;
    end_session();
  }
  auto report = saves::import_saves(*data_dir, *files, *platform.clock);
  if (!report) {
    log.warn("qel: save import failed: {}", report.error());
    ui.saves_status = UiStatus{.is_error = true, .text = std::move(report.error())};
    // The game was already stopped for the copy, so a failure has to bring it back too.
    if (reload) prepare_title(*reload, false, false);
    return;
  }

  const std::size_t count = report->imported.size();
  const std::string_view plural = count == 1 ? "" : "s";
  const std::string_view backup_note = report->backup ? " (previous save backed up)" : "";
  const std::string names = fmt::format("{}", fmt::join(report->imported, ", "));
  // Made an optional string so that the log shows None or Some("...") for the backup.
  const std::optional<std::string> backup =
      report->backup ? std::optional(report->backup->string()) : std::nullopt;
  log.info("qel: imported {} save file{} ({}), backup={}", count, plural,
           base::debug(report->imported), base::debug(backup));
  if (!reload) {
    ui.saves_status = UiStatus{
        .is_error = false,
        .text = fmt::format("Imported {} save file{} ({}){}.", count, plural, names, backup_note)};
    return;
  }
  // The menu closes and the pause is lifted so that the reloaded game does not come back behind
  // them.
  ui.options_open = false;
  ui.paused = false;
  ui.saves_status = UiStatus{.is_error = false,
                             .text = fmt::format("Imported {} save file{}{} and reloaded game.",
                                                 count, plural, backup_note)};
  ui.toast = fmt::format("Imported {} save file{} ({}) \u2014 reloading!", count, plural, names);
  ui.toast_at = platform.clock->now();
  prepare_title(*reload, false, false);
}

}  // namespace velmor::app
