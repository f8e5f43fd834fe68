// The desktop Settings window's content: one column of headed sections (Games, Graphics,
// Emulation, Sound, Interface, Controls, Controller) over the settings record.
#pragma once

#include <cstdint>

#include "velmor/src/app/seams/menu_windows.hpp"
#include "velmor/src/qel_options/bindings/binding_rows.hpp"

namespace velmor::settings {
struct Settings;
}

namespace velmor::qel_options {

// "Anisotropic filtering" in a disabled scope of its own unless `enabled`; shows "Off" for 0
// and 1, else "{}x".
bool anisotropy_combo(bool enabled, std::uint32_t& anisotropy);

// Every row in order, editing the record in place; the pickers' actions go to `actions`. Each
// row's enabling reads the fields as the rows above it left them this frame.
void show_window_body(settings::Settings& s, Captures captures, app::seams::UiActions& actions);

}  // namespace velmor::qel_options
