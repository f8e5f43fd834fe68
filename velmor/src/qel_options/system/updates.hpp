// The UPDATES section: the running version, the check, the download and install, the restart
// and the updater's status line, or the launcher's note.
#pragma once

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::app {
struct UiState;
}
namespace velmor::settings {
struct Settings;
}

namespace velmor::qel_options {

struct PageGeometry;
struct SystemView;

void updates_section(const app::UiState& ui, settings::Settings& settings, const SystemView& view,
                     const PageGeometry& geometry, app::seams::UiActions& actions);

}  // namespace velmor::qel_options
