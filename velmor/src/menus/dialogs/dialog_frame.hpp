// The frame the small dialog windows share: a plain toolkit window with its title bar, centred
// on the screen, neither collapsible, resizable nor movable, and without a close button.
#pragma once

namespace velmor::menus {

// Begins the window; the caller ends it with ImGui::End whatever this returns.
bool begin_dialog(const char* title);

}  // namespace velmor::menus
