// The dispatcher of the menus' actions: one handler per variant, each short, none waiting for
// a worker. The action is moved in and dropped when its handler returns.
#include "velmor/src/app/dispatch.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include "velmor-core/src/services/keyboard/keyboard.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"

namespace velmor::app {
namespace {

using Purpose = FileDialogPurpose;

// Carries out a menu action by handing it to the part of the application that owns the work.
// App::dispatch_action visits the variant with this object, which holds just a reference to the
// App, and the overload for the action's type runs. The handlers pass on the action's fields, open
// the file picker with a purpose, or change the screens' state in app.ui directly. Several first
// check that a session, a data folder or a guest exists, and do nothing or report a status when it
// does not.
struct Dispatcher {
  App& app;

  // The notice is written on failure alone, so a boot that works does not clear one through this
  // handler.
  void operator()(action::BootPath&& a) const {
    if (auto booted = app.boot_path(a.path); !booted) app.ui.notice = std::move(booted.error());
  }
  // The last argument says whether a download may be part of the job: false here, true in the next
  // handler.
  void operator()(action::Recompile&& a) const { app.start_recompile(app, a.index, false); }
  void operator()(action::RecompileWithDownload&& a) const {
    app.start_recompile(app, a.index, true);
  }
  void operator()(action::OpenModsFolderFor&& a) const { app.open_mods_folder_for(a.title_id); }
  void operator()(action::CancelRecompile&& a) const { cancel_recompile(app, a.job_id); }
  void operator()(action::ChooseGamesFolder&& /*a*/) const {
    app.open_file_picker(Purpose::GamesFolder);
  }
  void operator()(action::ChooseLibraryPicture&& /*a*/) const {
    app.open_file_picker(Purpose::LibraryPicture);
  }
  void operator()(action::ChooseCameraPicture&& /*a*/) const {
    app.open_file_picker(Purpose::CameraPicture);
  }
  void operator()(action::SaveState&& /*a*/) const { app.save_state_slot(); }
  void operator()(action::LoadState&& /*a*/) const { app.load_state_slot(); }
  void operator()(action::OpenRoom&& /*a*/) const { app.open_room(); }
  // The action carries no address; the one in the settings at this moment is used.
  void operator()(action::JoinRoom&& /*a*/) const { app.join_room(app.settings.room_address); }
  void operator()(action::LeaveRoom&& /*a*/) const { app.leave_room(); }
  void operator()(action::JoinDownloadPlay&& a) const { app.join_download_play(a.index); }
  void operator()(action::LeaveDownloadPlay&& /*a*/) const {
    // The path is forgotten even when no guest exists, so a pending one cannot outlast the wish to
    // leave.
    if (app.dlp_guest) app.dlp_guest->leave();
    app.dlp_pending_path.reset();
  }
  void operator()(action::RescanLibrary&& /*a*/) const {
    // Without a games folder in the settings there is nothing to scan, and the request is dropped
    // in silence.
    if (app.settings.games) app.library.start_scan(*app.settings.games);
  }
  void operator()(action::Resume&& /*a*/) const {
    app.ui.paused = false;
    // Input recorded as held before the menu closed would otherwise still count as held once the
    // game runs on.
    app.held_input.clear();
  }
  void operator()(action::ResetGame&& /*a*/) const { app.reset_game(); }
  void operator()(action::LeaveGame&& /*a*/) const { app.leave_game(); }
  void operator()(action::ToggleFullscreen&& /*a*/) const { app.toggle_fullscreen(); }
  void operator()(action::ChooseRom&& /*a*/) const { app.open_file_picker(Purpose::SetupDump); }
  void operator()(action::ChangeRom&& /*a*/) const { app.open_file_picker(Purpose::ChangeDump); }
  void operator()(action::RebuildCache&& /*a*/) const { app.rebuild_cache(); }
  void operator()(action::ChooseSaveFiles&& /*a*/) const {
    app.open_file_picker(Purpose::ImportSaveFiles);
  }
  void operator()(action::ChooseSaveFolder&& /*a*/) const {
    app.open_file_picker(Purpose::ImportSaveFolder);
  }
  void operator()(action::ChooseExportFolder&& /*a*/) const {
    // Checked before the picker opens, so that the user is not asked for a target when there is no
    // data to export from.
    if (!app.data_dir) {
      app.ui.saves_status = UiStatus{.is_error = true, .text = std::string(NO_DATA_FOLDER)};
      return;
    }
    app.open_file_picker(Purpose::ExportSaves);
  }
  void operator()(action::OpenSaveFolder&& /*a*/) const { open_save_folder(app); }
  void operator()(action::SetPortable&& a) const { set_portable(app, a.portable); }
  void operator()(action::OpenDataFolder&& /*a*/) const { open_data_folder(app); }
  void operator()(action::MeasureStorage&& /*a*/) const { app.spawn_storage_size_scan(); }
  void operator()(action::SwitchStorage&& a) const {
    switch_storage(app, a.copy_files, a.remove_old);
  }
  void operator()(action::CleanLeftovers&& /*a*/) const { clean_leftovers(app); }
  void operator()(action::CheckForUpdates&& /*a*/) const { check_for_updates(app); }
  void operator()(action::InstallUpdate&& /*a*/) const { install_update(app); }
  void operator()(action::RelaunchAfterUpdate&& /*a*/) const { relaunch_after_update(app); }
  void operator()(action::CalibrateGyro&& /*a*/) const {
    // The toast appears with or without a reader. Its time comes from the platform's clock, which
    // lets a test set it.
    if (app.gyro) app.gyro->request_calibration();
    app.ui.toast = std::string(GYRO_CALIBRATED);
    app.ui.toast_at = app.platform.clock->now();
  }
  void operator()(action::CopyReport&& /*a*/) const { copy_report(app); }
  // This just raises a flag, so actions dispatched after it still run.
  void operator()(action::Quit&& /*a*/) const { app.exit_requested_flag = true; }
  void operator()(action::ApplySettings&& /*a*/) const { app.apply_settings(); }
  void operator()(action::KeyboardAnswer&& a) const {
    // The answer goes to the session's system, so without a session it is dropped.
    if (!app.session) return;
    // The keyboard counts buttons in 32 bits; a larger index saturates, and any index past the
    // request's buttons is its last one.
    const auto button = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(a.button, std::numeric_limits<std::uint32_t>::max()));
    (void)core::services::Keyboard::answer(*app.session->system, a.text, button);
  }
  void operator()(action::SetCheatEnabled&& a) const {
    app.set_cheat_enabled(static_cast<std::size_t>(a.index), a.enabled);
  }
  void operator()(action::AddCheat&& a) const { app.add_cheat(a.name, a.code); }
  void operator()(action::ReloadCheats&& /*a*/) const { app.reload_cheats(); }
  void operator()(action::OpenCheatsFolder&& /*a*/) const { app.open_cheats_folder(); }
  void operator()(action::ChooseModArchive&& /*a*/) const {
    app.open_file_picker(Purpose::ImportModArchive);
  }
  void operator()(action::ChooseModFolder&& /*a*/) const {
    app.open_file_picker(Purpose::ImportModFolder);
  }
  // The link is moved out of the action, which is dropped when the handler returns.
  void operator()(action::FetchModLink&& a) const { app.fetch_mod_link(std::move(a.link)); }
  void operator()(action::InstallCatalogMod&& a) const { app.install_catalog_mod(a.index); }
  void operator()(action::CloseModDetails&& /*a*/) const { app.close_mod_details(); }
  void operator()(action::LoadCatalogPage&& /*a*/) const { app.load_catalog_page(); }
  void operator()(action::OpenModsFolder&& /*a*/) const { app.open_mods_folder(); }
  void operator()(action::OpenModFolder&& a) const { app.open_mod_folder(a.id); }
  void operator()(action::SetModEnabled&& a) const { app.set_mod_enabled(a.id, a.enabled); }
  void operator()(action::MoveMod&& a) const { app.move_mod(a.id, a.position); }
  void operator()(action::RemoveMod&& a) const { app.remove_mod(a.id); }
  void operator()(action::MoveLooseMods&& /*a*/) const { app.move_loose_mods(); }
  void operator()(action::OpenModsPage&& /*a*/) const { open_mods_page(app); }
};

}  // namespace

void App::dispatch_action(UiAction action) {
  // Moving the variant gives the handlers the rvalue they ask for. The visit must accept each
  // alternative, so a new action without an overload here does not compile.
  std::visit(Dispatcher{*this}, std::move(action));
}

void cancel_recompile(App& app, std::uint64_t job_id) {
  // The loop goes on after a match because several jobs may carry one id: with jobs 7, 8 and 7,
  // cancelling 7 reaches the first and the third.
  for (const std::unique_ptr<seams::RecompileJob>& job : app.recompile_jobs) {
    if (job->id() == job_id) job->cancel();
  }
}

void open_mods_page(App& app) {
  app.refresh_mods();
  // The direction compares the page being left with the mods page, 4, so it must be worked out
  // before menu_page changes. Coming from page 5 gives -1, from page 2 gives 1, and from page 4
  // itself also 1.
  app.ui.menu_slide = app.ui.menu_page > MODS_PAGE ? -1.0F : 1.0F;
  app.ui.menu_page = MODS_PAGE;
  app.ui.menu_fade = 0.0F;
  // A rebinding still waiting for a key or a button is given up, so that it does not carry over to
  // the new page.
  app.ui.key_rebind.reset();
  app.ui.pad_rebind.reset();
}

}  // namespace velmor::app
