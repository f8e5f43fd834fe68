// Turning the neighbours' results into messages for the user, once per update: mod events,
// ended recompiles, the room's loss and Download Play's outcomes, and the presence activity.
#include "velmor/src/app/poll_results.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "castforge/abi/src/checked_open.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/native_code/native_code.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/dlp_game.hpp"

namespace velmor::app {
namespace {

// The logger is looked up on the first call; later calls reuse the reference kept in the static.
log::Logger& results_log() {
  static auto& log = log::logger("velmor");
  return log;
}

// A mod can carry several kinds of content. Textures are reloaded at once, but if RomFS or code
// came along, the text asks for a reset and leaves out the live note, since part of the mod isn't
// in effect yet.
void apply_installed(App& app, const seams::ModEvent& event) {
  app.ui.mods->clear_current_install();
  // The flag is only raised here, so a texture-only install that follows leaves an earlier need
  // for a reset standing.
  if (event.has_romfs || event.has_code) app.ui.mods_need_reset = true;
  if (event.has_textures) app.reload_texture_packs();
  std::string text = fmt::format("Installed '{}' ({} files).", event.text, event.files);
  if (event.has_romfs || event.has_code) {
    text += MOD_NEEDS_RESET;
  } else if (event.has_textures) {
    text += MOD_APPLIED_LIVE;
  }
  app.ui.mods_status = UiStatus{.is_error = false, .text = std::move(text)};
  app.ui.toast = fmt::format("Mod installed: {}", event.text);
  app.ui.toast_at = app.platform.clock->now();
  app.refresh_mods();
}

// What a finished job leaves for its report, held apart from recompile_jobs so that reporting
// doesn't touch that list.
struct EndedJob {
  std::string name;
  std::uint64_t title_id = 0;
  seams::RecompileOutcome outcome;
};

void report_recompiled(App& app, const EndedJob& job) {
  // Each entry is looked up again, not just the job's title, so an entry whose library has gone
  // loses its mark too.
  for (seams::LibraryEntry& entry : app.library.entries) {
    entry.installed = core::native_code::installed_library_path(entry.title_id).has_value();
  }
  // Only the running title has code to switch. For another title the refreshed marks are the whole
  // result, without a notice.
  if (!app.session || app.session->title_id() != job.title_id) return;
  const auto library = core::native_code::installed_library_path(job.title_id);
  if (!library) return;
  // The library is the one the recompile installed: its digest file is checked as at a boot.
  auto switched = app.session->system->switch_rurodiriro_library(
      *library, castforge::abi::LibraryCheck::Sha256File);
  if (switched) {
    app.ui.notice = fmt::format("{} is recompiled, and it runs on the new code now.", job.name);
    return;
  }
  results_log().warn("could not switch {} to its new code, {}", job.name, switched.error());
  app.ui.notice = fmt::format(
      "{} is recompiled. Reset it from the menu, Esc, to run it on the new code.", job.name);
}

// The game arrived: stored and booted, or why not.
void start_received_game(App& app, seams::DlpGameArrived arrived) {
  // The path is emptied before anything can fail, so it serves one arrival at most.
  const std::optional<std::filesystem::path> pending =
      std::exchange(app.dlp_pending_path, std::nullopt);
  // This error stands when the host sent no bytes and no library copy is pending. If both are
  // there, the bytes win.
  base::Result<std::filesystem::path, std::string> file =
      std::unexpected(std::string("the game to download went missing"));
  if (arrived.cia) {
    file = store_dlp_game(app.data_dir, app.dlp_joined_title, *arrived.cia);
  } else if (pending) {
    file = *pending;
  }
  std::string reason;
  if (file) {
    // The host's details have to be in place before boot_path runs. The reset below takes them
    // back after a failed boot, so they can't reach a later one.
    app.dlp_booted = arrived.host_details;
    auto booted = app.boot_path(*file);
    if (booted) return;
    reason = std::move(booted.error());
  } else {
    reason = std::move(file.error());
  }
  app.dlp_booted.reset();
  app.ui.notice = fmt::format("Download Play could not start the game, {}.", reason);
}

}  // namespace

// Events apply in the order the manager hands them out, and each status replaces the one before,
// so the last one of an update is what the user sees.
void App::poll_mods() {
  if (!ui.mods) return;
  for (const seams::ModEvent& event : ui.mods->poll()) {
    switch (event.kind) {
      case seams::ModEvent::Kind::installed:
        apply_installed(*this, event);
        break;
      case seams::ModEvent::Kind::catalog_updated:
        break;
      case seams::ModEvent::Kind::catalog_failed:
        ui.mods_status = UiStatus{.is_error = true,
                                  .text = fmt::format("GameBanana catalog failed: {}", event.text)};
        break;
      case seams::ModEvent::Kind::status:
        ui.mods_status = UiStatus{.is_error = false, .text = event.text};
        break;
      case seams::ModEvent::Kind::error:
        ui.mods_status = UiStatus{.is_error = true, .text = event.text};
        break;
    }
  }
}

// Works in two passes: the first marks and collects the jobs that have ended, the second reports
// them. Jobs stay in the list, and the reported flag keeps an end from being told twice.
void App::poll_recompile_jobs() {
  std::vector<EndedJob> ended;
  for (const std::unique_ptr<seams::RecompileJob>& job : recompile_jobs) {
    if (job->reported) continue;
    seams::RecompileOutcome outcome = job->outcome();
    if (outcome.kind == seams::RecompileOutcome::Kind::running) continue;
    job->reported = true;
    ended.push_back({job->name, job->id(), std::move(outcome)});
  }
  for (const EndedJob& job : ended) {
    // A cancel is told from a failure by its text alone: exactly "cancelled" gives no notice, any
    // other text is shown as the reason.
    if (job.outcome.kind == seams::RecompileOutcome::Kind::done) {
      report_recompiled(*this, job);
    } else if (job.outcome.text != "cancelled") {
      ui.notice = fmt::format("Recompiling {} failed, {}", job.name, job.outcome.text);
    }
  }
}

// The loss of the room is handled first, so the step after it finds no room and returns before a
// guest is made or polled.
void App::poll_room() {
  if (room && !room->connected()) {
    leave_room();
    ui.notice = std::string(ROOM_LOST);
  }
  // A guest is kept only while there is a room and no running session. After a received game
  // boots, the next update drops it here.
  if (!room || session) {
    dlp_guest.reset();
    return;
  }
  if (!dlp_guest) {
    dlp_guest = room_services.make_dlp_guest(room->link());
    if (!dlp_guest) return;
  }
  dlp_guest->poll();
  const std::optional<seams::DlpOutcome>& outcome = dlp_guest->outcome();
  // A stage is mere progress and stays in the guest. Only an end is taken out, so the next update
  // doesn't handle it again.
  if (!outcome || std::holds_alternative<seams::DlpStage>(*outcome)) return;
  seams::DlpOutcome taken = std::move(*dlp_guest->take_outcome());
  if (auto* stopped = std::get_if<seams::DlpStopped>(&taken)) {
    // Without this, a later arrival without bytes could boot the file meant for the stopped
    // download.
    dlp_pending_path.reset();
    ui.notice = fmt::format("Download Play stopped, {}.", stopped->reason);
    return;
  }
  start_received_game(*this, std::move(std::get<seams::DlpGameArrived>(taken)));
}

std::optional<seams::Activity> presence_activity(const App& app) {
  if (!app.session || !app.settings.discord_presence) return std::nullopt;
  const Session& session = *app.session;
  const bool in_room = app.room != nullptr;
  if (session.is_port_title && app.presence_activity_text) {
    const AimGameState& aim = session.aim;
    // The menu counts as open while the app is suspended, too, and a nonzero screen_recent becomes
    // a plain flag.
    return app.presence_activity_text(
        {.layout_kind = aim.layout_kind,
         .screen_flag = aim.screen_recent != 0,
         .mode_age = aim.mode_age,
         .game_mode = aim.game_mode,
         .stage_kind = aim.stage_kind,
         .stage_chapter = aim.stage_chapter,
         .menu_open = app.ui.paused || app.ui.options_open || app.ui.settings_open || app.suspended,
         .in_room = in_room,
         .start = session.started_unix});
  }
  return seams::Activity{
      .details =
          session.name.empty() ? std::string("In Game") : fmt::format("Playing {}", session.name),
      .state = in_room ? std::optional<std::string>("Online Room") : std::nullopt,
      .start = session.started_unix};
}

void App::update_presence() {
  // An empty activity is passed on as well; that is how the presence is withdrawn when the session
  // ends or the setting goes off.
  if (rich_presence) rich_presence->set_activity(presence_activity(*this));
}

}  // namespace velmor::app
