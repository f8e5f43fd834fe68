// The menu windows that the UI pass lays out each frame, in its fixed order. The stand-ins
// draw nothing and return no action.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmor/src/app/ui_action.hpp"

namespace velmor::app {
struct MenuFrameInputs;
struct ScreenRect;
}  // namespace velmor::app

namespace velmor::app::seams {

using UiAction = app::UiAction;
using UiActions = std::vector<UiAction>;

class MenuWindows {
 public:
  virtual ~MenuWindows() = default;
  // The screens in points.
  virtual UiActions show_controls_page(std::span<const ScreenRect> /*screens*/,
                                       MenuFrameInputs& /*frame*/) {
    return {};
  }
  virtual UiActions show_setup_window(MenuFrameInputs& /*frame*/) { return {}; }
  virtual UiActions show_library_bar(MenuFrameInputs& /*frame*/) { return {}; }
  virtual UiActions show_overlays(MenuFrameInputs& /*frame*/) { return {}; }
  virtual UiActions show_settings_page(MenuFrameInputs& /*frame*/) { return {}; }
  virtual UiActions show_settings_window(MenuFrameInputs& /*frame*/) { return {}; }
  virtual UiActions show_multiplayer_window(MenuFrameInputs& /*frame*/) { return {}; }
  virtual UiActions show_cheats_window(MenuFrameInputs& /*frame*/) { return {}; }
  virtual UiActions show_keyboard_window(MenuFrameInputs& /*frame*/) { return {}; }
  virtual UiActions show_recompile_window(MenuFrameInputs& /*frame*/) { return {}; }
  virtual void show_message_window(MenuFrameInputs& /*frame*/) {}
};

}  // namespace velmor::app::seams
