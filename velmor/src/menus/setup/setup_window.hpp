// The first-run setup window: what to provide, the refused dump's problem, the drop hint, the
// import's progress, the storage card and the buttons, over a dark backdrop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "velmor/src/app/seams/menu_windows.hpp"
#include "velmor/src/storage/storage_location.hpp"

namespace qel {
struct RomProblem;
}

namespace velmor::app {
struct UiState;
}

namespace velmor::menus {

// The setup worker runs: its step, the whole setup's progress (clamped when drawn) and a line
// under the bar.
struct SetupBusy {
  std::string stage;
  float fraction = 0.0F;
  std::string detail;
};

// The window waits for a dump: the last refused one's problem, and a file hovering over the
// program's window.
struct SetupIdle {
  const qel::RomProblem* problem = nullptr;
  bool file_hovering = false;
};

using SetupStatus = std::variant<SetupBusy, SetupIdle>;

struct SetupInputs {
  SetupStatus status = SetupIdle{};
  bool console_style = true;
  storage::StorageMode storage_mode = storage::StorageMode::Standard;
  bool portable_forced = false;
  std::optional<std::string> data_folder;  // as displayed
  std::function<void()> request_redraw;
};

// The window's width on a screen `screen_width` wide.
[[nodiscard]] float setup_window_width(float screen_width);

// One frame of the window; the settings button sets `ui.settings_open`, the others hand back
// their action. Nothing but the backdrop while the window is faded out.
app::seams::UiActions show_setup_window(const SetupInputs& in, app::UiState& ui);

}  // namespace velmor::menus
