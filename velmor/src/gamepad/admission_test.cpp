// The de-duplication rules that SDL's virtual pads cannot reach: zero identifiers.
#include "velmor/src/gamepad/admission.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::gamepad {
namespace {

// Tests the admission rules on hand-built pads and names, with no device involved. `listed` writes
// one byte of the identifier, so 0 leaves it all zero and any other value makes it a real one; the
// mirror cases rest on that difference.
LibraryPadInfo listed(const char* name, std::uint8_t guid_byte, bool connected = true) {
  LibraryPadInfo pad;
  pad.connected = connected;
  pad.name = name;
  pad.guid[3] = guid_byte;
  return pad;
}

TEST(SteamMirrorsHid, WhenEveryConnectedZeroIdentifierPadIsSteamVirtual) {
  struct Case {
    const char* what;
    std::vector<LibraryPadInfo> pads;
    bool mirrored;
  };
  const Case cases[] = {
      {"no pads", {}, false},
      {"one virtual pad", {listed("Steam Virtual Gamepad", 0)}, true},
      {"any letter case", {listed("STEAM VIRTUAL gamepad", 0)}, true},
      {"a real pad with an identifier does not count",
       {listed("Steam Virtual Gamepad", 0), listed("Xbox pad", 7)},
       true},
      {"only pads with identifiers", {listed("Steam Virtual Gamepad", 7)}, false},
      {"another zero-identifier pad",
       {listed("Steam Virtual Gamepad", 0), listed("Pad", 0)},
       false},
      {"a disconnected one is passed over",
       {listed("Steam Virtual Gamepad", 0), listed("Pad", 0, false)},
       true},
  };
  // The case's text is printed on a mismatch, since the loop alone would not tell which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(steam_mirrors_hid(c.pads), c.mirrored) << c.what;
}

TEST(XInputCoversPad, ZeroIdentifiersAndXInputNamesWhileXInputHasAPad) {
  const PadGuid zero{};
  PadGuid some{};
  some[0] = 3;
  EXPECT_TRUE(xinput_covers_pad(zero, "Anything", true));
  EXPECT_FALSE(xinput_covers_pad(zero, "Anything", false));
  // With a real identifier the name decides, and "Generic" holds none of the XInput words.
  EXPECT_FALSE(xinput_covers_pad(some, "Generic", true));
  for (const char* name : {"Microsoft X-Box 360 pad", "XInput Controller", "xbox", "Steam Virtual"})
    EXPECT_TRUE(xinput_covers_pad(some, name, true)) << name;
}

// The name's bytes are lowered one by one, so a letter of several bytes passes unchanged and
// cannot match a plain "i".
TEST(NameHas, LowersAsciiOnly) {
  EXPECT_TRUE(name_has("JOY-CON (L)", "joy-con (l)"));
  // U+0130 (capital I with dot) is not an ASCII letter: it stays as it is.
  EXPECT_FALSE(name_has("W\xC4\xB0I REMOTE", "wii remote"));
}

}  // namespace
}  // namespace velmor::gamepad
