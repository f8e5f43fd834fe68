// The start-up steps in order. Messages for the user go to standard error after "velmor: ".
#include "velmor/src/app/run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <variant>

#include "velmor-base/src/log.hpp"
#include "velmor/src/app/apply_settings.hpp"
#include "velmor/src/app/logging.hpp"
#include "velmor/src/app/startup.hpp"
#include "velmor/src/discord/activity_text.hpp"
#include "velmor/src/warm/warm.hpp"

namespace velmor::app {
namespace {

void tell(std::string_view message) {
  fmt::print(stderr, "velmor: {}\n", message);
}

void print_usage(std::string_view usage) {
  std::fwrite(usage.data(), 1, usage.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int run(RunInputs inputs, platform::Platform host, Neighbours neighbours) {
  init_logging();

  ParseOutcome parsed = CommandLine::parse(inputs.arguments);
  if (std::holds_alternative<HelpRequested>(parsed)) {
    print_usage(inputs.usage);
    return EXIT_OK;
  }
  if (const auto* error = std::get_if<ParseError>(&parsed)) {
    if (error->usage_first) print_usage(inputs.usage);
    tell(error->message);
    return EXIT_COMMAND_LINE;
  }
  CommandLine args = std::get<CommandLine>(std::move(parsed));

  // The icon export touches neither the data folder nor the settings.
  if (args.save_icon) {
    if (!args.rom) {
      tell("--save-icon needs a game");
      return EXIT_FAILURE_OTHER;
    }
    if (auto saved = neighbours.save_rom_icon(*args.rom, *args.save_icon); !saved) {
      tell(saved.error());
      return EXIT_FAILURE_OTHER;
    }
    return EXIT_OK;
  }

  const platform::Environment& host_env = *host.environment;
  StartUp s = start_up(args, inputs.port_mode || inputs.launch.has_value(), inputs.port_mode,
                       [&host_env](std::string_view name) { return host_env.get(name); });
  // The game file and the program's own pages come into memory while start-up goes on.
  warm::start_warm_thread(s.rom ? std::optional<std::filesystem::path>(*s.rom) : std::nullopt);
  // The 1 ms timer resolution of other systems has no counterpart here.

  auto& log = log::logger("velmor");
  AppStart start{.args = std::move(args),
                 .settings = std::move(s.settings),
                 .location = std::move(s.location),
                 .data_dir = std::move(s.data_dir),
                 .rom = std::move(s.rom),
                 .launch = inputs.launch,
                 .port_mode = inputs.port_mode,
                 .icon = inputs.icon,
                 .first_launch_defaults = s.first_launch_defaults,
                 .data_dir_pending = s.data_dir_pending,
                 .log_file_open = s.log_file_open};
  auto app = std::make_unique<App>(std::move(start), std::move(host));
  // The updater takes the executable's path now, before anything could move it.
  if (neighbours.make_updater) {
    app->updater = neighbours.make_updater(inputs.arguments);
    app->updater_made_at = app->platform.clock->now();
  }
  app->pads = neighbours.make_pads(app->settings.pad);
  app->pads->set_deadzone(std::clamp(app->settings.pad_deadzone, 0.03F, 0.3F));
  // The draw path's HUD passes scale by the saved settings from the first frame.
  push_hud_scales(app->settings);
  app->ui.mods = neighbours.make_mod_manager();
  if (app->ui.mods && app->data_dir) app->ui.mods->remove_download_leftovers(*app->data_dir);
  app->library = LibraryState(app->data_dir, neighbours.scan_library);
  app->rich_presence = neighbours.spawn_rich_presence();
  // The ported game tells its presence from its own state; other titles get the plain one.
  app->presence_activity_text = [](const seams::PresenceGameState& game) {
    return discord::presence_activity_text(game);
  };
  // Portable mode only: looks for data left in the Standard folders.
  app->spawn_leftover_scan();

  if (app->args.headless) {
    const int code = neighbours.run_headless(*app);
    app.reset();
    return code;
  }

  // A general run shows the games of its library folder; the port has its one game.
  if (!app->port_mode && app->settings.games) app->library.start_scan(*app->settings.games);

  if (!app->args.mute) {
    if (auto audio = neighbours.open_audio(seams::AUDIO_SAMPLE_RATE)) {
      app->audio = std::move(*audio);
      app->audio->set_gain(audio_gain(app->settings));
    } else {
      log.warn("no sound, {}", audio.error());
    }
  }

  // An event loop that ends with an error still ends the run as asked.
  if (auto ended = app->platform.windows->run(*app); !ended) tell(ended.error());

  // A window that could not get its presenter is a failed run, already told.
  const int code = app->window_failed ? EXIT_FAILURE_OTHER : EXIT_OK;
  app.reset();
  return code;
}

}  // namespace velmor::app
