// Booting a dump into the running session, restarting it and leaving it.
#include "velmor/src/app/title_boot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include "velmor-aot/src/runtime/text_hash.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/native_code/native_code.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-memory/core_switches.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/boot_options.hpp"

namespace velmor::app {
namespace {

// The static reference looks the logger up on the first call and reuses it afterwards.
log::Logger& boot_log() {
  static auto& log = log::logger("velmor");
  return log;
}

// The old session goes in full before a new System is made, so two never exist at once.
void drop_running_session(App& app) {
  app.session.reset();
  if (app.audio) app.audio->clear();
  app.dlp_guest.reset();
}

// The boot options of the app, with the Download Play host details a received game came with.
core::SystemConfig boot_config(App& app) {
  core::SystemConfig config = system_config(app);
  // The exchange empties the app's copy, so the details serve one boot and a later boot or reset
  // starts without them.
  config.apt_bytes = std::exchange(app.dlp_booted, std::nullopt);
  return config;
}

// The add-ons of the library's first entry for this dump.
void add_library_content(const App& app, const std::filesystem::path& path,
                         core::SystemConfig& config) {
  const auto& entries = app.library.entries;
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&path](const seams::LibraryEntry& e) { return e.path == path; });
  // A dump that is not in the library boots without add-ons.
  if (entry == entries.end()) return;
  for (const seams::AddOnFile& dlc : entry->dlc) config.dlc_paths.push_back(dlc.path);
  if (entry->update) config.update_path = entry->update->path;
  if (entry->download_play) config.dlp_child_path = entry->download_play->path;
}

std::string could_not_open(const std::filesystem::path& path, const std::string& error) {
  return fmt::format("could not open {}, {}", path.string(), error);
}

// The profiler of a fresh session starts over with --profile.
void restart_profile(App& app) {
  // Reaches the System through the session, so it has to run after start_session.
  if (!app.args.profile || !app.session) return;
  core::System& system = *app.session->system;
  system.samples.reset();
  system.samples.emplace();
}

}  // namespace

std::string one_line(const qel::RomProblem& problem) {
  std::string text;
  for (const std::string& paragraph : problem.paragraphs) {
    // Compares addresses and not text, so a later paragraph that equals the first still gets its
    // space. An empty paragraph keeps its separator too: "one", "", "two" become "one  two" with
    // two spaces.
    if (&paragraph != &problem.paragraphs.front()) text += ' ';
    text += paragraph;
  }
  return fmt::format("{}: {}", problem.title, text);
}

std::uint64_t code_identity_hash(std::span<const std::uint8_t> code, std::uint32_t code_size) {
  return aot::runtime::text_hash(code, code_size);
}

std::optional<IdentifiedCode> identify_code(LoadedGame& game,
                                            const std::optional<std::filesystem::path>& data_dir) {
  const std::uint32_t code_size = game.game.exheader.text.size;
  if (!game.code.empty()) {
    // The bytes move out of the game first and are hashed at their new place, so game.code must
    // not be relied on after this call.
    IdentifiedCode identified{
        .code = {.bytes = std::move(game.code), .mod_changed = game.mod_changed}};
    identified.hash = code_identity_hash(identified.code.bytes, code_size);
    return identified;
  }
  // Hooks go only onto code whose bytes were hashed, never onto code taken on trust.
  auto built = core::mods::patched_code_binary(game.game, data_dir);
  if (!built) {
    boot_log().warn("qel: could not read the game's code, {}: no native overrides or hints",
                    built.error().message());
    return std::nullopt;
  }
  // Hashed before the return statement moves the bytes out of built.
  const std::uint64_t hash = code_identity_hash(built->bytes, code_size);
  return IdentifiedCode{.code = std::move(*built), .hash = hash};
}

NativeBootChoice native_boot_choice(const seams::PortRelease& release, std::uint64_t title_id,
                                    std::optional<std::uint64_t> code_hash, bool lockstep) {
  NativeBootChoice choice;
  if (!code_hash) return choice;
  // Lockstep is asked before the release, so the warning also goes out for a title the release has
  // no overrides for.
  if (lockstep) {
    warn_lockstep_skips_port_overrides();
  } else if (release.is_release(title_id, *code_hash)) {
    for (const aot::runtime::NativeOverride& o : release.overrides) {
      choice.overrides.push_back({.guest_address = o.address, .host_hook = o.hook});
    }
  }
  // Stands outside the branches above, so hints are fetched under lockstep and for code other than
  // the release's. A release may come without a hints function.
  if (release.hints) choice.hints = release.hints(title_id, *code_hash);
  return choice;
}

bool uses_compiled_image(const CommandLine& args, bool rurodiriro_setting) {
  // The setting and the argument share a name but pull in opposite directions: the setting turns
  // compiled code on, the argument turns it off.
  return !args.interpreter && rurodiriro_setting && !args.rurodiriro;
}

bool uses_compiled_image_for(const App& app, std::uint64_t title_id) {
  return uses_compiled_image(app.args, app.settings.rurodiriro) &&
         !core::native_code::installed_library_path(title_id);
}

base::Result<std::optional<aot::runtime::AotRuntime>, std::string> port_compiled_image(
    const App& app, const LoadedGame& game) {
  const std::uint64_t title_id = game.game.header.program_id;
  if (!uses_compiled_image_for(app, title_id)) return std::nullopt;
  const std::filesystem::path cache = aot_cache_path(app.data_dir, title_id, game.code_hash);
  // Without a usable cached image the path falls through to a compile that writes the same cache
  // path, so the next boot with this title and hash can load it.
  if (auto cached = load_aot_cache(cache, title_id, game.code_hash, app.port_release)) {
    return std::move(*cached);
  }
  auto compiled =
      compile_and_cache_aot(game.game, game.code, game.code_hash, cache, nullptr, app.port_release);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return std::move(*compiled);
}

base::Status<std::string> App::boot_path(const std::filesystem::path& path) {
  // The dump is loaded and its image made ready while the old session still runs, so a failure in
  // either leaves session and setup as they were. The image also has to come before boot_title,
  // which moves the code bytes out of the game.
  if (port_mode) {
    auto game = load_game(path, data_dir);
    if (!game) return std::unexpected(one_line(game.error()));
    auto image = port_compiled_image(*this, *game);
    if (!image) return std::unexpected(std::move(image.error()));
    setup = SetupState::Done{};  // a running setup worker is dropped
    return boot_title(path, std::move(*game), std::move(*image));
  }

  // Here the old session goes before the dump is opened, so a dump that fails to open still ends
  // it.
  drop_running_session(*this);
  core::SystemConfig config = boot_config(*this);
  add_library_content(*this, path, config);
  auto capture = input_capture_options(config);
  if (!capture) return std::unexpected(std::move(capture.error()));
  // Times the opening alone and hands the duration to the boot, since it happens before the System
  // exists.
  const auto opening = std::chrono::steady_clock::now();
  auto image = ::velmor::fs::GameImage::open(path);
  if (!image) return std::unexpected(could_not_open(path, image.error().message()));
  const auto opened = std::chrono::steady_clock::now() - opening;
  if (before_system_boot) before_system_boot(*this);
  auto system = core::System::boot(std::move(*image), std::nullopt, std::move(config),
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(opened));
  if (!system) return std::unexpected(could_not_open(path, system.error().message()));
  start_session(path, std::move(*system), std::move(capture->replay),
                std::move(capture->record_path), capture->clock_ms);
  return {};
}

base::Status<std::string> App::boot_title(const std::filesystem::path& path, LoadedGame game,
                                          std::optional<aot::runtime::AotRuntime> image) {
  // Started before the old session is dropped, so the logged time covers the teardown and the
  // hashing. Loading the dump and compiling its image are already done by then and not counted.
  const auto started = platform.clock->now();
  drop_running_session(*this);
  std::optional<IdentifiedCode> code = identify_code(game, data_dir);
  // Copied now because game.game is moved into the boot below.
  const std::uint64_t title_id = game.game.header.program_id;

  core::SystemConfig config = boot_config(*this);
  config.laid_mods = game.mod_layers;
  // Looser than uses_compiled_image: a recompiled library on the command line does not stop the
  // overrides and hints.
  if (!args.interpreter && settings.rurodiriro) {
    NativeBootChoice native =
        native_boot_choice(port_release, title_id, code ? std::optional(code->hash) : std::nullopt,
                           memory::verify_lockstep() != 0);
    config.native_overrides = std::move(native.overrides);
    config.function_addresses = std::move(native.hints);
  }
  // Has to read the config before the boot takes it by move.
  auto capture = input_capture_options(config);
  if (!capture) return std::unexpected(std::move(capture.error()));

  if (before_system_boot) before_system_boot(*this);
  // Stays empty when the code could not be read, and the boot then gets no code from here. The
  // hash was used above, before the bytes move out.
  std::optional<core::mods::PatchedCode> boot_code;
  if (code) boot_code = std::move(code->code);
  auto system = core::System::boot(std::move(game.game), std::move(boot_code), std::move(config));
  if (!system) return std::unexpected(could_not_open(path, system.error().message()));
  // The compiled image is attached before the session starts. Without one, the code source the
  // boot chose stays in place.
  if (image) {
    (*system)->set_aot(std::make_unique<core::native_code::AotCodeSource>(std::move(*image)));
  }
  start_session(path, std::move(*system), std::move(capture->replay),
                std::move(capture->record_path), capture->clock_ms);
  restart_profile(*this);
  const std::chrono::duration<double, std::milli> took = platform.clock->now() - started;
  boot_log().info("qel: booted {} in {:.0f}ms", path.string(), took.count());
  return {};
}

// Loads the dump on the spot so that a bad one shows its problem without a worker being started.
// It does not end a running session, which is left to its callers.
void App::prepare_title(const std::filesystem::path& path, bool rebuild, bool first_boot) {
  auto game = load_game(path, data_dir);
  if (!game) {
    setup = SetupState::Problem{std::move(game.error())};
    file_hovered = false;
    return;
  }
  spawn_setup_worker(path, std::move(*game), rebuild, first_boot);
}

void App::leave_game() {
  end_session();
  // In general mode the setup state is left as it is. In port mode, replacing it also drops a
  // setup worker that is still running.
  if (!port_mode) return;
  setup = SetupState::Idle{};
  file_hovered = false;
}

void App::reset_game() {
  if (!session) return;
  // Copied because ending the session destroys the path it holds.
  const std::filesystem::path path = session->path;
  ui.mods_need_reset = false;
  // A port reset goes back through the setup, which shows a bad dump as a problem. General mode
  // boots directly, lets boot_path drop the session and puts an error into the notice.
  if (port_mode) {
    end_session();
    ui.options_open = false;
    prepare_title(path, false, false);
    return;
  }
  if (auto booted = boot_path(path); !booted) ui.notice = std::move(booted.error());
}

void App::rebuild_cache() {
  // The running session's dump goes before the one in the settings, and its path is copied before
  // the session ends.
  std::optional<std::filesystem::path> path =
      session ? std::optional(session->path) : settings.rom_path;
  end_session();
  if (path) {
    prepare_title(*path, true, false);
    return;
  }
  setup = SetupState::Problem{qel::RomProblem::select_rom(SELECT_ROM_HINT)};
  file_hovered = false;
}

}  // namespace velmor::app
