// A booted System becoming the running session, the end of a session, and texture packs
// reloaded into it.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/smdh.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/session_gpu.hpp"
#include "velmor/src/app/session_icon.hpp"
#include "velmor/src/app/session_layout.hpp"

namespace velmor::app {
namespace {

// Recompiled libraries of generations before 3 miss the newer improvements.
constexpr std::uint32_t CURRENT_LIBRARY_GENERATION = 3;

// Turns a booted System into the running session, ends sessions and reloads texture packs. A start
// prepares a local Session while the old one keeps its place, then swaps it in. The steps that
// work through the app's session, such as the layout, the room link and the loading of a state,
// come after the swap. The check here decides the recompile notice, and a code source that is no
// recompiled library never counts as old.
bool runs_old_library(core::System& system) {
  auto* library = dynamic_cast<core::native_code::LibraryCodeSource*>(system.code_source.get());
  return library != nullptr && library->library().generation() < CURRENT_LIBRARY_GENERATION;
}

// A System without a game image and a title without an icon file both give none, so callers need
// only one check.
std::optional<::velmor::fs::SmdhInfo> title_smdh(const core::System& system) {
  if (!system.image) return std::nullopt;
  const std::optional<base::Bytes> block = system.image->exefs_file("icon");
  if (!block) return std::nullopt;
  return ::velmor::fs::read_smdh_title(*block);
}

std::string session_name(const App& app, const std::filesystem::path& path,
                         const std::optional<::velmor::fs::SmdhInfo>& smdh) {
  const auto& entries = app.library.entries;
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&path](const seams::LibraryEntry& e) { return e.path == path; });
  if (entry != entries.end()) return entry->title;
  return title_display_name(path, smdh ? std::optional(smdh->title) : std::nullopt);
}

}  // namespace

void App::start_session(const std::filesystem::path& path, std::unique_ptr<core::System> system,
                        std::optional<seams::InputReplay> replay,
                        std::optional<std::filesystem::path> record_path, std::uint64_t clock_ms) {
  auto& log = log::logger("velmor");
  // The library, the SMDH and the name are read first, because the System moves into the Session
  // below and this pointer is null afterwards.
  const bool old_library = runs_old_library(*system);
  const std::optional<::velmor::fs::SmdhInfo> smdh = title_smdh(*system);
  std::string name = session_name(*this, path, smdh);
  Session fresh(std::move(system), path, name,
                SessionStart{.now = platform.clock->now(),
                             .wall_now = platform.clock->system_now(),
                             .list_stage_archives = session_services.list_stage_archives});
  show_session_icon(*this, session_icon(*this, fresh, smdh));
  start_session_interpolation(*fresh.system, settings, fresh.is_port_title);

  // Read after the icon and GPU steps, so the time they take does not count towards the first
  // frame.
  const auto now = platform.clock->now();
  game_frame_seen = fresh.system->frames;
  game_frame_at = now;
  in_between_made = false;
  next_limit_at = now;

  fresh.replay = std::move(replay);
  if (record_path) {
    auto recorder = session_services.create_recorder(*record_path, clock_ms);
    // A failure costs only the recording, and the session still starts.
    if (recorder) {
      log.info("recording the inputs to {}", record_path->string());
      fresh.recorder.reset();
      fresh.recorder = std::move(*recorder);
    } else {
      log.warn("could not record to {}, {}", record_path->string(), recorder.error());
    }
  }
  if (old_library) {
    ui.notice = fmt::format(
        "{} was recompiled by an older version of Velmor. Recompile it again from the library to "
        "get the newest improvements.",
        name);
  }

  // Everything of the new session is ready: the old one goes in full before it takes its place.
  session.reset();
  // The new Session has been moved out of here, so every later step has to go through the member
  // session.
  session.emplace(std::move(fresh));

  ui.mods_need_reset = false;
  refresh_mods();
  refresh_session_gpu_options(*session->system, settings);
  present_effective_layout(*this);
  // The remembered camera belongs to the old System, so it is forgotten before the camera is
  // applied to the new one.
  applied_camera.reset();
  apply_camera();
  link_room();

  ui.paused = false;
  held_input.clear();
  suspended = false;
  next_frame_at = platform.clock->now();

  // This comes last because loading a state needs the new session in place. A value that does not
  // parse leaves the chosen slot as it was.
  if (const auto value = platform.environment->get("VELMOR_LOAD_SLOT")) {
    if (const auto slot = parse_load_slot(*value)) {
      ui.state_slot = *slot;
      load_state_slot();
    }
  }
}

// Works without a session, window, room or audio output too, and leaves the suspended flag as it
// is.
void App::end_session() {
  session.reset();
  if (platform::sdl::Window* shown = window()) shown->remove_icon();
  // An empty name tells the room that this member runs no game now.
  if (room) room->send_text({});
  if (audio) audio->clear();
  ui.paused = false;
  ui.settings_open = false;
  set_pointer_mode(2);
  held_input.clear();
}

void App::reload_texture_packs() {
  if (!session) return;
  ui.texture_count = session->system->set_texture_packs(settings.texture_packs);
  log::logger("velmor").info("mods: live-reloaded texture packs ({} textures active)",
                             ui.texture_count);
}

}  // namespace velmor::app
