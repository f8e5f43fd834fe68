// The Audio & Window category's section bodies, editing the settings in place.
#pragma once

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::settings {
struct Settings;
}

namespace velmor::qel_options {

struct PageGeometry;

void sound_section(settings::Settings& s, const PageGeometry& geometry);
void window_section(settings::Settings& s, const PageGeometry& geometry,
                    app::seams::UiActions& actions);

}  // namespace velmor::qel_options
