// The EMULATION rows' controls: the nickname field, the language and camera lists, and the CPU
// mode's two radio buttons.
#pragma once

#include <string>

#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::qel_options {

// The entry texts; empty past the lists.
[[nodiscard]] std::string_view entry_text(settings::Language value);
[[nodiscard]] std::string_view entry_text(settings::CameraSource value);

// Each adds its entries to the open combo box; true when a choice changed the setting.
bool language_options(settings::Language& language);
bool camera_options(settings::CameraSource& camera);

// "Native AOT recompiled code" (true), then "Interpreter only (debug)" (false).
bool cpu_mode_radios(bool& rurodiriro);

// At most NICKNAME_LIMIT code points, hint "Player", `width` wide.
bool nickname_field(std::string& nickname, float width);

}  // namespace velmor::qel_options
