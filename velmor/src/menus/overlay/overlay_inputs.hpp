// What the in-game overlay layer reads each frame beside the menu state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "velmor/src/app/seams/workers.hpp"

namespace velmor::app {
struct UiState;
}

namespace velmor::menus {

struct OverlayInputs {
  app::UiState* ui = nullptr;
  bool console_style = true;
  std::string game_line;  // the running game's title
  float fps = 0.0F;
  bool show_fps = false;
  bool native_code = false;  // the title runs compiled code, not the interpreter
  bool fast_forward = false;
  std::span<const std::unique_ptr<app::seams::RecompileJob>> jobs;
  std::optional<std::string> slot_description;
  std::chrono::steady_clock::time_point now{};  // for the toast's age
  std::function<void()> request_redraw;
};

}  // namespace velmor::menus
