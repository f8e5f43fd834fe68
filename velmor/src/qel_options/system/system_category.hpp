// The System category of the settings page: game data, storage, the port's saves and updates,
// and emulation, in that order.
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

void system_category(app::UiState& ui, settings::Settings& settings, const SystemView& view,
                     const PageGeometry& geometry, app::seams::UiActions& actions);

}  // namespace velmor::qel_options
