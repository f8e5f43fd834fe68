// A toolkit window whose height follows its content every frame, so that rows that appear later
// are never cut off; its width starts at the given one and then is the user's.
#pragma once

namespace velmor::menus::kit {

// Begins the window; the caller ends it with ImGui::End whatever this returns.
bool begin_fitted_window(const char* title, bool* open, float first_width);

}  // namespace velmor::menus::kit
