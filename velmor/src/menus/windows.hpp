// The menu windows the frame draws, one override per window that has its own drawing; the
// others keep the base's empty answer.
#pragma once

#include <span>

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::menus {

class Windows final : public app::seams::MenuWindows {
 public:
  app::seams::UiActions show_controls_page(std::span<const app::ScreenRect> screens,
                                           app::MenuFrameInputs& frame) override;
  app::seams::UiActions show_setup_window(app::MenuFrameInputs& frame) override;
  app::seams::UiActions show_library_bar(app::MenuFrameInputs& frame) override;
  app::seams::UiActions show_overlays(app::MenuFrameInputs& frame) override;
  app::seams::UiActions show_multiplayer_window(app::MenuFrameInputs& frame) override;
  app::seams::UiActions show_cheats_window(app::MenuFrameInputs& frame) override;
  app::seams::UiActions show_settings_page(app::MenuFrameInputs& frame) override;
  app::seams::UiActions show_settings_window(app::MenuFrameInputs& frame) override;
  app::seams::UiActions show_keyboard_window(app::MenuFrameInputs& frame) override;
  app::seams::UiActions show_recompile_window(app::MenuFrameInputs& frame) override;
  void show_message_window(app::MenuFrameInputs& frame) override;
};

}  // namespace velmor::menus
