// The aim-mode tick, the capture decision and the touch regions of the game's screens.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qel-common/src/pointer/aim_mode.hpp"
#include "qel-common/src/pointer/game_scene.hpp"
#include "qel-common/src/pointer/touch_regions.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-gpu/src/state.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace qel::pointer {
namespace {

using velmor::gpu::LayoutKind;
namespace mem = velmor::memory;

// A multiple of 4 inside the 0x4000 bytes mapped at 0x08000000; its scene word, 0x2440 further on,
// is at 0x08002540 and so is mapped too.
constexpr std::uint32_t MENU_RECORD = 0x08000100;

std::uint8_t k(LayoutKind kind) {
  return static_cast<std::uint8_t>(kind);
}

// Guest memory with the menu words and a menu record the tests fill.
class GameMemory : public ::testing::Test {
 protected:
  // The first range holds MENU_GUARD, the second MENU_FLAGS and MENU_POINTER, the third the record
  // with its state and scene words. A mapping that fails ends the test here, since read_game_scene
  // would otherwise take the absent words for 0.
  void SetUp() override {
    ASSERT_TRUE(memory_.map(0x00D63000, 0x20000000, 0x1000, mem::PERM_READ | mem::PERM_WRITE,
                            mem::MemoryKind::Private));
    ASSERT_TRUE(memory_.map(0x00EE3000, 0x20001000, 0x1000, mem::PERM_READ | mem::PERM_WRITE,
                            mem::MemoryKind::Private));
    ASSERT_TRUE(memory_.map(0x08000000, 0x20002000, 0x4000, mem::PERM_READ | mem::PERM_WRITE,
                            mem::MemoryKind::Private));
  }
  // A menu up with scene word f (and the special-state bit when asked).
  void show_scene(std::uint32_t f, bool special = false, std::uint32_t record = MENU_RECORD) {
    // The guard bit and the flag bit must both be set, or read_game_scene returns nothing before
    // it looks at the pointer.
    memory_.write_u32(MENU_GUARD, 1);
    memory_.write_u32(MENU_FLAGS, 1U << 16);
    memory_.write_u32(MENU_POINTER, record);
    // Any other record is a pointer that read_game_scene has to turn down before it reads through
    // it, so no words are written for it.
    if (record == MENU_RECORD) {
      memory_.write_u32(record + MENU_STATE_OFFSET, special ? 1U << 30 : 0);
      memory_.write_u32(record + MENU_SCENE_OFFSET, f);
    }
  }
  // Clearing the flags word is enough to take the menu down; the guard, the pointer and the record
  // keep their values.
  void no_menu() { memory_.write_u32(MENU_FLAGS, 0); }

  mem::GuestMemory memory_{0, 0x4000000};
  velmor::gpu::GpuLiveState live_;
  // Bound to live_, which must stay declared above it because members are built in declaration
  // order. What a tick publishes through flags_ can then be read back from live_.
  ScreenFlags flags_{live_};
  // GoogleTest builds a new fixture for each test, so every test starts from the default state: no
  // battle, no mode seen, look_toggle at 1.
  AimModeState state_;
};

TEST_F(GameMemory, TheSceneIsReadOnlyWhileAMenuIsUpAndAValidRecordGivesIts) {
  EXPECT_FALSE(read_game_scene(memory_));
  struct Case {
    std::uint32_t f;
    bool special;
    std::uint32_t record;
    std::uint8_t scene;
  };
  // Words 1 to 7 come back as stored, while 0 and 8 lie outside and give 2. The special bit turns
  // 2 into 9 but leaves 3 alone, as it counts just for words below 3. The rows with a bad pointer
  // give 2, not the 5 they name.
  const Case cases[] = {
      {4, false, MENU_RECORD, 4},     {7, false, MENU_RECORD, 7}, {0, false, MENU_RECORD, 2},
      {8, false, MENU_RECORD, 2},     {2, true, MENU_RECORD, 9},  {3, true, MENU_RECORD, 3},
      {5, false, MENU_RECORD + 2, 2},  // not a multiple of 4
      {5, false, 0x07FFFFFC, 2},       // below the window
      {5, false, 0x18000000, 2},       // above it
  };
  for (const Case& c : cases) {
    show_scene(c.f, c.special, c.record);
    EXPECT_EQ(read_game_scene(memory_), c.scene) << c.f << " " << c.record;
  }
  // The menu flag is still set here, so this shows that a cleared guard alone hides the scene.
  memory_.write_u32(MENU_GUARD, 0);
  EXPECT_FALSE(read_game_scene(memory_));
  // Memory the title never had reads as nothing there, and is not the guest's access.
  mem::GuestMemory bare{0, 0x4000000};
  // word_at asks range_mapped before it reads, which is why the map of unmapped accesses stays
  // empty below.
  EXPECT_FALSE(read_game_scene(bare));
  EXPECT_TRUE(bare.unmapped_counts().empty());
}

// Reports for 5 frames, then none: in battle through the 90th silent frame, out from the 91st,
// as the flag byte the GPU side reads shows it.
TEST_F(GameMemory, InBattleHoldsForNinetyFramesAfterTheLastReport) {
  std::vector<std::uint8_t> seen;
  // Each report puts frames_since_mode back to 0, so the silent frames that follow are counted
  // from 1.
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_EQ(state_.tick(flags_, memory_, 1, false).in_battle, 1);
    EXPECT_EQ(live_.flag(static_cast<std::size_t>(Flag::in_battle)), 1);
    EXPECT_EQ(live_.flag(static_cast<std::size_t>(Flag::aim_active)), 1);
  }
  for (int silent = 1; silent <= 92; ++silent) {
    const TickResult r = state_.tick(flags_, memory_, 0, false);
    // frames_since_mode equals silent here: 90 is still below BATTLE_FRAMES, 91 is not. Frame 92
    // checks that the battle does not come back.
    EXPECT_EQ(r.in_battle, silent <= 90 ? 1 : 0) << silent;
    EXPECT_EQ(live_.flag(static_cast<std::size_t>(Flag::in_battle)), r.in_battle) << silent;
  }
  // An activity pulse counts as a report.
  live_.set_flag(static_cast<std::size_t>(Flag::activity_pulse), 1);
  EXPECT_EQ(state_.tick(flags_, memory_, 0, false).in_battle, 1);
  // The tick has taken the pulse, so one pulse restarts the count once.
  EXPECT_EQ(live_.flag(static_cast<std::size_t>(Flag::activity_pulse)), 0);
}

TEST_F(GameMemory, OnlyAClassChangeOfTheSceneIsReported) {
  struct Case {
    std::uint32_t from, to;
    bool changed;
  };
  // In classes the rows read 5 to 5, 2 to 5, 2 to 2, 5 to 2 and 5 to 5, so only the second and
  // fourth are changes.
  const Case cases[] = {{6, 7, false}, {4, 5, true}, {1, 4, false}, {5, 2, true}, {7, 5, false}};
  for (const Case& c : cases) {
    // This tick just stores the starting scene. Its own scene_changed depends on the row before,
    // so the result is dropped.
    show_scene(c.from);
    (void)state_.tick(flags_, memory_, 0, false);
    show_scene(c.to);
    const TickResult r = state_.tick(flags_, memory_, 0, false);
    EXPECT_EQ(r.scene_changed != 0, c.changed) << c.from << " -> " << c.to;
    EXPECT_EQ(r.scene_known, 1);
    EXPECT_EQ(live_.flag(static_cast<std::size_t>(Flag::scene_known)), 1);
    // The scene is stored even when its class stays the same, such as 7 after 6.
    EXPECT_EQ(state_.last_scene, read_game_scene(memory_));
  }
  no_menu();
  EXPECT_EQ(state_.tick(flags_, memory_, 0, false).scene_known, 0);
  EXPECT_EQ(live_.flag(static_cast<std::size_t>(Flag::scene_known)), 0);
}

TEST_F(GameMemory, TheTogglesFreeThePointerInMenusAndFlipTheCaptureInBattle) {
  // The first report answers the toggle: captured.
  TickResult r = state_.tick(flags_, memory_, 1, false);
  // mode_seen goes from 0 to 1 and look_toggle from 1 to 0, and with no scene and no idle screen
  // that captures the pointer.
  EXPECT_EQ(r.pointer_captured, 1);
  EXPECT_EQ(live_.flag(static_cast<std::size_t>(Flag::pointer_captured)), 1);
  // In battle without a scene the request flips the capture toggle.
  r = state_.tick(flags_, memory_, 1, true);
  // mode_seen is already set, so a further report no longer resets look_toggle and the request
  // takes it from 0 to 1. The next request takes it back to 0.
  EXPECT_EQ(r.toggle_value, 1);
  EXPECT_EQ(r.pointer_captured, 0);
  r = state_.tick(flags_, memory_, 1, true);
  EXPECT_EQ(r.pointer_captured, 1);
  // With a menu up it frees the pointer instead, and the pointer is never captured.
  show_scene(4);
  r = state_.tick(flags_, memory_, 1, true);
  // The scene alone blocks the capture: look_toggle is still 0, because this request went to
  // pointer_free.
  EXPECT_EQ(r.pointer_captured, 0);
  EXPECT_EQ(state_.pointer_free, 1);
  EXPECT_EQ(live_.flag(static_cast<std::size_t>(Flag::pointer_free)), 1);
  // The menu gone, not idle: the pointer is no longer kept free.
  no_menu();
  r = state_.tick(flags_, memory_, 1, false);
  EXPECT_EQ(state_.pointer_free, 0);
  // look_toggle kept its 0 while the menu was up, so the capture returns without a new request.
  EXPECT_EQ(r.pointer_captured, 1);
}

// Each screen flag's layout, with the game's layouts on and off.
TEST_F(GameMemory, EachScreenGivesItsLayoutAndWithoutAutoLayoutEveryGameKindIsLargeTop) {
  struct Case {
    const char* what;
    std::optional<Flag> flag;
    bool menu;
    std::uint8_t kind;
  };
  // The flag rows rely on a fresh state: quiet_frames starts at NEVER, so no refresh counts as
  // recent and the flag is used at once. flag_f is not one of the held screens; it reaches
  // FileSelect because it makes the frame not quiet.
  const Case cases[] = {
      {"a", Flag::flag_a, false, k(LayoutKind::Fuse)},
      {"b", Flag::flag_b, false, k(LayoutKind::WardensCrucible)},
      {"c", Flag::flag_c, false, k(LayoutKind::ChapterSelect)},
      {"d", Flag::flag_d, false, k(LayoutKind::ModeSelect)},
      {"e", Flag::flag_e, false, k(LayoutKind::SoloHub)},
      {"h", Flag::flag_h, false, k(LayoutKind::WeaponSelect)},
      {"f, not quiet", Flag::flag_f, false, k(LayoutKind::FileSelect)},
      {"a menu", std::nullopt, true, k(LayoutKind::Pause)},
  };
  for (const bool auto_layout : {true, false}) {
    for (const Case& c : cases) {
      // Built anew for each row, or a flag from an earlier row would still be on and could win by
      // its place in the order.
      velmor::gpu::GpuLiveState live;
      ScreenFlags flags(live);
      AimModeState state;
      if (c.flag) flags.set(*c.flag, true);
      if (c.menu) show_scene(4);
      TickResult input;
      // Filled by hand in place of a tick: the decision reads the scene from memory only when
      // scene_known is set.
      input.scene_known = c.menu ? 1 : 0;
      const CaptureDecision d =
          update_pointer_capture(state, flags, memory_, input, false, auto_layout);
      // pointer_free is 0 in each fresh state, so auto_layout alone decides between the screen's
      // own kind and LargeTop.
      const std::uint8_t want = auto_layout ? c.kind : k(LayoutKind::LargeTop);
      EXPECT_EQ(d.layout_kind, want) << c.what << " auto " << auto_layout;
      EXPECT_EQ(state.layout_kind, want) << c.what;
      EXPECT_EQ(d.menu_scene_used, c.menu) << c.what;
      no_menu();
    }
  }
  // Quiet without a screen flag: top only, or by the alternate kind and flag j.
  AimModeState state;
  TickResult input;
  EXPECT_EQ(update_pointer_capture(state, flags_, memory_, input, false, true).layout_kind,
            k(LayoutKind::TopOnly));
  input.toggle_value = 1;
  // flag_j is off here; with it on, the same toggle_value would give TopOnly.
  EXPECT_EQ(update_pointer_capture(state, flags_, memory_, input, false, true).layout_kind,
            k(LayoutKind::LargeTop));
  // In battle (forced) no screen flag holds.
  flags_.set(Flag::flag_a, true);
  input.in_battle = 1;
  const CaptureDecision d = update_pointer_capture(state, flags_, memory_, input, false, true);
  EXPECT_EQ(d.layout_kind, k(LayoutKind::LargeTop));
  // The state is the one from the call above, which had already chosen LargeTop, so nothing
  // changes. Had flag_a counted, the kind would have become Fuse.
  EXPECT_FALSE(d.kind_changed);
}

TEST_F(GameMemory, TheHudPieceFadesInOnAHitAndOutToItsFloorAndTheAnchorAndItemsAreGiven) {
  flags_.set(Flag::flag_b, true);
  live_.colour.store(0x123456);
  flags_.set(Flag::flag_i, true);
  const TickResult input;
  // The hit raises the fade by one step, from 0.48 to 0.64, and sets width_hold to 30.
  CaptureDecision d = update_pointer_capture(state_, flags_, memory_, input, true, true);
  EXPECT_EQ(d.hud_shown, 1U);
  // No width has been stored in live_ yet, and a width of 0 is replaced by the default.
  EXPECT_FLOAT_EQ(d.hud_width, 237.4F);
  EXPECT_FLOAT_EQ(d.hud_fade, 0.64F);
  // The colour is moved up by 8 bits, and flag_i puts the 1 in the low byte.
  EXPECT_EQ(d.hud_value, 0x12345601U);
  EXPECT_TRUE(d.kind_changed);
  EXPECT_TRUE(d.refresh);
  // Thirty frames of hold keep it rising to 1; then it falls by 0.035 a frame to 0.48.
  for (int i = 0; i < 30; ++i)
    d = update_pointer_capture(state_, flags_, memory_, input, false, true);
  // The third of the 30 frames already reaches 1, after 0.80 and 0.96; the others show that the
  // fade stops there while the hold runs down to 0.
  EXPECT_FLOAT_EQ(d.hud_fade, 1.0F);
  EXPECT_EQ(state_.width_hold, 0);
  d = update_pointer_capture(state_, flags_, memory_, input, false, true);
  EXPECT_FLOAT_EQ(d.hud_fade, 0.965F);
  // Another 14 frames would do, as 15 steps of 0.035 from 1 pass 0.48; the rest show that the fade
  // stays at its floor.
  for (int i = 0; i < 40; ++i)
    d = update_pointer_capture(state_, flags_, memory_, input, false, true);
  EXPECT_FLOAT_EQ(d.hud_fade, 0.48F);
  // A width change above 0.04 rises again; the width is clamped.
  live_.value_b.store(400.0F);
  d = update_pointer_capture(state_, flags_, memory_, input, false, true);
  // The width goes from 237.4 to 400, so the fade rises one step from its floor without a hit.
  EXPECT_FLOAT_EQ(d.hud_fade, 0.64F);
  EXPECT_FLOAT_EQ(d.hud_width, 304.0F);
  // One less than after a hit, because the frame of the change is already a rising one.
  EXPECT_EQ(state_.width_hold, 29);
  EXPECT_FALSE(d.kind_changed);

  flags_.set(Flag::flag_b, false);
  flags_.set(Flag::flag_c, true);
  // One call both clears the HUD state, since flag_b is no longer held, and gives the anchor. No
  // anchor position is stored, so the default of 302 is used.
  d = update_pointer_capture(state_, flags_, memory_, input, false, true);
  EXPECT_EQ(d.hud_shown, 0U);
  EXPECT_EQ(d.anchor_valid, 1U);
  EXPECT_FLOAT_EQ(d.anchor_x, 302.0F);
  // Dropped from 0.64 in one go, not by steps, so the piece starts from its floor when it is shown
  // again.
  EXPECT_FLOAT_EQ(state_.hud_fade, 0.48F);

  flags_.set(Flag::flag_c, false);
  flags_.set(Flag::flag_h, true);
  d = update_pointer_capture(state_, flags_, memory_, input, false, true);
  EXPECT_TRUE(d.item_valid);
  EXPECT_EQ(d.item_count, 1);  // at least one
  flags_.set(Flag::item_count, true);
  // set takes just on or off, so the count of 3 is written as a whole byte through live_.
  live_.set_flag(static_cast<std::size_t>(Flag::item_count), 3);
  d = update_pointer_capture(state_, flags_, memory_, input, false, true);
  EXPECT_EQ(d.item_count, 3);
  // The layout was WeaponSelect in the call before as well, so this refresh comes from the count
  // going from 1 to 3.
  EXPECT_TRUE(d.refresh);
}

// Passes a point straight to the regions, so that the table below needs neither a window nor a
// ScreenLayout.
std::optional<TouchPoint> wide(LayoutKind kind, float x, float y, std::uint8_t index = 0,
                               std::uint8_t scene = 0) {
  return touch_in_wide_units(k(kind), x, y, index, scene);
}

TEST(TouchRegions, TheGameScreensTouchWhereTheirPiecesAreDrawn) {
  struct Case {
    const char* what;
    LayoutKind kind;
    float x, y;
    std::uint8_t index, scene;
    std::optional<TouchPoint> touch;
  };
  // The chapter rows give x as a position on a 320-wide screen times 4/3, which takes it to the
  // 426.67-wide units: 150 becomes 200.
  constexpr float BAND = 190.5F / 234.5F * 240;  // y 194.5 on the chapter screen
  // Several rows come in pairs around an edge: x 56 still hits the bottom row of the file screen,
  // 56.1 does not. The pause rows use one point, 149.33 by 72, with different scenes: 6 and 2 map
  // it to different touches, 9 and 10 to none.
  const Case cases[] = {
      {"file: the left end of the bottom row", LayoutKind::FileSelect, 56, 195, 0, 0,
       TouchPoint{27, 219}},
      {"file: just past it, the centre region", LayoutKind::FileSelect, 56.1F, 195, 0, 0,
       std::nullopt},
      {"file: the right end", LayoutKind::FileSelect, 320, 200, 0, 0, TouchPoint{258, 220}},
      {"file: the centre", LayoutKind::FileSelect, 213.33333F, 178, 0, 0, TouchPoint{160, 95}},
      {"file: above the centre region", LayoutKind::FileSelect, 213.33333F, 113, 0, 0,
       std::nullopt},
      {"hub: outside all seven pieces", LayoutKind::SoloHub, 213.33333F, 5, 0, 0, std::nullopt},
      {"chapter: left band", LayoutKind::ChapterSelect, 20 * 4 / 3.0F, BAND, 0, 0,
       TouchPoint{40, 194}},
      {"chapter: middle band", LayoutKind::ChapterSelect, 150 * 4 / 3.0F, BAND, 0, 0,
       TouchPoint{167, 194}},
      {"chapter: right band", LayoutKind::ChapterSelect, 280 * 4 / 3.0F, BAND, 0, 0,
       TouchPoint{272, 194}},
      {"chapter: above the bands", LayoutKind::ChapterSelect, 150 * 4 / 3.0F, 100, 0, 0,
       TouchPoint{137, 101}},
      {"mode: inside", LayoutKind::ModeSelect, 155, 83, 0, 0, TouchPoint{100, 100}},
      {"mode: the bottom strip", LayoutKind::ModeSelect, 155, 202, 0, 0, std::nullopt},
      {"weapon: index 2 bottom left", LayoutKind::WeaponSelect, 39, 206, 2, 0, TouchPoint{46, 196}},
      {"weapon: index 2 elsewhere", LayoutKind::WeaponSelect, 78, 100, 2, 0, TouchPoint{148, 60}},
      {"weapon: index 2 pushed past the edge", LayoutKind::WeaponSelect, 240, 100, 2, 0,
       std::nullopt},
      {"weapon: index 4", LayoutKind::WeaponSelect, 84, 96, 4, 0, TouchPoint{100, 60}},
      {"pause: scene 9 corner", LayoutKind::Pause, 382.66666F, 225, 0, 9, TouchPoint{271, 223}},
      {"pause: scene 9 elsewhere", LayoutKind::Pause, 149.33333F, 72, 0, 9, std::nullopt},
      {"pause: scene 6 box", LayoutKind::Pause, 149.33333F, 72, 0, 6, TouchPoint{68, 88}},
      {"pause: scene 2 box", LayoutKind::Pause, 149.33333F, 72, 0, 2, TouchPoint{80, 60}},
      {"pause: scene held", LayoutKind::Pause, 149.33333F, 72, 0, 10, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wide(c.kind, c.x, c.y, c.index, c.scene), c.touch) << c.what;
}

// A 1280 x 720 window through the screen layout: a click at each solo-hub piece's top origin
// lands at its bottom origin.
TEST(TouchRegions, ASoloHubPiecesTopOriginInTheWindowTouchesItsBottomOrigin) {
  struct Piece {
    float x, y;
    TouchPoint touch;
  };
  // x and y are in units of a bottom rectangle 426.67 wide and 240 high; touch is the expected
  // point on the touch screen.
  const Piece pieces[] = {{213.33333F, 165, {133, 62}}, {368, 38, {282, 40}},
                          {54, 124, {34, 145}},         {366, 121, {256, 128}},
                          {76, 196, {130, 204}},        {368, 210, {265, 208}},
                          {22, 218, {21, 216}}};
  const auto s = velmor::gpu::ScreenLayout::compute(1280, 720, LayoutKind::SoloHub,
                                                    velmor::gpu::WIDE_WIDTH, false);
  // The clicks below are placed by the bottom rectangle, so the test ends here if the layout shows
  // none.
  ASSERT_TRUE(s.bottom_shown);
  PointerMapper mapper{.layout_kind = k(LayoutKind::SoloHub)};
  for (const Piece& p : pieces) {
    // The point is scaled from the wide units to the rectangle in the window. The extra 0.01 moves
    // it just inside the piece, since rounding on the way there and back could put a click on the
    // exact origin outside.
    const WindowPoint at{.width = 1280,
                         .height = 720,
                         .top_width = velmor::gpu::WIDE_WIDTH,
                         .x = s.bottom_position[0] + (p.x + 0.01F) / 426.66666F * s.bottom_size[0],
                         .y = s.bottom_position[1] + (p.y + 0.01F) / 240 * s.bottom_size[1]};
    EXPECT_EQ(mapper.touch_point(at), p.touch) << p.x << ", " << p.y;
  }
}

TEST(TouchRegions, TheCrucibleCornerTheTopOnlyBoxAndTheZoomedFileScreen) {
  // Turns a fraction u, v of the top or the bottom rectangle into a window point, so the cases do
  // not depend on where the layout puts the rectangles.
  const auto window = [](LayoutKind kind, float u, float v, bool top) {
    const auto s =
        velmor::gpu::ScreenLayout::compute(1280, 720, kind, velmor::gpu::WIDE_WIDTH, false);
    const auto& pos = top ? s.top_position : s.bottom_position;
    const auto& size = top ? s.top_size : s.bottom_size;
    return WindowPoint{.width = 1280,
                       .height = 720,
                       .top_width = velmor::gpu::WIDE_WIDTH,
                       .x = pos[0] + u * size[0],
                       .y = pos[1] + v * size[1]};
  };
  const std::uint8_t crucible = k(LayoutKind::WardensCrucible);
  EXPECT_EQ(touch_regions(window(LayoutKind::WardensCrucible, 0.05F, 0.9F, true), crucible, 0, 0),
            (TouchPoint{16, 221}));
  // The same height further right, at 0.2 of the width in place of 0.05, must miss the corner.
  EXPECT_NE(touch_regions(window(LayoutKind::WardensCrucible, 0.2F, 0.9F, true), crucible, 0, 0),
            (TouchPoint{16, 221}));
  // Top only: the middle of the top rectangle is the middle of the bottom screen.
  EXPECT_EQ(
      touch_regions(window(LayoutKind::TopOnly, 0.5F, 0.5F, true), k(LayoutKind::TopOnly), 0, 0),
      (TouchPoint{160, 120}));
  // The zoomed file screen doubles about its centre; the plain one does not.
  PointerMapper mapper{.layout_kind = k(LayoutKind::FileSelect), .zoom = true};
  // Row 179 of 240 is the centre of the zoom, so this point lands on the middle of the touch
  // screen.
  const WindowPoint centre = window(LayoutKind::FileSelect, 0.5F, 179.0F / 240, false);
  EXPECT_EQ(mapper.touch_point(centre), (TouchPoint{160, 120}));
  const WindowPoint off = window(LayoutKind::FileSelect, 0.55F, 190.0F / 240, false);
  // The point lies 0.05 * 426.67 = 21.3 units right of the centre and 190 - 179 = 11 below it.
  // Doubled, that is 42.7 and 22, which gives 202 and 142.
  EXPECT_EQ(mapper.touch_point(off), (TouchPoint{202, 142}));
  mapper.zoom = false;
  // Without the zoom the same point agrees with the file row above that maps 213.33, 178 to 160,
  // 95: it is 21.3 right and 12 below, and 1.5 times that gives 192 and 113.
  EXPECT_EQ(mapper.touch_point(off), (TouchPoint{192, 113}));
}

}  // namespace
}  // namespace qel::pointer
