// The value lists of the settings page's combo boxes (entries in display order, the value each
// stores), the anisotropy control, the inversion pair and the sliders' value texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::qel_options {

// The entry text of a value, also what a closed combo box shows for it; empty past the list.
[[nodiscard]] std::string_view entry_text(settings::Renderer value);
[[nodiscard]] std::string_view entry_text(settings::FpsLimit value);
[[nodiscard]] std::string_view entry_text(settings::WindowMode value);
[[nodiscard]] std::string_view entry_text(settings::StereoSetting value);
[[nodiscard]] std::string_view entry_text(settings::LayoutSetting value);
[[nodiscard]] std::string_view entry_text(settings::ScreenFilter value);
[[nodiscard]] std::string_view entry_text(settings::TopShape value);

// What the Backend row shows: the presenter the run uses (`presenting`) while the setting is
// the one the run started with (`at_start`); once it is changed, the choice for the next launch.
[[nodiscard]] settings::Renderer backend_shown(settings::Renderer setting,
                                               std::optional<settings::Renderer> at_start,
                                               std::optional<settings::Renderer> presenting);

// Each adds its entries to the open combo box; true when a choice changed the setting.
bool presenter_options(settings::Renderer& renderer);
bool fps_limit_options(settings::FpsLimit& limit);
// Every choice writes `fullscreen` too (false for Windowed), also a choice of the current one.
bool window_mode_options(settings::WindowMode& mode, bool& fullscreen);
bool stereo_options(settings::StereoSetting& stereo);
// In display order, not value order.
bool layout_options(settings::LayoutSetting& layout);
bool filter_options(settings::ScreenFilter& filter);
bool top_shape_options(settings::TopShape& shape);
// "Off" stores 1; 2, 4, 8 and 16 as "{}x".
bool anisotropy_options(std::uint32_t& anisotropy);

// "Off" for 0 and 1, else "{}x".
[[nodiscard]] std::string anisotropy_text(std::uint32_t anisotropy);
// The combo box "qel_af", greyed unless `enabled`.
bool anisotropy_row(bool enabled, float width, std::uint32_t& anisotropy);

// "Horizontal" and "Vertical", 12 apart.
bool invert_pair(bool& horizontal, bool& vertical);

// n x (n * 240)p with n the value rounded half away from zero, held to 0..4294967295.
[[nodiscard]] std::string resolution_text(double value);
// The value x 100 with no decimals, then "%".
[[nodiscard]] std::string percent_text(float value);
// Two decimals, then "x".
[[nodiscard]] std::string factor_text(float value);
// A text as an ImGui printf format that prints it as it is: '%' doubled.
[[nodiscard]] std::string as_format(std::string_view text);

}  // namespace velmor::qel_options
