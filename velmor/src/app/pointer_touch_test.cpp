// The cursor's touch on the bottom screen across layouts: floor into 320 x 240 inside the
// screen's rectangle only, released outside it, without a shown bottom screen or a held button.
#include <gtest/gtest.h>

#include <cmath>

#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/app/window_testing.hpp"

namespace velmor::app {
namespace {

using testing::FakeWindow;
using testing::TestApp;

struct BottomRect {
  float left, top, width, height;
};

BottomRect bottom_of(std::uint32_t w, std::uint32_t h, gpu::LayoutKind kind, float top_width) {
  const gpu::ScreenLayout l = gpu::ScreenLayout::compute(w, h, kind, top_width, false);
  EXPECT_TRUE(l.bottom_shown);
  return {l.bottom_position[0], l.bottom_position[1], l.bottom_size[0], l.bottom_size[1]};
}

TEST(PointerToTouch, TheCursorMapsIntoTheBottomScreenAcrossLayouts) {
  struct Case {
    const char* name;
    std::uint8_t layout;
    gpu::LayoutKind kind;  // what the layout shows without a session
  };
  const Case cases[] = {
      {"stacked", 0, gpu::LayoutKind::Stacked},
      {"side by side", 1, gpu::LayoutKind::SideBySide},
      {"bottom only", 3, gpu::LayoutKind::BottomOnly},
      {"auto without a session", 5, gpu::LayoutKind::BottomOverTop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t(std::nullopt);
    App& app = *t.app;
    app.layout = c.layout;
    app.settings.top_shape = settings::TopShape::Console;
    FakeWindow window({1000, 700}, std::nullopt);
    const BottomRect b = bottom_of(1000, 700, c.kind, 400);
    app.cursor_touch_on = true;

    struct Point {
      float x, y;
      input::CursorTouch want;
    };
    const Point points[] = {
        {b.left, b.top, {1, 0, 0}},
        {b.left + b.width / 2, b.top + b.height / 2, {1, 160, 120}},
        {b.left + b.width * 0.999F, b.top + b.height * 0.999F, {1, 319, 239}},
        // The right and lower edges lie outside.
        {b.left + b.width, b.top, {}},
        {b.left, b.top + b.height, {}},
        {b.left - 1, b.top, {}},
    };
    for (const Point& p : points) {
      app.cursor = {p.x, p.y};
      app.held_input.cursor_touch = {1, 5, 5};
      app.pointer_to_touch(&window);
      EXPECT_EQ(app.held_input.cursor_touch.pressed, p.want.pressed) << p.x << "," << p.y;
      EXPECT_EQ(app.held_input.cursor_touch.x, p.want.x) << p.x << "," << p.y;
      EXPECT_EQ(app.held_input.cursor_touch.y, p.want.y) << p.x << "," << p.y;
    }

    // Without the button held nothing touches.
    app.cursor_touch_on = false;
    app.cursor = {b.left + 1, b.top + 1};
    app.pointer_to_touch(&window);
    EXPECT_EQ(app.held_input.cursor_touch.pressed, 0);
  }
}

TEST(PointerToTouch, ReleasedWhereNoBottomScreenShowsAndUntouchedWithoutAWindow) {
  TestApp t(std::nullopt);
  App& app = *t.app;
  FakeWindow window({800, 480}, std::nullopt);
  app.cursor_touch_on = true;
  app.cursor = {400, 240};

  // A title that reports its mode shows the top screen only in the automatic layout.
  t.start_session(std::nullopt);
  app.layout = 5;
  app.session->aim.mode_age = 0;
  app.held_input.cursor_touch = {1, 5, 5};
  app.pointer_to_touch(&window);
  EXPECT_EQ(app.held_input.cursor_touch.pressed, 0);

  // Once it stopped reporting the bottom screen is back.
  app.session->aim.mode_age = 11;
  app.pointer_to_touch(&window);
  EXPECT_EQ(app.held_input.cursor_touch.pressed, 1);

  app.held_input.cursor_touch = {1, 5, 5};
  app.pointer_to_touch(nullptr);
  EXPECT_EQ(app.held_input.cursor_touch.x, 5);
}

}  // namespace
}  // namespace velmor::app
