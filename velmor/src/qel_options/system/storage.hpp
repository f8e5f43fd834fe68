// The STORAGE section: the mode badge, the data folder with its buttons, the switch panel, the
// migration's progress, the leftover clean-up and the status line.
#pragma once

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::app {
struct UiState;
}

namespace velmor::qel_options {

struct PageGeometry;
struct SystemView;

void storage_section(app::UiState& ui, const PageGeometry& geometry, const SystemView& view,
                     app::seams::UiActions& actions);

}  // namespace velmor::qel_options
