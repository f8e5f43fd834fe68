// Fitting a wanted window size to a monitor, the exclusive video mode, centring, and the size
// conversions they rest on.
#include "velmor/src/app/window_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmor::app {
namespace {

using platform::sdl::Borders;
using platform::sdl::MonitorDetails;
using platform::sdl::Position;
using platform::sdl::Size;
using platform::sdl::VideoMode;

TEST(FitToMonitor, ShrinksToTheShareOfTheMonitorNeverGrowsAndKeepsTheMinimum) {
  constexpr double NAN_SIDE = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    LogicalSize wanted;
    std::optional<Size> monitor;
    double dpi_scale;
    LogicalSize fitted;
  };
  const std::vector<Case> cases = {
      // 1920 x 1080 at 144 DPI: room 1152 x 633.6, k = 0.88 from the height.
      {{1280, 720}, Size{1920, 1080}, 1.5, {1126, 634}},
      {{800, 480}, Size{1920, 1080}, 1.5, {800, 480}},
      {{300, 200}, Size{1920, 1080}, 1.5, {400, 240}},
      // At 96 DPI the width limits: 1728 / 2000.
      {{2000, 600}, Size{1920, 1080}, 1.0, {1728, 518}},
      // A DPI scale below 1 counts as 1.
      {{1280, 720}, Size{1920, 1080}, 0.5, {1280, 720}},
      // A tiny monitor leaves the 400 x 240 room.
      {{1280, 720}, Size{320, 200}, 1.0, {400, 240}},
      {{1280, 720}, std::nullopt, 1.5, {1280, 720}},
      {{NAN_SIDE, NAN_SIDE}, Size{1920, 1080}, 1.0, {400, 240}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.wanted.width << " x " << c.wanted.height << " at " << c.dpi_scale);
    EXPECT_EQ(fit_to_monitor(c.wanted, c.monitor, c.dpi_scale), c.fitted);
  }
}

TEST(ChooseVideoMode, PrefersTheMonitorsSizeThenAreaRefreshAndDepth) {
  const VideoMode hd60{{1920, 1080}, 60000, 32};
  const VideoMode hd144{{1920, 1080}, 144000, 32};
  const VideoMode qhd60{{2560, 1440}, 60000, 32};
  const VideoMode hd144_16{{1920, 1080}, 144000, 16};
  const VideoMode small{{1280, 720}, 240000, 32};
  struct Case {
    std::vector<VideoMode> modes;
    Size monitor;
    std::optional<VideoMode> chosen;
  };
  const std::vector<Case> cases = {
      {{hd60, hd144, qhd60}, {1920, 1080}, hd144},
      {{hd144_16, hd144, hd60}, {1920, 1080}, hd144},
      // No mode of the monitor's size: the largest area wins over refresh.
      {{small, hd60, qhd60}, {3840, 2160}, qhd60},
      {{small, hd60}, {1280, 720}, small},
      {{}, {1920, 1080}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_video_mode(c.modes, c.monitor), c.chosen);
  }
}

TEST(CentredPosition, HalvesTheRoomLeftOnTheMonitorFromItsCorner) {
  MonitorDetails second;
  second.position = {1920, -100};
  second.size = {1280, 1024};
  struct Case {
    std::optional<MonitorDetails> monitor;
    Size window;
    Position at;
  };
  const std::vector<Case> cases = {
      {second, {801, 600}, {1920 + 239, -100 + 212}},
      // Larger than the monitor on one side: that side starts at the monitor's edge.
      {second, {2000, 500}, {1920, -100 + 262}},
      {std::nullopt, {800, 600}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centred_position(c.monitor, c.window), c.at);
  }
}

TEST(KeptOnMonitor, MovesAWindowOnlyAsFarAsItReachesPastAnEdge) {
  MonitorDetails second;
  second.position = {1920, -100};
  second.size = {1280, 1024};
  struct Case {
    std::optional<MonitorDetails> monitor;
    Position at;
    Size window;
    Position kept;
  };
  const std::vector<Case> cases = {
      {second, {2000, 0}, {800, 600}, {2000, 0}},
      // Past the right and bottom edges: moved back by what lies past them.
      {second, {2500, 500}, {800, 600}, {1920 + 480, -100 + 424}},
      // Before the left and top edges.
      {second, {1000, -400}, {800, 600}, {1920, -100}},
      // Larger than the monitor on one side: that side starts at its edge.
      {second, {2100, 0}, {1500, 600}, {1920, 0}},
      {std::nullopt, {-50, 9000}, {800, 600}, {-50, 9000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept_on_monitor(c.monitor, c.at, c.window), c.kept)
        << c.at.x << ", " << c.at.y << " " << c.window.width << " x " << c.window.height;
  }
}

// The frame counts, and so does what panels take: a window keeps its place while its frame
// fits in the usable area, else moves the least, shrinking first (its shape kept) where the
// frame is larger than the area.
TEST(PlacedOnMonitor, TheFrameLiesInTheUsableArea) {
  MonitorDetails full;
  full.size = {1920, 1080};
  MonitorDetails panel = full;  // a 40-pixel panel along the top
  panel.usable_position = {0, 40};
  panel.usable_size = {1920, 1040};
  const Borders frame{.left = 1, .right = 1, .top = 20, .bottom = 5};
  struct Case {
    const char* what;
    std::optional<MonitorDetails> monitor;
    Position at;
    Size inner;
    Borders borders;
    WindowPlace placed;
  };
  const std::vector<Case> cases = {
      {"fits where it is", full, {100, 100}, {1728, 707}, frame, {{100, 100}, {1728, 707}}},
      {"exactly to the edge", full, {190, 0}, {1728, 1055}, frame, {{190, 0}, {1728, 1055}}},
      {"its frame past the right edge",
       full,
       {193, 200},
       {1728, 707},
       frame,
       {{190, 200}, {1728, 707}}},
      {"no frame", full, {193, 200}, {1728, 707}, {}, {{192, 200}, {1728, 707}}},
      {"above the panel", panel, {300, 10}, {800, 600}, frame, {{300, 40}, {800, 600}}},
      {"below the usable area", panel, {300, 900}, {800, 600}, frame, {{300, 455}, {800, 600}}},
      // 1040 - 25 = 1015 rows for the window: 1015 / 1100 of each side.
      {"taller than the usable area",
       panel,
       {300, 0},
       {1100, 1100},
       frame,
       {{300, 40}, {1015, 1015}}},
      {"wider than the monitor", full, {50, 50}, {2000, 600}, frame, {{0, 50}, {1918, 575}}},
      {"no monitor", std::nullopt, {-50, 9000}, {800, 600}, frame, {{-50, 9000}, {800, 600}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WindowPlace placed = placed_on_monitor(c.monitor, c.at, c.inner, c.borders);
    EXPECT_EQ(placed.outer, c.placed.outer) << placed.outer.x << ", " << placed.outer.y;
    EXPECT_EQ(placed.inner, c.placed.inner) << placed.inner.width << " x " << placed.inner.height;
  }
}

TEST(WindowSizes, ConvertWithTheScaleFactorOfAtLeastOne) {
  EXPECT_EQ(logical_size(PhysicalSize{1500, 900}, 1.5), (LogicalSize{1000, 600}));
  EXPECT_EQ(logical_size(PhysicalSize{1500, 900}, 0.5), (LogicalSize{1500, 900}));
  EXPECT_EQ(physical_size(LogicalSize{1126.4, 633.5}, 1.0), (PhysicalSize{1126, 634}));
  EXPECT_EQ(physical_size(LogicalSize{100.5, 10}, 2.0), (PhysicalSize{201, 20}));
  EXPECT_EQ(physical_size(LogicalSize{-5, 1e12}, 1.0),
            (PhysicalSize{0, std::numeric_limits<std::uint32_t>::max()}));
  EXPECT_EQ(physical_size(PhysicalSize{1689, 951}, 1.5), (Size{1689, 951}));
}

}  // namespace
}  // namespace velmor::app
