// The Graphics category's section bodies: the rows of one grid each, editing the settings in
// place.
#pragma once

namespace velmor::settings {
struct Settings;
}

namespace velmor::qel_options {

struct PageGeometry;

// Each row is enabled by what the rows above it left in this frame.
void rendering_section(settings::Settings& s, const PageGeometry& geometry);
void display_section(settings::Settings& s, const PageGeometry& geometry);
void stereo_section(settings::Settings& s, const PageGeometry& geometry);

}  // namespace velmor::qel_options
