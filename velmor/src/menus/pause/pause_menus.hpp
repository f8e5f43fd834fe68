// The pause window's contents in both styles, the button pair they share, the save-state slot
// rows and the recompile job's progress line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velmor/src/app/seams/menu_windows.hpp"
#include "velmor/src/app/seams/workers.hpp"

namespace velmor::app {
struct UiState;
}

namespace velmor::menus {

struct ConsolePauseInputs {
  float visibility = 1.0F;
  float width = 390.0F;  // the window's
  bool native_code = false;
  std::string_view game_line;
  const std::optional<std::string>& slot_description;
};

struct DesktopPauseInputs {
  bool native_code = false;
  std::string_view game_line;
  const std::optional<std::string>& slot_description;
  std::span<const std::unique_ptr<app::seams::RecompileJob>> jobs;
};

// The layouts set only the open flags of `ui` (to true) and its slot; the rest is actions.
void pause_menu_console(const ConsolePauseInputs& in, app::UiState& ui,
                        app::seams::UiActions& actions);
void pause_menu_desktop(const DesktopPauseInputs& in, app::UiState& ui,
                        app::seams::UiActions& actions);

// The console pair's button width for a content width.
[[nodiscard]] float pair_width(float content_width);
// Two flat buttons `width` x 30 with `gap` between them; which were clicked.
std::pair<bool, bool> button_pair(std::string_view first, std::string_view second, float width,
                                  float gap);

// A drag field over 1 to 9 shown as "Slot N", typed values held to that range.
void slot_picker(std::uint8_t& slot);
void slot_section_console(std::uint8_t& slot, const std::optional<std::string>& description,
                          app::seams::UiActions& actions, float width);
void slot_rows_desktop(std::uint8_t& slot, const std::optional<std::string>& description,
                       app::seams::UiActions& actions);

struct ProgressLine {
  std::string text;  // the status and the elapsed time, "compiling 3 of 10, 1:05"
  float fraction = 0;
};
// From one copy of the job's status.
[[nodiscard]] ProgressLine progress_line(const app::seams::RecompileJob& job);

// The job's status and elapsed time on a bar 220 wide.
void recompile_progress_line(const app::seams::RecompileJob& job);

}  // namespace velmor::menus
