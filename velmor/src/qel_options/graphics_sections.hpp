// The Graphics category's section bodies: the rows of one grid each, editing the settings in
// place.
#pragma once

#include <cstdint>
#include <functional>

#include "velmor/src/app/seams/menu_windows.hpp"
#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::settings {
struct Settings;
}

namespace velmor::qel_options {

struct PageGeometry;

// Each row is enabled by what the rows above it left in this frame. `texture_count`: the
// replacement textures loaded now; "Manage Mods ->" appends to `actions`; `backend`: what the
// Backend row shows, given the setting.
void rendering_section(settings::Settings& s, const PageGeometry& geometry,
                       std::uint64_t texture_count, app::seams::UiActions& actions,
                       const std::function<settings::Renderer(settings::Renderer)>& backend = {});
void display_section(settings::Settings& s, const PageGeometry& geometry);
void stereo_section(settings::Settings& s, const PageGeometry& geometry);

}  // namespace velmor::qel_options
