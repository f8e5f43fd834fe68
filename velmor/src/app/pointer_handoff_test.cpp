// Who owns the pointer: the menus' predicate and the recapture for the game, over one table of
// application states.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/testing/app/pad_shortcut_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"

namespace velmor::app {
namespace {

using input::PointerMode;

// The two verdicts are independent, and a row may expect both: pointer_for_menus says who gets an
// event now, while maybe_recapture_pointer looks only at the App's own state.
struct HandoffCase {
  const char* name;
  std::function<void(testing::TestApp&, testing::RecordingMenus&)> setup;
  bool consumed = false;
  bool for_menus = false;
  bool recaptures = false;
};

TEST(PointerHandoff, MenusOrGame) {
  // With this title neither side acts: the menus do not claim the pointer, and the recapture is
  // kept for the port's game.
  constexpr std::uint64_t general_title = 0x0004000000055D00;
  const auto nothing = [](testing::TestApp&, testing::RecordingMenus&) {};
  const std::vector<HandoffCase> cases = {
      {"the port's game, nothing up", nothing, false, false, true},
      {"the menus consumed the event", nothing, true, true, true},
      {"the pause menu open",
       [](testing::TestApp& t, testing::RecordingMenus&) { t.app->ui.paused = true; }, false, true,
       false},
      {"the options window open",
       [](testing::TestApp& t, testing::RecordingMenus&) { t.app->ui.options_open = true; }, false,
       true, false},
      {"the settings window open",
       [](testing::TestApp& t, testing::RecordingMenus&) { t.app->ui.settings_open = true; }, false,
       true, false},
      {"a keyboard request",
       [](testing::TestApp& t, testing::RecordingMenus&) {
         // The session is already running when setup is called, so its system can be reached here.
         t.app->session->system->service_states.keyboard.request = core::services::Request{};
       },
       false, true, false},
      {"no session", [](testing::TestApp& t, testing::RecordingMenus&) { t.app->session.reset(); },
       false, true, false},
      {"a general title",
       [&](testing::TestApp& t, testing::RecordingMenus&) { t.start_session(general_title); },
       false, false, false},
      {"no MenuUi", [](testing::TestApp& t, testing::RecordingMenus&) { t.app->menu_ui.reset(); },
       false, false, true},
      {"the GUI wants the pointer",
       [](testing::TestApp&, testing::RecordingMenus& menus) { menus.pointer = true; }, false, true,
       true},
      {"the cheats window open: the GUI decides",
       [](testing::TestApp& t, testing::RecordingMenus&) { t.app->ui.cheats_open = true; }, false,
       false, true},
      {"released mode remembered",
       [](testing::TestApp& t, testing::RecordingMenus&) {
         // The recapture goes back to the remembered mode, and with Released remembered there is
         // nothing to go back to.
         t.app->held_input.pointer_mode = PointerMode::Released;
       },
       false, false, false},
      {"focus lost",
       [](testing::TestApp& t, testing::RecordingMenus&) { t.app->window_focused = false; }, false,
       false, false},
      {"suspended", [](testing::TestApp& t, testing::RecordingMenus&) { t.app->suspended = true; },
       false, false, false},
      {"mouse aim switched off by key",
       [](testing::TestApp& t, testing::RecordingMenus&) { t.app->aim_off_by_key = true; }, false,
       false, false},
  };

  for (const HandoffCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestApp t{std::nullopt};
    auto made = std::make_unique<testing::RecordingMenus>(std::make_shared<testing::MenuCalls>());
    testing::RecordingMenus& menus = *made;
    t.app->menu_ui = std::move(made);
    t.start_session(testing::PORT_TITLE);
    // Released after on-foot look: the record remembers on-foot.
    t.app->set_pointer_mode(1);
    // Cleared directly and not through set_pointer_mode, so that pointer_mode keeps OnFoot for the
    // recapture to use.
    t.app->held_input.captured = false;
    t.app->held_input.stylus_x = 10;  // a capture puts the stylus back to the centre
    c.setup(t, menus);

    // The predicate is const, so asking it first leaves the state for the recapture unchanged.
    EXPECT_EQ(t.app->pointer_for_menus(c.consumed), c.for_menus);
    t.app->maybe_recapture_pointer();
    EXPECT_EQ(t.app->held_input.captured, c.recaptures);
    if (c.recaptures) {
      // The capture must restore the mode remembered from before, not a default one.
      EXPECT_EQ(t.app->held_input.pointer_mode, PointerMode::OnFoot);
    } else {
      // A stylus still at 10 shows that no capture was even tried.
      EXPECT_EQ(t.app->held_input.stylus_x, 10);
    }
  }
}

// A second capture would look the same in the captured flag alone. The stylus tells them apart: it
// would jump from 10 to the centre in the middle of play if the early return were missing.
TEST(PointerHandoff, ACapturedPointerIsLeftAsItIs) {
  testing::TestApp t{std::nullopt};
  t.start_session(testing::PORT_TITLE);
  t.app->set_pointer_mode(0);
  t.app->held_input.stylus_x = 10;
  t.app->maybe_recapture_pointer();
  EXPECT_TRUE(t.app->held_input.captured);
  EXPECT_EQ(t.app->held_input.stylus_x, 10);
}

}  // namespace
}  // namespace velmor::app
