// Controller families by name and every button label.
#include "velmor/src/gamepad/pad_style.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace velmor::gamepad {
namespace {

// Checks the family guessed from a device name and the label of each code in each style. The name
// cases include ones that match several families, so they pin the order of the checks as well as
// the word lists. The label test compares against its own full table, so a changed label or
// fallback has to be changed here too.
TEST(PadStyleFromName, EarlierFamiliesWin) {
  struct Case {
    const char* name;
    std::optional<PadStyle> style;
  };
  // "Sony wiimote" fits the PlayStation and Nintendo lists, and "switch xbox" the Nintendo and
  // Xbox lists; the list tried first must win. "JOYCON" covers upper case, and the empty name must
  // give no family.
  const Case cases[] = {
      {"Sony Interactive Entertainment Wireless Controller", PadStyle::PlayStation},
      {"DualSense Wireless Controller", PadStyle::PlayStation},
      {"PS4 Controller", PadStyle::PlayStation},
      {"Steam Deck", PadStyle::Xbox},
      {"Valve Software Steam Controller", PadStyle::Xbox},
      {"Microsoft X-Box 360 pad", PadStyle::Xbox},
      {"switch xbox", PadStyle::Nintendo},
      {"Nintendo Joy-Con (L)", PadStyle::Nintendo},
      {"JOYCON", PadStyle::Nintendo},
      {"Nintendo Wii Remote", PadStyle::Nintendo},
      {"Sony wiimote", PadStyle::PlayStation},
      {"Generic USB Gamepad", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pad_style_from_name(c.name), c.style) << c.name;
}

TEST(ButtonGlyphNames, EveryCodeInEveryStyle) {
  // Generic, Xbox, PlayStation, Nintendo.
  const std::array<std::array<const char*, 4>, 20> labels = {{
      {"Unbound", "Unbound", "Unbound", "Unbound"},
      {"Bottom face", "A", "Cross (\u00D7)", "B"},
      {"Right face", "B", "Circle (\u25CB)", "A"},
      {"C", "C", "C", "C"},
      {"Top face", "Y", "Triangle (\u25B3)", "X"},
      {"Left face", "X", "Square (\u25A1)", "Y"},
      {"Z", "Z", "Z", "Z"},
      {"LB / L1", "LB", "L1", "L"},
      {"RB / R1", "RB", "R1", "R"},
      {"LT / L2", "LT", "L2", "ZL"},
      {"RT / R2", "RT", "R2", "ZR"},
      {"Back / Select", "View", "Create", "Minus (\u2212)"},
      {"Start", "Menu", "Options", "Plus (+)"},
      {"Home", "Xbox", "PS", "Home"},
      {"L3 (Click Stick)", "LS (Click)", "L3 (Click)", "L3 (Click Stick)"},
      {"R3 (Click Stick)", "RS (Click)", "R3 (Click)", "R3 (Click Stick)"},
      {"D-pad up", "D-pad up", "D-pad up", "D-pad up"},
      {"D-pad down", "D-pad down", "D-pad down", "D-pad down"},
      {"D-pad left", "D-pad left", "D-pad left", "D-pad left"},
      {"D-pad right", "D-pad right", "D-pad right", "D-pad right"},
  }};
  // Must stay in the column order of the table above, since one index picks both the style and the
  // expected text.
  const PadStyle styles[] = {PadStyle::Generic, PadStyle::Xbox, PadStyle::PlayStation,
                             PadStyle::Nintendo};
  for (std::uint16_t code = 0; code < labels.size(); ++code) {
    for (std::size_t s = 0; s < 4; ++s) {
      EXPECT_EQ(button_glyph_names(code, styles[s]), labels[code][s]) << code << " " << s;
    }
    // The two lookups differ at code 0: this one gives "", the other "Unbound".
    EXPECT_EQ(generic_button_name(code), code == 0 ? "" : labels[code][0]);
  }
  // 20 is the first code past the table, and 65535 the largest the parameter can hold.
  EXPECT_EQ(button_glyph_names(20, PadStyle::Xbox), "");
  EXPECT_EQ(generic_button_name(65535), "");
}

}  // namespace
}  // namespace velmor::gamepad
