// The multiplayer window over headless frames: the nickname's limit in code points, Join and the
// port's range, the room's members and offers, the session's bar, the settings' action, the
// password kept out of the settings, outside text shown whole, and the icon textures' bound.
#include "velmor/src/menus/multiplayer.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/menus/kit/texture_store.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::menus {
namespace {

namespace action = app::action;
using velmor::testing::UiHarness;

// Runs the window in a headless GUI and checks it through noted item rectangles, returned actions
// and drawn colours. The fixture owns everything the window takes by reference, so edits carry
// over from one frame to the next. Each frame advances the clock by 0.02 s, replaces the stored
// actions and drains the texture store into two running totals. Clicks and typing are built from
// several such frames, because the GUI reacts to changes between frames.
struct RoomFrames {
  UiHarness ui{ImVec2(1280, 720), false};
  app::UiState state;
  settings::Settings settings;
  std::optional<RoomView> view;
  kit::TextureStore textures;
  app::seams::UiActions actions;  // of the last frame
  double t = 0;
  std::size_t loaded = 0;  // textures made
  std::size_t freed = 0;

  RoomFrames() { state.room_open = true; }

  void frame() {
    ui.now = t += 0.02;
    ui.frame([&] { actions = show_multiplayer_window(state, settings, view, textures); });
    std::vector<velmor::present::OverlayTextureUpdate> updates;
    std::vector<std::uint64_t> frees;
    // Has to run every frame: the totals are sums of what each call hands over, and their
    // difference is the number of live textures.
    textures.take(updates, frees);
    loaded += updates.size();
    freed += frees.size();
  }
  [[nodiscard]] const kit::LoggedItem& item(std::string_view label) const {
    // A missing item fails the test but still returns an empty one, so the caller goes on without
    // a null pointer. ASSERT_NE cannot be used in a function that returns a value. The fallback is
    // static because a reference to it leaves the function.
    const kit::LoggedItem* found = ui.item(label);
    EXPECT_NE(found, nullptr) << label;
    static const kit::LoggedItem none;
    return found != nullptr ? *found : none;
  }
  [[nodiscard]] ImVec2 centre(std::string_view label) const {
    // The rectangle holds left, top, right and bottom, in that order.
    const auto& r = item(label).rect;
    return {(r[0] + r[2]) / 2, (r[1] + r[3]) / 2};
  }
  // Over, down, up; the release frame's actions are the click's.
  app::seams::UiActions click(std::string_view label) {
    // Lays the window out first, so that the item looked up next has its current rectangle.
    frame();
    ui.mouse = centre(label);
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
    // Copied now, since the next frame overwrites the actions.
    app::seams::UiActions clicked = actions;
    // ImGui's position for no mouse at all, so nothing stays hovered, tooltips included.
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
    // Puts a second between clicks, so that the next one is not taken for a double click.
    t += 1.0;
    return clicked;
  }
  app::seams::UiActions type(std::string_view label, std::string text) {
    (void)click(label);
    // The click before gave the field the focus; the returned actions are those of the frame that
    // takes the text.
    ui.typed = std::move(text);
    frame();
    return actions;
  }
  [[nodiscard]] float text_width(std::string_view text) const {
    // CalcTextSize measures with the font of the current context, so the harness's own has to be
    // current.
    ImGui::SetCurrentContext(ui.context());
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  }
};

TEST(MultiplayerWindow, TheNicknameTakesTenCodePointsAndItsEditsAskToApplyTheSettings) {
  RoomFrames f;
  f.settings.nickname = "\u00C5\u00C5\u00C5\u00C5\u00C5\u00C5\u00C5\u00C5\u00C5";  // 9, 18 bytes
  // One place is left, so the first character goes in and the x is dropped. A limit of ten bytes
  // would have refused both, as the name already has 18.
  const app::seams::UiActions typed = f.type("nickname", "\u00E9x");
  EXPECT_EQ(f.settings.nickname, "\u00C5\u00C5\u00C5\u00C5\u00C5\u00C5\u00C5\u00C5\u00C5\u00E9");
  EXPECT_EQ(typed, app::seams::UiActions{action::ApplySettings{}});
  // A frame without an edit asks nothing.
  f.frame();
  EXPECT_TRUE(f.actions.empty());
}

TEST(MultiplayerWindow, JoinWantsAnAddressAndThePortStaysInItsRange) {
  RoomFrames f;
  f.settings.room_address = "   ";
  f.frame();
  EXPECT_FALSE(f.item("Join").enabled);
  // A click on the disabled button goes through all its frames and still yields no action.
  EXPECT_TRUE(f.click("Join").empty());
  f.settings.room_address = " 10.0.0.7:24873 ";
  f.frame();
  EXPECT_TRUE(f.item("Join").enabled);
  EXPECT_EQ(f.click("Join"), app::seams::UiActions{action::JoinRoom{}});
  EXPECT_EQ(f.click("Open"), app::seams::UiActions{action::OpenRoom{}});

  // Dragged far to the left from 1,030, then 70000 typed into it.
  f.settings.room_port = 1030;
  f.frame();
  const ImVec2 at = f.centre("port");
  f.ui.mouse = at;
  f.frame();
  f.ui.mouse_down = true;
  f.frame();
  // Collected over the whole drag: once the port rests at its lower bound, further frames change
  // nothing and ask for nothing.
  bool applied = false;
  for (int i = 1; i <= 20; ++i) {
    // Twenty steps of 20 pixels make 400, at 0.25 per pixel about 100 ports down. That is far more
    // than the 6 between 1030 and 1024, so the clamp has to act.
    f.ui.mouse = ImVec2(at.x - 20.0F * static_cast<float>(i), at.y);
    f.frame();
    applied = applied ||
              (!f.actions.empty() && f.actions.back() == app::UiAction{action::ApplySettings{}});
  }
  f.ui.mouse_down = false;
  f.frame();
  EXPECT_EQ(f.settings.room_port, 1024);
  EXPECT_TRUE(applied);
  // A click with Ctrl held turns the drag field into a text field.
  f.ui.ctrl = true;
  (void)f.click("port");
  f.ui.ctrl = false;
  // Too large for 16 bits: cut down without a clamp it would become 4464, which is why the test
  // expects exactly 65535.
  f.ui.typed = "70000";
  f.frame();
  f.ui.enter = true;
  f.frame();
  f.frame();
  EXPECT_EQ(f.settings.room_port, 65535);
}

TEST(MultiplayerWindow, ThePasswordStaysOutOfTheSettings) {
  RoomFrames f;
  const settings::Settings before = f.settings;
  EXPECT_TRUE(f.type("password", "amber-heron").empty());
  EXPECT_EQ(f.state.room_password, "amber-heron");
  // Compares the settings as a whole, so a password landing in any compared field would show.
  EXPECT_EQ(f.settings, before);
}

TEST(MultiplayerWindow, TheRoomListsItsMembersAndWhatOthersNamedIsShownWhole) {
  RoomFrames f;
  f.view = RoomView{
      .room_name = "##x", .members = {{"A", "B"}, {"%n%s%s", ""}}, .hosting = true, .port = 24873};
  f.frame();
  // Widths reveal lost text: as a label, everything from ## on would vanish, and as a format, the
  // % sequences of the second member would be consumed.
  EXPECT_EQ(f.item("room name").rect[2] - f.item("room name").rect[0],
            f.text_width("In the room ##x"));
  EXPECT_FLOAT_EQ(f.item("member 0").rect[2] - f.item("member 0").rect[0],
                  f.text_width("A, playing B"));
  EXPECT_FLOAT_EQ(f.item("member 1").rect[2] - f.item("member 1").rect[0], f.text_width("%n%s%s"));
  EXPECT_NE(f.ui.item("hosting"), nullptr);
  EXPECT_EQ(f.click("Close the room"), app::seams::UiActions{action::LeaveRoom{}});
  // In a room the fields for joining and opening are not drawn at all.
  EXPECT_EQ(f.ui.item("Join"), nullptr);

  f.view->hosting = false;
  f.frame();
  EXPECT_EQ(f.ui.item("hosting"), nullptr);
  EXPECT_EQ(f.click("Leave the room"), app::seams::UiActions{action::LeaveRoom{}});
  // Without Download Play information there is no such section.
  EXPECT_EQ(f.ui.item("no offers"), nullptr);
}

TEST(MultiplayerWindow, OffersJoinOnlyWithoutAStatusAndASessionShowsItsBar) {
  RoomFrames f;
  f.view = RoomView{.room_name = "Lakeside", .download_play = DownloadPlayView{}};
  f.frame();
  EXPECT_NE(f.ui.item("no offers"), nullptr);

  f.view->download_play->offers = {
      {.title = "Ember", .host = "Tess", .id = 1, .joined = 1, .capacity = 4},
      {.title = "Frost",
       .host = "Wren",
       .status = "The host's game takes no more guests.",
       .id = 2,
       .joined = 4,
       .capacity = 4}};
  f.frame();
  EXPECT_EQ(f.ui.item("no offers"), nullptr);
  EXPECT_TRUE(f.item("join offer 0").enabled);
  EXPECT_FALSE(f.item("join offer 1").enabled);
  EXPECT_EQ(f.ui.item("offer status 0"), nullptr);
  // The status lies under its row.
  EXPECT_GT(f.item("offer status 1").rect[1], f.item("offer 1").rect[3]);
  EXPECT_EQ(f.click("join offer 0"), app::seams::UiActions{action::JoinDownloadPlay{0}});
  // The second offer has a status, so its button is disabled and the click has no effect.
  EXPECT_TRUE(f.click("join offer 1").empty());

  // A session replaces the offers with its status, its bar full past 1, and Leave.
  f.view->download_play->session_status = "Downloading the game.";
  f.view->download_play->session_progress = 1.5F;
  f.frame();
  EXPECT_EQ(f.ui.item("offer 0"), nullptr);
  const auto bar = f.item("session progress").rect;
  ImGui::SetCurrentContext(f.ui.context());
  // Finds the extent of what was drawn in the bar's fill colour. Progress of 1.5 is clamped to 1,
  // so the fill spans the bar, give or take 2 pixels.
  const auto filled = f.ui.bounds(ImGui::GetColorU32(ImGuiCol_PlotHistogram));
  ASSERT_TRUE(filled.has_value());
  EXPECT_GE((*filled)[2] - (*filled)[0], bar[2] - bar[0] - 2.0F);
  EXPECT_EQ(f.click("Leave"), app::seams::UiActions{action::LeaveDownloadPlay{}});
}

TEST(MultiplayerWindow, IconTexturesFollowTheOffersListedAndOnlyWholeIconsAreMade) {
  RoomFrames f;
  f.view = RoomView{.room_name = "Lakeside", .download_play = DownloadPlayView{}};
  auto& offers = f.view->download_play->offers;
  offers = {{.title = "Short", .icon = std::vector<std::uint8_t>(100, 0xFF), .id = 7}};
  f.frame();
  // 100 bytes are not a whole icon, so no texture may be made from them.
  EXPECT_EQ(f.loaded, 0u);
  EXPECT_EQ(f.ui.item("offer icon 0"), nullptr);

  // A peer that changes its offer's id every frame.
  for (std::uint64_t id = 1; id <= 1000; ++id) {
    offers = {{.title = "Cycling",
               .icon = std::vector<std::uint8_t>(OFFER_ICON_BYTES, 0x80),
               .id = 1000 + id}};
    f.frame();
    // Each frame drops the previous id's texture and makes one for the new id, so after frame n
    // there are n loads and at least n - 1 frees.
    ASSERT_LE(f.loaded - f.freed, 1u) << id;
  }
  // Shows that every id did get its texture; otherwise the bound above would also hold if none
  // were ever made.
  EXPECT_EQ(f.loaded, 1000u);
  const auto icon = f.item("offer icon 0").rect;
  EXPECT_FLOAT_EQ(icon[2] - icon[0], 32.0F);
  EXPECT_FLOAT_EQ(icon[3] - icon[1], 32.0F);
  // Out of the room: every texture goes.
  f.view.reset();
  f.frame();
  f.frame();
  EXPECT_TRUE(f.state.dlp_icons.empty());
  // With the view gone, each texture ever made must have been given back.
  EXPECT_EQ(f.freed, f.loaded);
}

}  // namespace
}  // namespace velmor::menus
