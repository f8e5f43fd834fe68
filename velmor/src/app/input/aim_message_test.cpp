// The aim message: keyboard tags and edges, the delta's easing, combining with the pads, the
// buttons the hooks take, and the mailbox words as a real guest memory holds them.
#include "velmor/src/app/input/aim_message.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "velmor-core/src/input/console_input.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/input/pointer_mode.hpp"

namespace velmor::app::input {
namespace {

using memory::HOST_MAILBOX_VADDR;

// Checks the aim message at two levels: the free functions on small built-up HeldInput and AimNote
// values, then App::write_aim_message from captured pointer to mailbox. The mailbox tests write
// through write_aim_mailbox into a GuestMemory and read the words back by guest address, so the
// word layout and the stored float bits are checked along with the logic. Mailbox contents and the
// carry count last from one write to the next, so the order of the writes within a test matters.
// Table rows are independent, each building its own input.
std::string tag_name(std::uint32_t tag) {
  std::string s;
  // The lowest byte is the first letter, so 0x314D414D comes out as MAM1.
  for (int i = 0; i < 4; ++i) s += static_cast<char>((tag >> (8 * i)) & 0xFF);
  return tag == 0 ? "none" : s;
}

// The mailbox's aim words, read from guest memory.
struct Words {
  std::string tag;
  float dx, dy;
  // Floats are compared exactly here, so the mailbox tests use deltas such as 0.25 and 0.5 whose
  // sums have no rounding.
  friend bool operator==(const Words&, const Words&) = default;
  // GoogleTest finds this by argument lookup, so a failed comparison shows the tag and deltas
  // instead of raw bytes.
  friend void PrintTo(const Words& w, std::ostream* out) {
    *out << w.tag << " (" << w.dx << ", " << w.dy << ")";
  }
};

// The deltas are kept as float bit patterns in 32-bit words, so they need a bit_cast; a numeric
// conversion would turn 1.0 into a huge number.
Words read_words(memory::GuestMemory& mem) {
  return {tag_name(mem.read_u32(HOST_MAILBOX_VADDR)),
          std::bit_cast<float>(mem.read_u32(HOST_MAILBOX_VADDR + 4)),
          std::bit_cast<float>(mem.read_u32(HOST_MAILBOX_VADDR + 8))};
}

AimNote note(const AimTag& tag, float dx, float dy) {
  return {tag.value, dx, dy};
}

class AimMailbox : public ::testing::Test {
 protected:
  // Each call stands for one frame. The fixture keeps the memory and the carry between calls, and
  // GoogleTest builds a new fixture for each test, so the count starts at 0.
  void write(const std::optional<AimNote>& n) { write_aim_mailbox(mem.mailbox(), carry, n); }

  memory::GuestMemory mem{0, 0x4000000};
  std::uint8_t carry = 0;
};

TEST(AimTags, FourLettersTheFirstLowest) {
  EXPECT_EQ(AimTag::MAM1.value, 0x314D414DU);
  EXPECT_EQ(AimTag::MLKR.value, 0x524B4C4DU);
  EXPECT_EQ(AimTag::of(0x524B4C4DU).priority, 4);
  EXPECT_EQ(AimTag::of(0x12345678U).family, AimFamily::None);
}

TEST_F(AimMailbox, AnUntakenDeltaIsCarriedFourTimesThenTheFifthFrameIsAlone) {
  // The first write is alone, the next four each add the untaken delta (2, 3, 4, 5), and the sixth
  // drops it. The seventh is 1 again and not 2, so reaching the limit does not start a new sum
  // while the message stays untaken.
  const std::vector<float> expected = {1, 2, 3, 4, 5, 1, 1};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    write(note(AimTag::MLK1, 1, -0.5F));
    EXPECT_EQ(read_words(mem), (Words{"MLK1", expected[i], -0.5F * expected[i]}));
  }
  // Another family starts over.
  write(note(AimTag::MAM1, 0.25F, 0));
  EXPECT_EQ(read_words(mem), (Words{"MAM1", 0.25F, 0}));
  EXPECT_EQ(carry, 0);
  // The hooks took the message (cleared the tag): the next delta is alone.
  mem.write_u32(HOST_MAILBOX_VADDR, 0);
  write(note(AimTag::MAM1, 0.5F, 0));
  EXPECT_EQ(read_words(mem), (Words{"MAM1", 0.5F, 0}));
  // A zero delta left in the mailbox counts no carry.
  write(note(AimTag::MAM1, 1, 0));
  // The untaken 0.5 was added to this 1, which is one carried frame.
  EXPECT_EQ(carry, 1);
  // Only the dx word is cleared. With dy already 0 the waiting delta is zero while the MAM1 tag
  // still stands, which is different from the hooks clearing the tag.
  mem.write_u32(HOST_MAILBOX_VADDR + 4, 0);
  write(note(AimTag::MAM1, 2, 3));
  EXPECT_EQ(read_words(mem), (Words{"MAM1", 2, 3}));
  EXPECT_EQ(carry, 0);
  // No message clears the words.
  write(std::nullopt);
  EXPECT_EQ(read_words(mem), (Words{"none", 0, 0}));
  EXPECT_EQ(carry, 0);
}

TEST_F(AimMailbox, AnUntakenPressIsKeptUnderPlainMotionAndReplacedByAnotherPress) {
  write(note(AimTag::MLKR, 1, 0));
  write(note(AimTag::MLK1, 1, 0));
  // The press keeps its tag under plain motion of its own family while the deltas add up: 1 + 1 =
  // 2.
  EXPECT_EQ(read_words(mem), (Words{"MLKR", 2, 0}));
  write(note(AimTag::MLKH, 1, 0));
  EXPECT_EQ(read_words(mem).tag, "MLKR");
  write(note(AimTag::MLKC, 1, 0));
  // MLKC replaces MLKR although its priority is lower (3 against 4), so between two presses the
  // newer one counts. The sum has grown over all four writes.
  EXPECT_EQ(read_words(mem), (Words{"MLKC", 4, 0}));
  // Even across families a waiting press stays; the delta is the new one's.
  write(note(AimTag::MAM1, 0.5F, 0));
  EXPECT_EQ(read_words(mem), (Words{"MLKC", 0.5F, 0}));
}

TEST(KeyboardAim, SmallMotionsAreHalvedLargeOnesPassWhole) {
  struct Case {
    float length, factor;
  };
  // Length 4 is halfway to the full-size limit of 8 and must give 0.75, halfway between 0.5 and 1.
  // The zero row shows that a captured pointer sends a message even without motion.
  const std::vector<Case> cases = {{4, 0.75F}, {8, 1}, {30, 1}, {0.01F, 0.5F}, {0, 0.5F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    HeldInput held;
    set_pointer_mode(held, PointerMode::OnFoot, nullptr, false);
    // 0.6 and -0.8 form a unit vector, so the motion has exactly the length of the row. At length
    // 4 it is (2.4, -3.2) and must become (1.8, -2.4): one factor from the length for both axes,
    // not one for each axis.
    held.pan_delta = {0.6F * c.length, -0.8F * c.length};
    const auto m = keyboard_message(held, 0);
    ASSERT_TRUE(m.has_value());
    EXPECT_NEAR(m->dx, 0.6F * c.length * c.factor, 1e-4);
    EXPECT_NEAR(m->dy, -0.8F * c.length * c.factor, 1e-4);
    // The message takes the motion, otherwise the next frame would send it again.
    EXPECT_EQ(held.pan_delta, (std::array<float, 2>{}));
  }
}

TEST(KeyboardAim, TagsEdgesAndWhatIsLeftWaiting) {
  struct Case {
    std::string what;
    PointerMode mode;
    std::uint8_t game_aim;
    bool capture;
    // The edges before the call; the last three fields are what must still be waiting after it.
    bool r_edge, center_edge, y_edge, free_cam;
    std::uint32_t buttons;
    std::string tag;  // "none" for no message
    bool r_left, center_left, y_left;
  };
  const auto on_foot = PointerMode::OnFoot;
  const auto flying = PointerMode::Flying;
  const std::vector<Case> cases = {
      {"R pressed now", on_foot, 1, true, false, true, true, false, BUTTON_R, "MLKR", false, true,
       true},
      {"centre before Y", on_foot, 1, true, false, true, true, false, 0, "MLKC", false, false,
       true},
      {"Y pressed now", on_foot, 1, true, false, false, false, false, BUTTON_Y, "MLRC", false,
       false, false},
      {"free camera", on_foot, 1, true, false, false, false, true, 0, "MLKF", false, false, false},
      {"plain look", on_foot, 1, true, false, false, false, false, 0, "MLK1", false, false, false},
      {"flying with a press", flying, 0, true, false, true, false, false, BUTTON_Y, "MAMR", false,
       false, false},
      {"flying plain", flying, 0, true, false, false, false, false, 0, "MAM1", false, false, false},
      {"captured flying while the game looks on foot", flying, 1, true, true, true, true, false, 0,
       "none", false, false, false},
      {"released", flying, 0, false, true, true, false, false, BUTTON_R, "none", false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeldInput held;
    if (c.capture) set_pointer_mode(held, c.mode, nullptr, false);
    held.game_aim = c.game_aim;
    held.r_edge = c.r_edge;
    held.center_edge = c.center_edge;
    held.y_edge = c.y_edge;
    held.free_cam_held = c.free_cam;
    held.pan_delta = {10, 0};
    const auto m = keyboard_message(held, c.buttons);
    EXPECT_EQ(m ? tag_name(m->tag) : "none", c.tag);
    // A press tag uses up only the edge it reports, so in the first row centre and Y wait for
    // later frames. The rows without a message drop their waiting edges instead of sending them
    // late.
    EXPECT_EQ(held.r_edge, c.r_left);
    EXPECT_EQ(held.center_edge, c.center_left);
    EXPECT_EQ(held.y_edge, c.y_left);
    // A captured pointer gives up its motion even when the modes disagree and nothing is sent; a
    // released one leaves it alone.
    EXPECT_EQ(held.pan_delta[0], c.capture ? 0 : 10);
  }

  // R held on: one edge, then the held tag.
  HeldInput held;
  // game_aim keeps its default of no report, which does not stop a captured pointer from sending.
  set_pointer_mode(held, PointerMode::OnFoot, nullptr, false);
  EXPECT_EQ(tag_name(keyboard_message(held, BUTTON_R)->tag), "MLKR");
  EXPECT_EQ(tag_name(keyboard_message(held, BUTTON_R)->tag), "MLKH");
  EXPECT_EQ(tag_name(keyboard_message(held, 0)->tag), "MLK1");
}

TEST(KeyboardAim, SprintingOnFootHidesTheSprintKeysButtons) {
  HeldInput held;
  // Puts the sprint key on the R slot as well, so R is the bit that must disappear. A comes from
  // another key and B from a wheel pulse, and both must stay.
  held.keys.r = held.keys.sprint;
  held.held_buttons = BUTTON_R | BUTTON_A;
  held.pulse_active = true;
  held.pulse_buttons = BUTTON_B;
  held.sprint_held = true;
  held.sprint_not_classic = true;
  EXPECT_EQ(edge_buttons(held, true), BUTTON_A | BUTTON_B);
  // The R bit is removed only while sprint is held, the mode is not classic and the player is on
  // foot; this line and the last one each take away one condition.
  EXPECT_EQ(edge_buttons(held, false), BUTTON_R | BUTTON_A | BUTTON_B);
  held.sprint_not_classic = false;
  EXPECT_EQ(edge_buttons(held, true), BUTTON_R | BUTTON_A | BUTTON_B);
}

TEST(CombineAim, SameFamilySumsDifferentFamiliesPickOne) {
  struct Case {
    std::string what;
    std::optional<AimNote> pad, keyboard, expected;
  };
  // Within a family the deltas add and the higher priority names the tag: MLKR (1, 2) with MLK1
  // (3, 4) gives MLKR (4, 6). Across families one note goes through whole, the keyboard's if it
  // moves or presses, otherwise the pad's.
  const std::vector<Case> cases = {
      {"pad press, keyboard plain", note(AimTag::MLKR, 1, 2), note(AimTag::MLK1, 3, 4),
       note(AimTag::MLKR, 4, 6)},
      {"equal priorities: the keyboard's tag", note(AimTag::MLKH, 1, 0), note(AimTag::MLKF, 1, 0),
       note(AimTag::MLKF, 2, 0)},
      {"keyboard moves in another family", note(AimTag::MLK1, 1, 1), note(AimTag::MAM1, 0.5F, 0),
       note(AimTag::MAM1, 0.5F, 0)},
      {"keyboard still in another family", note(AimTag::MLK1, 1, 1), note(AimTag::MAM1, 0, 0),
       note(AimTag::MLK1, 1, 1)},
      {"keyboard still but pressing", note(AimTag::MLK1, 1, 1), note(AimTag::MAMR, 0, 0),
       note(AimTag::MAMR, 0, 0)},
      {"pad alone", note(AimTag::MAMR, 1, 1), std::nullopt, note(AimTag::MAMR, 1, 1)},
      {"keyboard alone", std::nullopt, note(AimTag::MLK1, 2, 2), note(AimTag::MLK1, 2, 2)},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(combine_aim(c.pad, c.keyboard), c.expected);
  }
}

TEST(AppAimMessage, TheHooksTakeRAndYAndTurnZlZrIntoL) {
  struct Case {
    std::string what;
    bool capture, port_title, menu_open;
    std::uint32_t buttons, expected;
  };
  const std::vector<Case> cases = {
      {"R and Y go", true, true, false, BUTTON_R | BUTTON_Y | BUTTON_A, BUTTON_A},
      {"ZR reaches the console as L", true, true, false, BUTTON_ZR | BUTTON_R | BUTTON_B,
       BUTTON_L | BUTTON_B},
      {"ZL too", true, true, false, BUTTON_ZL, BUTTON_L},
      {"no message: untouched", false, true, false, BUTTON_ZR | BUTTON_R, BUTTON_ZR | BUTTON_R},
      {"a general title keeps them", true, false, false, BUTTON_ZR, BUTTON_ZR},
      {"a menu window: no message", true, true, true, BUTTON_Y, BUTTON_Y},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    App app(AppStart{}, platform::host_platform());
    memory::GuestMemory mem(0, 0x4000000);
    mem.write_u32(HOST_MAILBOX_VADDR + 12, 1);  // the game mode stays the frame step's
    if (c.capture) app.set_pointer_mode(1);
    // A motion of 8 units passes at full size, so the mailbox must show 8 unscaled.
    app.held_input.pan_delta = {8, 0};
    core::input::ConsoleInput record;
    record.buttons = c.buttons;
    app.write_aim_message(
        mem, FrameTerms{.game_mode = 1, .port_title = c.port_title, .menu_open = c.menu_open},
        record);
    EXPECT_EQ(record.buttons, c.expected);
    // port_title is left out on purpose: without it the keyboard's message still goes to the
    // mailbox, and only the buttons stay untouched.
    const bool sent = c.capture && !c.menu_open;
    EXPECT_EQ(read_words(mem), sent ? (Words{"MLK1", 8, 0}) : (Words{"none", 0, 0}));
    EXPECT_EQ(mem.read_u32(HOST_MAILBOX_VADDR + 12), 1U);
    // Only a sent message takes the motion.
    EXPECT_EQ(app.held_input.pan_delta[0], sent ? 0 : 8);
  }
}

TEST(AppAimMessage, EdgesWaitWhileAMenuWindowIsOpen) {
  App app(AppStart{}, platform::host_platform());
  memory::GuestMemory mem(0, 0x4000000);
  app.set_pointer_mode(1);
  app.held_input.held_buttons = BUTTON_R;
  core::input::ConsoleInput record;
  app.write_aim_message(mem, FrameTerms{.port_title = true, .menu_open = true}, record);
  // R is down, but the open menu keeps keyboard_message from running, so r_prev has not moved. Had
  // it advanced, the frame after the menu would report MLKH and the press would be lost.
  EXPECT_FALSE(app.held_input.r_prev);
  app.write_aim_message(mem, FrameTerms{.port_title = true}, record);
  EXPECT_EQ(read_words(mem).tag, "MLKR");
  EXPECT_TRUE(app.held_input.r_prev);
}

}  // namespace
}  // namespace velmor::app::input
