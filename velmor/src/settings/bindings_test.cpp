// Tests of the binding spellings and of the rebinding rule of the key and pad tables.
#include "velmor/src/settings/bindings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmor::settings {
namespace {

// Checks three layers: how bindings and pad buttons are spelled and read back, which bindings
// count as equal, and how set_binding moves inputs between slots. The spelling tests send text
// through a parser and back through the name writer, so both directions have to agree. The
// rebinding tests build a table from the defaults, make one call and compare the outcome with the
// expected slots. No state is shared, since each test makes its own tables. This helper shortens
// the key bindings written in the cases.
Binding key(KeyCode code) {
  return Binding::key(code);
}

TEST(BindingNames, EveryKeyNameReadsBackToItsCode) {
  // Going by number rather than by a list of names covers every code below KEY_CODE_COUNT, so a
  // name that is misspelled or used twice shows up as a failed round trip.
  for (std::uint16_t n = 0; n < KEY_CODE_COUNT; ++n) {
    const Binding b = key(*key_code_from_number(n));
    const auto back = Binding::parse(b.to_name());
    // An assertion, not an expectation, because the next line dereferences the result.
    ASSERT_TRUE(back) << b.to_name();
    EXPECT_EQ(*back, b) << b.to_name();
  }
  // F35 is 193, the last code, so 194 is the first number that must be refused.
  EXPECT_FALSE(key_code_from_number(194));
  // Codes are stored, so spot-check the numbering the file and the frame step rely on.
  EXPECT_EQ(static_cast<int>(*parse_key_code("Enter")), 57);
  EXPECT_EQ(static_cast<int>(*parse_key_code("F1")), 159);
  EXPECT_EQ(static_cast<int>(*parse_key_code("F35")), 193);
  EXPECT_EQ(static_cast<int>(*parse_key_code("NumpadAdd")), 94);
  EXPECT_EQ(static_cast<int>(*parse_key_code("Katakana")), 158);
}

// The reader takes more spellings than the writer produces: a plus sign and leading zeros are
// accepted, so "MouseOther+7" and "MouseOther007" both give button 7 and are written back as
// "MouseOther7". That is why a case holds the text read and the text written separately.
TEST(BindingNames, FixedWordsAndOtherMouseButtons) {
  struct Case {
    std::string_view text;
    Binding binding;
    std::string_view written;
  };
  const Case cases[] = {
      {"Unbound", Binding::unbound(), "Unbound"},
      {"MouseLeft", Binding::of(BindingKind::MouseLeft), "MouseLeft"},
      {"MouseRight", Binding::of(BindingKind::MouseRight), "MouseRight"},
      {"MouseMiddle", Binding::of(BindingKind::MouseMiddle), "MouseMiddle"},
      {"MouseBack", Binding::of(BindingKind::MouseBack), "MouseBack"},
      {"MouseForward", Binding::of(BindingKind::MouseForward), "MouseForward"},
      {"MouseWheelUp", Binding::of(BindingKind::MouseWheelUp), "MouseWheelUp"},
      {"MouseWheelDown", Binding::of(BindingKind::MouseWheelDown), "MouseWheelDown"},
      {"MouseOther7", Binding::mouse_other(7), "MouseOther7"},
      {"MouseOther+7", Binding::mouse_other(7), "MouseOther7"},
      {"MouseOther007", Binding::mouse_other(7), "MouseOther7"},
      {"MouseOther0", Binding::mouse_other(0), "MouseOther0"},
      {"MouseOther65535", Binding::mouse_other(65535), "MouseOther65535"},
      {"KeyA", key(KeyCode::KeyA), "KeyA"},
  };
  for (const auto& c : cases) {
    const auto read = Binding::parse(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.binding) << c.text;
    EXPECT_EQ(read->to_name(), c.written) << c.text;
  }
}

// The number must fit 16 bits: 65535 is accepted in the test above and 65536 is refused here. The
// twenty-digit case exceeds even 64 bits, so an overflow while reading has to end in the same
// error and not wrap to a valid button.
TEST(BindingNames, BadOtherMouseButtonsNameTheWholeText) {
  for (const std::string_view text :
       {"MouseOther65536", "MouseOther", "MouseOther+", "MouseOther-", "MouseOther-1",
        "MouseOther12a", "MouseOther 1", "MouseOther99999999999999999999"}) {
    const auto read = Binding::parse(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), "invalid mouse button binding `" + std::string(text) + "`");
  }
}

// Names match byte for byte: a different case or a leading space is enough to make a name unknown,
// and a bare "Mouse" is not taken as a prefix.
TEST(BindingNames, UnknownNamesListEveryKeyInCodeOrder) {
  for (const std::string_view text : {"unbound", "keya", " KeyA", "Mouse", "mouseleft", ""}) {
    const auto read = Binding::parse(text);
    ASSERT_FALSE(read) << text;
    const std::string& e = read.error();
    EXPECT_TRUE(e.starts_with("unknown variant `" + std::string(text) +
                              "`, expected one of `Backquote`, `Backslash`, `BracketLeft`, "))
        << e;
    EXPECT_TRUE(e.ends_with(", `F34`, `F35`")) << e;
    // One pair of backquotes surrounds the rejected text and one pair each of the 194 key names,
    // 390 in all. With the start and end fixed above, this leaves no room for the fixed words, so
    // "MouseLeft" and "Unbound" are accepted but not listed.
    EXPECT_EQ(std::ranges::count(e, '`'), 2 + 2 * 194);
  }
}

TEST(BindingEquality, OnlyKeyCodesAndOtherButtonNumbersCount) {
  EXPECT_EQ(Binding::mouse_other(5), Binding::mouse_other(5));
  EXPECT_NE(Binding::mouse_other(5), Binding::mouse_other(6));
  // Number 0 must not make another mouse button equal to a kind that carries no number; the kind
  // is compared too.
  EXPECT_NE(Binding::mouse_other(0), Binding::of(BindingKind::MouseLeft));
  // Backquote comes first in code order, so this is the same check for a key whose code is 0.
  EXPECT_NE(key(KeyCode::Backquote), Binding::of(BindingKind::MouseLeft));
  EXPECT_NE(key(KeyCode::KeyA), key(KeyCode::KeyB));
}

TEST(PadButtonNames, CodesNamesAndTheErrorOrder) {
  EXPECT_EQ(button_name(0), "Unknown");
  EXPECT_EQ(button_name(3), "C");
  EXPECT_EQ(button_name(4), "North");
  EXPECT_EQ(button_name(19), "DPadRight");
  // The first number past DPadRight falls back to the name of code 0.
  EXPECT_EQ(button_name(20), "Unknown");
  // Code 0 takes part as well: "Unknown" is a readable name, which lets an unbound pad slot
  // survive a write and a read.
  for (std::uint16_t c = 0; c < 20; ++c) EXPECT_EQ(*parse_button(button_name(c)), c);
  const auto bad = parse_button("south");
  ASSERT_FALSE(bad);
  // The listed order is not the code order: C has code 3 but comes fifth, LeftTrigger2 precedes
  // RightTrigger, and Unknown closes the list.
  EXPECT_EQ(bad.error(),
            "unknown variant `south`, expected one of `South`, `East`, `North`, `West`, `C`, `Z`, "
            "`LeftTrigger`, `LeftTrigger2`, `RightTrigger`, `RightTrigger2`, `Select`, `Start`, "
            "`Mode`, `LeftThumb`, `RightThumb`, `DPadUp`, `DPadDown`, `DPadLeft`, `DPadRight`, "
            "`Unknown`");
}

TEST(KeySlots, DefaultsLabelsAndOptionalSlots) {
  const Keys keys;
  const auto slots = keys.slots();
  // slots() pairs the binding with the display label, while slot_info() further down also gives
  // the name used as the key in the settings table.
  EXPECT_EQ(slots[0].first, "A");
  EXPECT_EQ(slots[0].second.to_name(), "Enter");
  EXPECT_EQ(slots[22].first, "Toggle bottom screen");
  EXPECT_EQ(slots[25].second.to_name(), "MouseMiddle");
  std::vector<std::string_view> optional;
  for (const auto& info : Keys::slot_info()) {
    if (info.optional) optional.push_back(info.name);
  }
  // These are slots 16, 17, 23, 24 and 25. The list matters to rebinding, because a slot named
  // here loses its input without getting the displaced one in return.
  EXPECT_EQ(optional,
            (std::vector<std::string_view>{"zl", "zr", "sprint", "free_camera", "center_camera"}));
  // Slot 15 is free_camera, which starts without a button, so its code is 0.
  EXPECT_EQ(PadButtons{}.slots()[15].second, 0);
  EXPECT_EQ(PadButtons{}.a, code(Button::East));
}

// Runs the rebinding rule over a table of cases. In the plain swap, b (slot 1) takes Enter from a
// (slot 0), and a receives b's former Backspace. Where slot 5 holds Backspace as well, a is left
// unbound instead, since handing Backspace over would put it in two slots.
TEST(KeyRebinding, SwapClearAndOptionalSlots) {
  // Each case starts from the defaults (a Enter, b Backspace, zl Space, circle_up KeyW, ...).
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, Binding>> before;  // set directly, no rule applied
    std::size_t slot;
    Binding next;
    std::vector<std::pair<std::size_t, Binding>> changed;  // every slot that must differ
  };
  const Binding unbound = Binding::unbound();
  const Case cases[] = {
      {"swap with the slot that held it",
       {},
       1,
       key(KeyCode::Enter),
       {{0, key(KeyCode::Backspace)}, {1, key(KeyCode::Enter)}}},
      {"old key held elsewhere too: the other use is cleared",
       {{5, key(KeyCode::Backspace)}},
       1,
       key(KeyCode::Enter),
       {{0, unbound}, {1, key(KeyCode::Enter)}, {5, key(KeyCode::Backspace)}}},
      {"an optional slot never takes the displaced key",
       {},
       0,
       key(KeyCode::Space),
       {{0, key(KeyCode::Space)}, {16, unbound}}},
      {"first non-optional holder takes it, later ones are cleared",
       {{18, key(KeyCode::KeyW)}},
       0,
       key(KeyCode::KeyW),
       {{0, key(KeyCode::KeyW)}, {12, key(KeyCode::Enter)}, {18, unbound}}},
      {"same binding changes nothing", {}, 0, key(KeyCode::Enter), {}},
      {"unbinding touches only the slot", {}, 0, unbound, {{0, unbound}}},
      {"slot out of range changes nothing", {}, 26, key(KeyCode::KeyW), {}},
      {"an unbound slot hands nothing back",
       {{2, unbound}},
       2,
       key(KeyCode::KeyR),
       {{2, key(KeyCode::KeyR)}, {5, unbound}}},
      {"other mouse buttons differ by number",
       {{3, Binding::mouse_other(4)}},
       2,
       Binding::mouse_other(5),
       {{2, Binding::mouse_other(5)}, {3, Binding::mouse_other(4)}}},
  };
  for (const auto& c : cases) {
    Keys keys;
    // Writing through slot() skips the rule, which is the way to set up a duplicate or an unbound
    // slot before the call under test.
    for (const auto& [slot, b] : c.before) keys.slot(slot) = b;
    // Copied after the setup, so a slot the case does not mention must keep its prepared value,
    // not its default. With KeyW placed in slot 18 too, giving KeyW to slot 0 must move Enter to
    // slot 12 and unbind slot 18, leaving the other 23 as they were.
    Keys expected = keys;
    for (const auto& [slot, b] : c.changed) expected.slot(slot) = b;
    keys.set_binding(c.slot, c.next);
    for (std::size_t i = 0; i < Keys::SLOT_COUNT; ++i) {
      // Comparing names instead of bindings makes a failure print readable inputs.
      EXPECT_EQ(keys.slot(i).to_name(), expected.slot(i).to_name())
          << c.what << ", slot " << Keys::slot_info()[i].name;
    }
  }
}

// The pad table follows the same rule with plain button codes, where 0 takes the place of the
// unbound binding.
TEST(PadRebinding, OptionalSlotsAreClearedAndOthersSwap) {
  PadButtons pad;
  pad.set_binding(15, code(Button::LeftThumb));  // sprint (optional) held it
  // free_camera had no button before, so there was nothing to hand back to sprint.
  EXPECT_EQ(pad.free_camera, code(Button::LeftThumb));
  EXPECT_EQ(pad.sprint, 0);

  PadButtons swap;
  swap.set_binding(0, code(Button::South));  // b held South, a's East goes to b
  EXPECT_EQ(swap.a, code(Button::South));
  EXPECT_EQ(swap.b, code(Button::East));

  PadButtons unchanged;
  // 16 equals SLOT_COUNT, the first index out of range.
  unchanged.set_binding(16, code(Button::South));
  EXPECT_EQ(unchanged, PadButtons{});
}

}  // namespace
}  // namespace velmor::settings
