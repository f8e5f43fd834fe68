// The neighbours that start-up calls, as replaceable functions: every one real, with or without
// the self-updater.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/src/app/command_line.hpp"
#include "velmor/src/app/seams/devices.hpp"
#include "velmor/src/app/seams/library.hpp"
#include "velmor/src/app/seams/menus.hpp"
#include "velmor/src/app/seams/updater.hpp"
#include "velmor/src/app/seams/workers.hpp"
#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/settings/bindings.hpp"

namespace velmor::app {

struct App;

struct Neighbours {
  std::function<seams::SaveRomIcon(std::string_view rom, std::string_view icon)> save_rom_icon;
  std::function<std::unique_ptr<gamepad::GamepadInput>(const settings::PadButtons& bindings)>
      make_pads;
  std::function<seams::AudioOpen(double sample_rate)> open_audio;
  std::function<std::unique_ptr<seams::RichPresence>()> spawn_rich_presence;
  std::function<std::unique_ptr<seams::ModManager>()> make_mod_manager;
  seams::ScanLibrary scan_library;
  // The run's updater, from the process's arguments (the program's name first).
  std::function<std::unique_ptr<seams::Updater>(const std::vector<std::string>& arguments)>
      make_updater;
  // Boots the title of the command line without a window and reports; the exit code.
  std::function<int(App&)> run_headless;
};

// The icon writer, the pads, the audio output, the library scan, rich presence, the mod manager
// and the headless run (SDL's controllers and audio, the core's System), and no updater.
[[nodiscard]] Neighbours neighbours_without_updater();

// The program's: the same with the real updater.
[[nodiscard]] Neighbours program_neighbours();

}  // namespace velmor::app
