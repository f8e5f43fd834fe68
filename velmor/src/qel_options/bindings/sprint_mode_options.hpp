// The entries of the two sprint-mode combo boxes.
#pragma once

#include <string_view>

#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::qel_options {

// "Classic (Stick Flick)", "Dedicated Button (Hold)", "Dedicated Button (Toggle)"; empty past
// the list.
[[nodiscard]] std::string_view entry_text(settings::SprintMode mode);

// Adds the entries to the open combo box; true when a choice changed the mode.
bool sprint_mode_options(settings::SprintMode& mode);

}  // namespace velmor::qel_options
