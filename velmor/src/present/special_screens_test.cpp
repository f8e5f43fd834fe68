// The special-screen programs drawn by the Vulkan presenter into a 1280 x 720 window on lavapipe,
// read back through the X server and probed where the programs fix a value.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/display/window_pixels.hpp"
#include "testing/pictures/pictures.hpp"
#include "testing/pictures/special_inputs.hpp"
#include "testing/vulkan/validation_listener.hpp"
#include "velmor-gpu/src/screen_layout.hpp"
#include "velmor-present/src/screen_picture.hpp"
#include "velmor-present/src/vulkan/frame_rules.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"

namespace velmor::present {
namespace {

using gpu::LayoutKind;

constexpr float CANVAS_W = 426.66666F;
constexpr float CANVAS_H = 240.0F;

struct Rgb {
  double r = 0, g = 0, b = 0;
};

using velmor::testing::painted;

std::vector<std::uint8_t> flat(std::uint32_t w, std::array<std::uint8_t, 3> c) {
  return painted(w, 240, [&](int, int) { return c; });
}

velmor::present::ScreenPicture host(std::uint32_t w, const std::vector<std::uint8_t>& bytes) {
  velmor::present::ScreenPicture p;
  p.width = w;
  p.height = 240;
  p.pixels = bytes;
  return p;
}

class SpecialScreens : public testing::vulkan::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(platform::sdl::testing::start_test_video()) << SDL_GetError();
    platform::sdl::WindowAttributes a;
    a.title = "special screens";
    a.inner_size = {1280, 720};
    auto made = Presenter::create(loop, a, PresenterKind::vulkan);
    ASSERT_TRUE(made.has_value()) << made.error();
    presenter.emplace(std::move(*made));
    p = presenter->vulkan();
    const auto handle = presenter->window().native_handle();
    ASSERT_TRUE(handle.has_value()) << handle.error();
    display = handle->display;
    window = handle->window;
    velmor::testing::keep_window_contents(display, window);
  }
  void TearDown() override {
    presenter.reset();
    VulkanTest::TearDown();
  }

  // The window once these pictures are on it: presented until two reads in a row agree (a
  // present reaches the server a frame or two later).
  std::vector<std::uint32_t> show(const std::vector<std::uint8_t>& top,
                                  const std::vector<std::uint8_t>& bottom) {
    const auto present = [&] {
      EXPECT_TRUE(p->present_frame(host(400, top), host(320, bottom), {}).has_value());
    };
    for (int i = 0; i < 6; ++i) present();
    std::vector<std::uint32_t> last;
    for (int tries = 0; tries < 50; ++tries) {
      present();
      auto pixels = velmor::testing::window_pixels(display, window, 1280, 720);
      EXPECT_TRUE(pixels.has_value());
      if (!pixels) return {};
      if (*pixels == last) break;
      last = std::move(*pixels);
    }
    return last;
  }

  // The window pixel over canvas point c, and the canvas point of that pixel's centre.
  struct Probe {
    int x = 0, y = 0;
    float cx = 0, cy = 0;
  };
  [[nodiscard]] Probe probe(float cx, float cy) const {
    const gpu::ScreenLayout placement = gpu::ScreenLayout::compute(
        1280, 720, velmor::present::vulkan::special_canvas(p->settings.layout_kind), 400.0F, false);
    const float sx = placement.top_size[0] / CANVAS_W;
    const float sy = placement.top_size[1] / CANVAS_H;
    Probe out;
    out.x = static_cast<int>(std::floor(placement.top_position[0] + cx * sx));
    out.y = static_cast<int>(std::floor(placement.top_position[1] + cy * sy));
    out.cx = (static_cast<float>(out.x) + 0.5F - placement.top_position[0]) / sx;
    out.cy = (static_cast<float>(out.y) + 0.5F - placement.top_position[1]) / sy;
    return out;
  }

  // The canvas x of the middle of the longest run of pixels in canvas row y that `is` picks.
  [[nodiscard]] float run_centre(const std::vector<std::uint32_t>& pixels, float y,
                                 const std::function<bool(Rgb)>& is) const {
    const Probe row = probe(0.0F, y);
    int best_start = 0, best_length = 0, start = 0, length = 0;
    for (int x = 0; x < 1280; ++x) {
      const Probe q{x, row.y, 0, 0};
      if (is(at(pixels, q))) {
        if (length++ == 0) start = x;
        if (length > best_length) {
          best_length = length;
          best_start = start;
        }
      } else {
        length = 0;
      }
    }
    const gpu::ScreenLayout placement = gpu::ScreenLayout::compute(
        1280, 720, velmor::present::vulkan::special_canvas(p->settings.layout_kind), 400.0F, false);
    const float middle = static_cast<float>(best_start) + static_cast<float>(best_length) / 2.0F;
    return (middle - placement.top_position[0]) / placement.top_size[0] * CANVAS_W;
  }

  static Rgb at(const std::vector<std::uint32_t>& pixels, const Probe& q) {
    const std::uint32_t v =
        pixels[static_cast<std::size_t>(q.y) * 1280 + static_cast<std::size_t>(q.x)];
    return {(v & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0};
  }

  static ::testing::AssertionResult near(const Rgb& got, const Rgb& want,
                                         double tolerance = 2.5 / 255) {
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "(" << got.r * 255 << ", " << got.g * 255 << ", " << got.b * 255 << ") against ("
           << want.r * 255 << ", " << want.g * 255 << ", " << want.b * 255 << ")";
  }

  platform::sdl::EventLoop loop;
  std::optional<Presenter> presenter;
  velmor::present::vulkan::VulkanPresenter* p = nullptr;
  void* display = nullptr;
  std::uintptr_t window = 0;
};

// The Warden's Crucible's background at canvas point (x, y): the base colour times its warmth
// and the fade.
Rgb crucible_background(Rgb base, float x, float y, double fade) {
  const double nx = x / CANVAS_W * 2 - 1;
  const double ny = y / CANVAS_H * 2 - 1;
  const double edge = std::clamp(std::hypot(0.9 * nx, 0.5 * ny) - 0.62, 0.0, 1.0);
  const double lift = std::clamp(1.0 - y / 53.0, 0.0, 1.0) * 0.55;
  const double warmth = std::clamp(0.85 * edge + 0.42 * lift, 0.0, 1.0);
  return {base.r * warmth * fade, base.g * warmth * fade, base.b * warmth * fade};
}

TEST_F(SpecialScreens, TheCruciblesBackgroundAndWhatHidesWithTheControls) {
  p->settings.layout_kind = static_cast<std::uint8_t>(LayoutKind::WardensCrucible);
  const auto top = flat(400, {153, 153, 153});  // 0.6: the fade is whole
  const auto bottom = flat(320, {51, 102, 25});

  const Probe corner = probe(4.0F, 120.0F);       // background alone
  const Probe in_panel = probe(40.0F, 120.0F);    // the panel, beside the bottom picture
  const Probe in_title = probe(200.0F, 7.0F);     // the title strip
  const Probe in_bottom = probe(213.0F, 126.0F);  // bottom pixel about (160, 120)

  p->settings.hud_visible = 1;
  auto pixels = show(top, bottom);
  EXPECT_TRUE(near(at(pixels, corner),
                   crucible_background({0.13, 0.02, 0.015}, corner.cx, corner.cy, 1.0)));
  p->settings.hud_visible = 65281;  // red 255
  pixels = show(top, bottom);
  EXPECT_TRUE(
      near(at(pixels, corner), crucible_background({1.0, 0.0, 0.0}, corner.cx, corner.cy, 1.0)));
  // The panel and the title show the top picture while the controls do.
  EXPECT_FALSE(near(at(pixels, in_panel),
                    crucible_background({1.0, 0.0, 0.0}, in_panel.cx, in_panel.cy, 1.0)));
  EXPECT_FALSE(near(at(pixels, in_title),
                    crucible_background({1.0, 0.0, 0.0}, in_title.cx, in_title.cy, 1.0)));

  // Bit 0 clear: no panel or title, the fade whole, the bottom picture screen-blended.
  p->settings.hud_visible = 0;
  pixels = show(top, bottom);
  const Rgb base{0.13, 0.02, 0.015};
  EXPECT_TRUE(near(at(pixels, in_panel), crucible_background(base, in_panel.cx, in_panel.cy, 1.0)));
  EXPECT_TRUE(near(at(pixels, in_title), crucible_background(base, in_title.cx, in_title.cy, 1.0)));
  const Rgb under = crucible_background(base, in_bottom.cx, in_bottom.cy, 1.0);
  const Rgb c{51 / 255.0, 102 / 255.0, 25 / 255.0};
  EXPECT_TRUE(
      near(at(pixels, in_bottom), {1 - (1 - under.r) * (1 - c.r), 1 - (1 - under.g) * (1 - c.g),
                                   1 - (1 - under.b) * (1 - c.b)}));
}

// The cursor's pointer and box: both at canvas x 364.44 for 320, and for -20 the pointer at
// 43.33 with the box held at 48. The box shows the top picture whole (0.6 grey) inside; the
// pointer is blue. The top picture is dark left of x 110, so no badge shows.
TEST_F(SpecialScreens, TheCursorFollowsItsPosition) {
  p->settings.layout_kind = static_cast<std::uint8_t>(LayoutKind::WardensCrucible);
  p->settings.hud_visible = 1;
  p->settings.cursor_opacity = 1.0F;
  const auto top = painted(400, 240, [](int x, int) {
    return x < 110 ? std::array<std::uint8_t, 3>{12, 12, 12}
                   : std::array<std::uint8_t, 3>{153, 153, 153};
  });
  const auto bottom = flat(320, {0, 0, 0});
  struct Case {
    float cursor_x, pointer, box;
  };
  for (const Case c : {Case{320.0F, 364.44444F, 364.44444F}, Case{-20.0F, 43.33333F, 48.0F}}) {
    SCOPED_TRACE(c.cursor_x);
    p->settings.cursor_x = c.cursor_x;
    const auto pixels = show(top, bottom);
    // The box's middle row: the run of the top picture's own grey.
    const float box = run_centre(pixels, 66.4F, [](Rgb v) {
      return std::abs(v.r - 0.6) < 0.01 && std::abs(v.b - 0.6) < 0.01;
    });
    // Three units above the pointer's base, where it is 5.7 units wide.
    const float pointer =
        run_centre(pixels, 66.4F - 16.8F - 3.0F, [](Rgb v) { return v.b > v.r + 0.25; });
    EXPECT_NEAR(box, c.box, 0.5F);
    EXPECT_NEAR(pointer, c.pointer, 0.5F);
  }
}

// Above the box, clear of the pointer and the shadow: the halo tints it only when the cursor
// is active.
TEST_F(SpecialScreens, OnlyAnActiveCursorGlows) {
  p->settings.layout_kind = static_cast<std::uint8_t>(LayoutKind::WardensCrucible);
  p->settings.hud_visible = 1;
  p->settings.cursor_x = 160.0F;  // the box centre at 213.33
  const auto top = flat(400, {153, 153, 153});
  const auto bottom = flat(320, {0, 0, 0});
  const Probe above = probe(213.33333F + 20.0F, 66.4F - 16.3F - 3.0F);
  p->settings.cursor_opacity = 0.48F;
  const Rgb resting = at(show(top, bottom), above);
  p->settings.cursor_opacity = 1.0F;
  const Rgb active = at(show(top, bottom), above);
  const double d = (66.4 - 16.3) - above.cy;  // the distance to the box's top edge
  const double glow = std::exp(-0.55 * d) * 0.38;
  EXPECT_TRUE(
      near(active, {resting.r + (1.0 - resting.r) * glow, resting.g + (0.58 - resting.g) * glow,
                    resting.b + (0.22 - resting.b) * glow}));
}

TEST_F(SpecialScreens, AChapterTitleEndingAt80OrLessEndsAt302) {
  p->settings.layout_kind = static_cast<std::uint8_t>(LayoutKind::ChapterSelect);
  const auto top = painted(400, 240, [](int x, int y) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 5 % 256),
                                       static_cast<std::uint8_t>(y * 7 % 256), 200};
  });
  const auto bottom = flat(320, {220, 210, 190});
  p->settings.title_right = 80.0F;
  const auto at_80 = show(top, bottom);
  p->settings.title_right = 302.0F;
  const auto at_302 = show(top, bottom);
  p->settings.title_right = 200.0F;
  const auto at_200 = show(top, bottom);
  EXPECT_EQ(at_80, at_302);
  EXPECT_NE(at_200, at_302);
}

// The hub screens' keyed bottom pictures: a square of colour on the key shows over the top
// picture, the key itself does not; a key at or below its threshold leaves the top untouched.
TEST_F(SpecialScreens, TheHubKeysTheBottomPicture) {
  const std::array<std::uint8_t, 3> grey = {100, 100, 100};
  const auto top = flat(400, grey);
  const Rgb top_colour{100 / 255.0, 100 / 255.0, 100 / 255.0};
  // The bottom picture on `key`, with a square of `inside` over bottom pixels 140-180, 60-100
  // (or 140-180, 140-180 for the file screen, whose key acts below canvas y 114).
  const auto keyed = [](std::array<std::uint8_t, 3> key, std::array<std::uint8_t, 3> inside,
                        int y0) {
    return painted(320, 240, [=](int x, int y) {
      return x >= 140 && x < 180 && y >= y0 && y < y0 + 40 ? inside : key;
    });
  };
  struct Case {
    LayoutKind kind;
    std::array<std::uint8_t, 3> key, inside;
    int y0;
    bool keyed;
  };
  const Case cases[] = {
      {LayoutKind::ModeSelect, {0, 0, 255}, {255, 0, 0}, 60, true},
      {LayoutKind::FileSelect, {0, 255, 255}, {255, 0, 0}, 140, true},
      {LayoutKind::SoloHub, {255, 0, 255}, {0, 255, 0}, 60, true},
      // 12 / 255 = 0.047: not above 0.05, so nothing of the bottom shows.
      {LayoutKind::SoloHub, {12, 0, 12}, {0, 255, 0}, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.kind) << " key " << static_cast<int>(c.key[0]));
    p->settings.layout_kind = static_cast<std::uint8_t>(c.kind);
    const auto pixels = show(top, keyed(c.key, c.inside, c.y0));
    // The bottom picture spans the canvas: bottom pixel b is canvas b * (W / 320, 1).
    const Probe square = probe(160.0F * CANVAS_W / 320.0F, static_cast<float>(c.y0) + 20.0F);
    const Probe key = probe(60.0F * CANVAS_W / 320.0F, static_cast<float>(c.y0) + 20.0F);
    const Rgb inside{c.inside[0] / 255.0, c.inside[1] / 255.0, c.inside[2] / 255.0};
    EXPECT_TRUE(near(at(pixels, square), c.keyed ? inside : top_colour));
    EXPECT_TRUE(near(at(pixels, key), top_colour));
  }
}

// The weapon screens' panel: 320 s x 240 s with its left edge at pad0 and its foot on the
// canvas bottom. A half-keyed colour keeps half the top outside the wells, and none inside one.
TEST_F(SpecialScreens, TheWeaponPanelAndItsWells) {
  p->settings.layout_kind = static_cast<std::uint8_t>(LayoutKind::WeaponSelect);
  const auto top = flat(400, {100, 100, 100});
  const auto bottom = painted(320, 240, [](int x, int y) {
    if (x >= 140 && x < 180 && y >= 90 && y < 130) return std::array<std::uint8_t, 3>{0, 255, 0};
    if (x >= 60 && x < 100 && y >= 90 && y < 130) return std::array<std::uint8_t, 3>{128, 0, 128};
    return std::array<std::uint8_t, 3>{255, 0, 255};
  });
  struct Case {
    std::uint8_t view;
    float pad0, pad1;
    bool well;
  };
  for (const Case c : {Case{2, 0.0F, 0.78F, false}, Case{5, 4.0F, 0.77F, true}}) {
    SCOPED_TRACE(static_cast<int>(c.view));
    p->settings.weapon_view = c.view;
    const auto pixels = show(top, bottom);
    const auto canvas_of = [&](float bx, float by) {
      return probe(c.pad0 + bx * c.pad1, CANVAS_H - 240.0F * c.pad1 + by * c.pad1);
    };
    EXPECT_TRUE(near(at(pixels, canvas_of(160.0F, 110.0F)), {0.0, 1.0, 0.0}));
    EXPECT_TRUE(
        near(at(pixels, canvas_of(30.0F, 110.0F)), {100 / 255.0, 100 / 255.0, 100 / 255.0}));
    // raw 0.502: inside the well bg 0 shows the colour; outside, bg (raw - 0.03) / 0.97.
    const double half = 128 / 255.0;
    const double bg = c.well ? 0.0 : (half - 0.03) / 0.97;
    const double grey = 100 / 255.0;
    EXPECT_TRUE(near(
        at(pixels, canvas_of(80.0F, 110.0F)),
        {grey * bg + std::max(half - bg, 0.0), grey * bg, grey * bg + std::max(half - bg, 0.0)}));
  }
}

// The pause views: the top alone (10), a tab of the bottom (9), a small card at the top (5) and a
// larger centred one (2).
TEST_F(SpecialScreens, ThePauseViews) {
  p->settings.layout_kind = static_cast<std::uint8_t>(LayoutKind::Pause);
  const auto top = flat(400, {100, 100, 100});
  const auto bottom = flat(320, {200, 40, 40});
  const Rgb grey{100 / 255.0, 100 / 255.0, 100 / 255.0};
  const Rgb red{200 / 255.0, 40 / 255.0, 40 / 255.0};
  struct Case {
    std::uint8_t view;
    float x, y;  // a canvas point on the bottom picture, when it shows
  };
  const Case cases[] = {{10, CANVAS_W / 2, 120.0F},
                        {9, CANVAS_W - 44.0F, CANVAS_H - 15.0F},
                        {5, CANVAS_W / 2, 10.0F + 84.0F},
                        {2, CANVAS_W / 2, 120.0F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.view));
    p->settings.pause_view = c.view;
    const auto pixels = show(top, bottom);
    EXPECT_TRUE(near(at(pixels, probe(c.x, c.y)), c.view == 10 ? grey : red));
    EXPECT_TRUE(near(at(pixels, probe(20.0F, 150.0F)), grey));
  }
  // The small card's top edge is at 10, the large one's at 24.
  p->settings.pause_view = 5;
  EXPECT_TRUE(near(at(show(top, bottom), probe(CANVAS_W / 2, 14.0F)), red));
  p->settings.pause_view = 2;
  EXPECT_FALSE(near(at(show(top, bottom), probe(CANVAS_W / 2, 14.0F)), red));
}

// Each program's picture of two fixed inputs, kept as a checksum for the OpenGL presenter's
// renders to be held to.
TEST_F(SpecialScreens, EachProgramsPictureOfTwoFixedInputs) {
  const auto top = velmor::testing::special_top_input();
  const auto bottom = velmor::testing::special_bottom_input();
  struct Case {
    const char* name;
    LayoutKind kind;
    std::uint64_t checksum;
  };
  const Case cases[] = {
      {"special_crucible", LayoutKind::WardensCrucible, velmor::testing::SPECIAL_CRUCIBLE_CHECKSUM},
      {"special_chapter", LayoutKind::ChapterSelect, velmor::testing::SPECIAL_CHAPTER_CHECKSUM},
      {"special_hub_mode_select", LayoutKind::ModeSelect,
       velmor::testing::SPECIAL_HUB_MODE_SELECT_CHECKSUM}};
  for (const Case& c : cases) {
    p->settings.layout_kind = static_cast<std::uint8_t>(c.kind);
    p->settings.hud_visible = 1;
    p->settings.cursor_x = 237.4F;
    p->settings.cursor_opacity = 1.0F;
    p->settings.title_right = 250.0F;
    velmor::testing::Picture picture(1280, 720);
    picture.pixels = show(top, bottom);
    EXPECT_TRUE(velmor::testing::picture_matches(picture, c.checksum, c.name));
  }
}

}  // namespace
}  // namespace velmor::present
