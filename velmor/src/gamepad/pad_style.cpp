// Controller families by name and the label tables.
#include "velmor/src/gamepad/pad_style.hpp"

#include <array>
#include <initializer_list>

#include "velmor/src/gamepad/admission.hpp"

namespace velmor::gamepad {
namespace {

// Turns a device name into a controller family, and a button code into the text shown for it. A
// name is tested against ordered lists of name parts, and the first list with a match decides. A
// label lookup tries the given family's table first and falls back to the generic one, which is
// indexed by code and alone has entries for codes 16 to 19.
constexpr std::array<std::string_view, 20> GENERIC_LABELS = {
    "Unbound",
    "Bottom face",
    "Right face",
    "C",
    "Top face",
    "Left face",
    "Z",
    "LB / L1",
    "RB / R1",
    "LT / L2",
    "RT / R2",
    "Back / Select",
    "Start",
    "Home",
    "L3 (Click Stick)",
    "R3 (Click Stick)",
    "D-pad up",
    "D-pad down",
    "D-pad left",
    "D-pad right",
};

// The family tables: codes 1, 2, 4, 5 and 7-15; an empty entry takes the generic text.
constexpr std::array<std::string_view, 16> XBOX_LABELS = {
    "",   "A",  "B",  "",     "Y",    "X",    "",           "LB",
    "RB", "LT", "RT", "View", "Menu", "Xbox", "LS (Click)", "RS (Click)",
};
constexpr std::array<std::string_view, 16> PLAYSTATION_LABELS = {
    "",
    "Cross (\u00D7)",
    "Circle (\u25CB)",
    "",
    "Triangle (\u25B3)",
    "Square (\u25A1)",
    "",
    "L1",
    "R1",
    "L2",
    "R2",
    "Create",
    "Options",
    "PS",
    "L3 (Click)",
    "R3 (Click)",
};
constexpr std::array<std::string_view, 16> NINTENDO_LABELS = {
    "",
    "B",
    "A",
    "",
    "X",
    "Y",
    "",
    "L",
    "R",
    "ZL",
    "ZR",
    "Minus (\u2212)",
    "Plus (+)",
    "Home",
    "L3 (Click Stick)",
    "R3 (Click Stick)",
};

bool name_has_any(std::string_view name, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (name_has(name, part)) return true;
  }
  return false;
}

}  // namespace

std::optional<PadStyle> pad_style_from_name(std::string_view name) {
  // The order of the three checks settles names that fit several families: "Sony wiimote" stops
  // here, and "switch xbox" is taken by the Nintendo list before the Xbox one is tried.
  if (name_has_any(name, {"dualsense", "dualshock", "playstation", "ps4", "ps5", "sony"})) {
    return PadStyle::PlayStation;
  }
  if (name_has_any(name, {"nintendo", "switch", "pro controller", "joy-con", "joycon", "wiimote",
                          "wii remote"})) {
    return PadStyle::Nintendo;
  }
  if (name_has_any(name, {"xbox", "xinput", "x-box", "microsoft", "steam deck", "valve"})) {
    return PadStyle::Xbox;
  }
  return std::nullopt;
}

std::string_view generic_button_name(std::uint16_t code) {
  // Code 0 is refused although the table holds "Unbound" for it; button_glyph_names returns that
  // text itself.
  if (code == 0 || code >= GENERIC_LABELS.size()) return "";
  return GENERIC_LABELS[code];
}

std::string_view button_glyph_names(std::uint16_t code, PadStyle style) {
  if (code == 0) return GENERIC_LABELS[0];
  const std::array<std::string_view, 16>* family = nullptr;
  if (style == PadStyle::Xbox) family = &XBOX_LABELS;
  if (style == PadStyle::PlayStation) family = &PLAYSTATION_LABELS;
  if (style == PadStyle::Nintendo) family = &NINTENDO_LABELS;
  // The size check must precede the index: code 16 is past the family's entries and ends as "D-pad
  // up", while code 3 finds an empty entry and ends as "C".
  if (family != nullptr && code < family->size() && !(*family)[code].empty()) {
    return (*family)[code];
  }
  return generic_button_name(code);
}

}  // namespace velmor::gamepad
