// What the System category shows of the application beyond the menus' state and the settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::qel_options {

struct SystemView {
  bool port_mode = true;          // the game's port: its dump, its saves and its updater
  bool launcher_managed = false;  // the companion launcher keeps this copy up to date
  std::string version;            // the running version, without a leading "v"
  // The update download's bytes so far and its expected size (0: unknown).
  std::uint64_t update_done = 0;
  std::uint64_t update_total = 0;
  std::function<void()> request_redraw;  // for panels that move every frame
  // The Backend row's: the presenter this run shows the screens with (none without one), and
  // the setting when the window opened.
  std::optional<settings::Renderer> presenting;
  std::optional<settings::Renderer> renderer_at_start;
};

}  // namespace velmor::qel_options
