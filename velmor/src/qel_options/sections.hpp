// The section bodies of the Graphics and Audio & Window categories: the rows of one grid each,
// editing the settings in place.
#pragma once

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::settings {
struct Settings;
}

namespace velmor::qel_options {

struct PageGeometry;

// Each row is enabled by what the rows above it left in this frame.
void rendering_section(settings::Settings& s, const PageGeometry& geometry);
void display_section(settings::Settings& s, const PageGeometry& geometry);
void stereo_section(settings::Settings& s, const PageGeometry& geometry);
void sound_section(settings::Settings& s, const PageGeometry& geometry);
void window_section(settings::Settings& s, const PageGeometry& geometry,
                    app::seams::UiActions& actions);

}  // namespace velmor::qel_options
