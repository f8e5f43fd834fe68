// The file picker's answer, taken by the update and carried out for the purpose it was opened
// for; a cancelled picker or one whose worker stopped does nothing more.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qel-common/src/release.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/dispatch.hpp"
#include "velmor/src/app/game_loading.hpp"
#include "velmor/src/saves/save_import.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;
using Purpose = FileDialogPurpose;

// Carries out what a file picker was opened for once its worker has answered.
// App::poll_file_dialog looks at the channel without waiting, clears the pending picker and then
// acts: a list of files goes straight to the save import, while a single path goes through
// use_picked_path, which chooses the action by purpose. Exports report in the saves status, and a
// dump that cannot be loaded becomes a notice or a setup problem.
void export_saves_to(App& app, const stdfs::path& folder) {
  if (!app.data_dir) {
    app.ui.saves_status = UiStatus{.is_error = true, .text = std::string(NO_DATA_FOLDER)};
    return;
  }
  auto names = saves::export_saves(*app.data_dir, folder);
  if (!names) {
    app.ui.saves_status = UiStatus{.is_error = true, .text = std::move(names.error())};
    return;
  }
  const std::size_t count = names->size();
  const std::string_view plural = count == 1 ? "" : "s";
  log::logger("velmor").info("qel: exported {} save file{} to {}", count, plural, folder.string());
  app.ui.saves_status =
      UiStatus{.is_error = false,
               .text = fmt::format("Exported {} save file{} ({}) to {}", count, plural,
                                   fmt::join(*names, ", "), folder.string())};
}

// The mod is imported for the running game's title, or for PORT_TITLE_ID when no game runs.
// Without a data folder or a mods record the request ends silently.
void import_mod(App& app, const stdfs::path& source) {
  if (!app.data_dir || !app.ui.mods) return;
  app.ui.mods_status.reset();
  std::optional<std::uint64_t> title;
  if (app.session) title = app.session->title_id();
  app.ui.mods->start_import(*app.data_dir, title.value_or(qel::PORT_TITLE_ID), source);
}

// The chosen dump replaces the running game once it proved loadable.
void change_dump(App& app, const stdfs::path& path) {
  // Loading comes before end_session, so a dump that fails to load leaves the running game
  // untouched.
  auto game = load_game(path, app.data_dir);
  if (game) {
    app.end_session();
    app.ui.options_open = false;
    app.ui.settings_open = false;
    app.spawn_setup_worker(path, std::move(*game), false, true);
    return;
  }
  // While a game runs, the error is only a notice over it; replacing the setup state is kept for
  // when there is no session to return to.
  if (app.session) {
    app.ui.notice =
        fmt::format("{}\n\n{}", game.error().title, fmt::join(game.error().paragraphs, "\n"));
    return;
  }
  app.setup = SetupState::Problem{std::move(game.error())};
  app.file_hovered = false;
}

void use_picked_path(App& app, Purpose purpose, const stdfs::path& path) {
  switch (purpose) {
    case Purpose::ImportSaveFiles:
    case Purpose::ImportSaveFolder:
      // The import takes a list, so the single path is viewed as a span of one; the view lasts
      // only as long as the caller's path.
      app.import_saves_from_ui(std::span(&path, 1));
      return;
    case Purpose::ExportSaves:
      export_saves_to(app, path);
      return;
    case Purpose::ImportModArchive:
    case Purpose::ImportModFolder:
      import_mod(app, path);
      return;
    case Purpose::SetupDump:
      app.prepare_title(path, false, true);
      return;
    case Purpose::ChangeDump:
      change_dump(app, path);
      return;
    case Purpose::GamesFolder:
      app.settings.games = path;
      app.settings.save();
      app.library.start_scan(path);
      return;
    case Purpose::CameraPicture:
      app.settings.camera = settings::CameraSource::Picture;
      app.settings.camera_picture = path;
      app.apply_settings();
      return;
    case Purpose::LibraryPicture:
      app.settings.background = path;
      app.settings.save();
      return;
  }
}

// The message when no picker program could be started: what to install, and on the setup
// screen that dropping the dump on the window imports it as well.
std::string no_picker_notice(Purpose purpose) {
  std::string text =
      "No file picker could be opened: it needs the zenity program, which is not installed "
      "(on Debian or Ubuntu: sudo apt install zenity).";
  if (purpose == Purpose::SetupDump) {
    text += " You can also drop the game dump on this window.";
  }
  return text;
}

}  // namespace

void App::poll_file_dialog(std::chrono::steady_clock::time_point now) {
  if (!file_dialog) return;
  auto answer = file_dialog->answer.try_receive();
  // Empty means the worker is still waiting for the user. The other error, a closed channel, falls
  // through so that a worker that ended without answering does not leave the picker pending for
  // good.
  if (!answer && answer.error() == base::TryReceiveError::Empty) {
    ui.dialog_open = true;
    return;
  }
  // Copied out first, because the reset destroys the record that holds it. The reset in turn comes
  // before the answer is used, as spawn_file_dialog refuses a new picker while one is pending.
  const Purpose purpose = file_dialog->purpose;
  file_dialog.reset();
  ui.dialog_open = false;
  // The time the picker was open is not caught up.
  next_frame_at = now;
  if (!answer) return;
  // Checked before the value, which is empty here just as after a cancel and would end in silence.
  if (answer->no_picker) {
    ui.notice = no_picker_notice(purpose);
    return;
  }
  // Only PICK_FILES answers in this form, and only ImportSaveFiles opens that mode, so the purpose
  // need not be looked at.
  if (auto* paths = std::get_if<FileDialogAnswer::Paths>(&answer->value)) {
    if (paths->paths) import_saves_from_ui(*paths->paths);
    return;
  }
  // The list form has returned above, so the variant must hold a single path and the get cannot
  // throw.
  const auto& picked = std::get<FileDialogAnswer::Path>(answer->value).path;
  if (picked) use_picked_path(*this, purpose, *picked);
}

}  // namespace velmor::app
