// Controller families and the button labels each prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::gamepad {

enum class PadStyle : std::uint8_t { Generic = 0, Xbox = 1, PlayStation = 2, Nintendo = 3 };

// The family a device name suggests (ASCII case-blind), or none.
[[nodiscard]] std::optional<PadStyle> pad_style_from_name(std::string_view name);

// A code's label in a style: "Unbound" for 0, the family's text where it has one, else the
// generic text; codes above 19 have none ("").
[[nodiscard]] std::string_view button_glyph_names(std::uint16_t code, PadStyle style);
// The positional name of a code 1-19 ("Bottom face", ...); "" for any other code.
[[nodiscard]] std::string_view generic_button_name(std::uint16_t code);

}  // namespace velmor::gamepad
