// The UPDATES section: the running version, the check, the download and install, the restart
// and the updater's status line, or the launcher's note.
#pragma once

#include <cstdint>
#include <string_view>

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::app {
struct UiState;
}
namespace velmor::settings {
struct Settings;
}
namespace velmor::updater {
struct UpdateStatus;
}

namespace velmor::qel_options {

struct PageGeometry;
struct SystemView;

// What the block shows of the updater this frame.
struct UpdateView {
  std::string_view version;
  bool busy = false;
  const updater::UpdateStatus& status;
  std::uint64_t done = 0;   // the download's bytes so far
  std::uint64_t total = 0;  // its expected size; 0: unknown
};

// The buttons row (wrapping), 4 px, and the status element.
void update_status_block(const UpdateView& view, app::seams::UiActions& actions);
// "v{}", 6 px, "Check for Updates" greyed while busy, then "Download & Install" or "Restart Now".
void update_buttons_row(const UpdateView& view, app::seams::UiActions& actions);
void check_updates_button(app::seams::UiActions& actions);

void updates_section(const app::UiState& ui, settings::Settings& settings, const SystemView& view,
                     const PageGeometry& geometry, app::seams::UiActions& actions);

}  // namespace velmor::qel_options
