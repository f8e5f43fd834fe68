// The first-launch display defaults: the choices by GPU and monitor, the GPU tiers, the
// launcher mode, what is saved and when the window is fitted.
#include "velmor/src/app/first_launch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "velmor/src/settings/settings.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/app/window_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

using settings::TopShape;
using testing::FakeWindow;

constexpr std::uint8_t DISCRETE = GpuKind::discrete;
constexpr std::uint8_t INTEGRATED = GpuKind::integrated;
constexpr std::uint8_t SOFTWARE = GpuKind::other;

// Answers for PORTLIGHT_MODE alone and reports every other variable as unset, so the step's
// launcher mode comes from the test and not from the machine running it.
class LauncherEnvironment final : public platform::Environment {
 public:
  explicit LauncherEnvironment(std::optional<std::string> mode) : mode_(std::move(mode)) {}
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override {
    if (name == "PORTLIGHT_MODE") return mode_;
    return std::nullopt;
  }

 private:
  std::optional<std::string> mode_;
};

// Fills in the size and the scale factor, the two things the first-launch step reads from a
// monitor.
platform::sdl::MonitorDetails monitor_of(std::uint32_t width, std::uint32_t height,
                                         double scale = 1.0) {
  platform::sdl::MonitorDetails m;
  m.size = {width, height};
  m.scale_factor = scale;
  return m;
}

// Each row gives a GPU and a monitor, then the expected resolution, scale, anisotropy and
// interpolation. Together the rows reach every memory band of both GPU kinds, the three name tiers
// and the fallback for other kinds.
TEST(FirstLaunchChoices, FollowTheGpuAndTheMonitor) {
  struct Case {
    const char* what;
    GpuSummary gpu;
    MonitorFigures monitor;
    std::uint32_t resolution;
    std::uint32_t scale;
    std::uint32_t anisotropy;
    bool interpolation;
  };
  // With this much memory the resolution is r clamped to 4 to 9, where r is the rows divided by
  // 240 and rounded up: 2160 gives 9, 1080 gives 5, and 720 gives 3, which is raised to 4.
  const GpuSummary big{"Big Card", 12288, 16, DISCRETE};
  // The two 1440-row cases differ in DPI scale only. At 150 % the logical height is 960, so the
  // window scale falls from 4 to 3, while the resolution stays 6 because it follows the physical
  // rows.
  const std::vector<Case> cases = {
      {"discrete 12 GiB, 2160 rows", big, {3840, 2160, 1.0}, 9, 6, 16, true},
      {"discrete 12 GiB, 1080 rows", big, {1920, 1080, 1.0}, 5, 3, 16, true},
      {"discrete 12 GiB, 720 rows", big, {1280, 720, 1.0}, 4, 3, 16, true},
      {"1440 rows at 150 %", big, {2560, 1440, 1.5}, 6, 3, 16, true},
      {"1440 rows at 96 DPI", big, {2560, 1440, 1.0}, 6, 4, 16, true},
      {"discrete 6 GiB, 2160 rows",
       {"Mid Card", 6144, 16, DISCRETE},
       {3840, 2160, 1.0},
       6,
       6,
       16,
       true},
      {"discrete 2 GiB, anisotropy 6",
       {"Old Card", 2048, 6, DISCRETE},
       {3840, 2160, 1.0},
       4,
       6,
       4,
       true},
      {"integrated 256 MiB", {"Some iGPU", 256, 16, INTEGRATED}, {1920, 1080, 1.0}, 3, 3, 8, false},
      {"integrated 512 MiB, 240 rows",
       {"Some iGPU", 512, 1, INTEGRATED},
       {320, 240, 1.0},
       2,
       3,
       1,
       true},
      {"integrated high tier",
       {"AMD Radeon 780M Graphics", 8192, 16, INTEGRATED},
       {3840, 2160, 1.0},
       6,
       6,
       16,
       true},
      {"integrated mid tier, 1080 rows",
       {"Radeon 660M", 16384, 16, INTEGRATED},
       {1920, 1080, 1.0},
       4,
       3,
       8,
       true},
      {"integrated mid tier, 720 rows",
       {"Radeon 660M", 16384, 16, INTEGRATED},
       {1280, 720, 1.0},
       3,
       3,
       8,
       true},
      {"integrated low tier",
       {"Plain Graphics", 16384, 2, INTEGRATED},
       {3840, 2160, 1.0},
       3,
       6,
       2,
       true},
      {"software", {"llvmpipe", 65536, 16, SOFTWARE}, {3840, 2160, 1.0}, 2, 6, 1, false},
      {"no monitor", big, {0, 0, 1.0}, 4, 3, 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings::Settings s;
    // Both fields start at values other than the expected ones, so the checks on them below pass
    // only if the function really writes them.
    s.show_controls = true;
    s.layout = settings::LayoutSetting::Stacked;
    choose_first_launch_settings(s, c.gpu, c.monitor, std::nullopt);
    EXPECT_EQ(s.resolution, c.resolution);
    EXPECT_EQ(s.scale, c.scale);
    EXPECT_EQ(s.anisotropy, c.anisotropy);
    EXPECT_EQ(s.frame_interpolation, c.interpolation);
    EXPECT_EQ(s.layout, settings::LayoutSetting::Auto);
    EXPECT_FALSE(s.show_controls);
  }
}

TEST(FirstLaunchChoices, GpuTiersByName) {
  // The mixed and upper-case names cover the lowering step. M1 and M2 appear with and without a
  // suffix because the suffix alone moves them from mid to high, whereas M3 is high without one.
  const std::map<std::string, GpuTier> tiers = {
      {"Apple M2 Max", GpuTier::high},
      {"Apple M1 Pro", GpuTier::high},
      {"Apple M2", GpuTier::mid},
      {"APPLE M1", GpuTier::mid},
      {"Apple M3", GpuTier::high},
      {"AMD Radeon 780M Graphics", GpuTier::high},
      {"Radeon 8060S", GpuTier::high},
      {"Intel(R) Arc(TM) Graphics", GpuTier::high},
      {"Intel Arc A770", GpuTier::high},
      {"Radeon 660M", GpuTier::mid},
      {"AMD RADEON 680M", GpuTier::mid},
      {"Intel(R) UHD Graphics 620", GpuTier::low},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", GpuTier::low},
  };
  for (const auto& [name, tier] : tiers) {
    EXPECT_EQ(gpu_tier(name), tier) << name;
  }
}

TEST(FirstLaunchChoices, OnlyA16By10MonitorTurnsTheWideShapeInto16By10) {
  struct Case {
    TopShape before;
    MonitorFigures monitor;
    TopShape after;
  };
  // The widths 1540 and 1640 over 1000 rows sit on the two ends of the accepted range, which are
  // included; 1641 falls just outside. The 1920 x 1200 rows have a matching ratio but start from
  // another shape, which must survive. The row with height 0 must skip the ratio altogether.
  const std::vector<Case> cases = {
      {TopShape::Wide16x9, {2560, 1600, 1.0}, TopShape::Wide16x10},
      {TopShape::Wide16x9, {1540, 1000, 1.0}, TopShape::Wide16x10},
      {TopShape::Wide16x9, {1640, 1000, 1.0}, TopShape::Wide16x10},
      {TopShape::Wide16x9, {1641, 1000, 1.0}, TopShape::Wide16x9},
      {TopShape::Wide16x9, {1920, 1080, 1.0}, TopShape::Wide16x9},
      {TopShape::Console, {1920, 1200, 1.0}, TopShape::Console},
      {TopShape::Wide21x9, {1920, 1200, 1.0}, TopShape::Wide21x9},
      {TopShape::Wide16x9, {1600, 0, 1.0}, TopShape::Wide16x9},
  };
  for (const auto& c : cases) {
    settings::Settings s;
    s.top_shape = c.before;
    choose_first_launch_settings(s, GpuSummary{}, c.monitor, std::nullopt);
    EXPECT_EQ(s.top_shape, c.after) << c.monitor.width << " x " << c.monitor.height;
  }
}

TEST(FirstLaunchChoices, OnlyTheExactLauncherWordAsksForBorderlessFullscreen) {
  // The comparison is exact, so a change of case or a trailing space does not count.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"bigpicture", true}, {"BIGPICTURE", false}, {"bigpicture ", false},
      {"", false},          {std::nullopt, false},
  };
  for (const auto& [mode, fullscreen] : cases) {
    settings::Settings s;
    choose_first_launch_settings(s, GpuSummary{}, {1920, 1080, 1.0}, mode);
    EXPECT_EQ(s.fullscreen, fullscreen) << mode.value_or("(unset)");
    // For the rejected words the function leaves window_mode alone, so Windowed here is the value
    // a default-constructed Settings starts with.
    EXPECT_EQ(s.window_mode,
              fullscreen ? settings::WindowMode::Borderless : settings::WindowMode::Windowed);
  }
}

TEST(FirstLaunchChoices, TheOpenGlAndTheOutputlessPresentersHaveFixedSummaries) {
  EXPECT_EQ(gpu_summary(nullptr), (GpuSummary{"none", 0, 1, SOFTWARE}));
  EXPECT_EQ(gpu_kind_name(DISCRETE), "Discrete");
  EXPECT_EQ(gpu_kind_name(INTEGRATED), "Integrated");
  EXPECT_EQ(gpu_kind_name(SOFTWARE), "Software");
  settings::Settings s;
  // A kind that is neither discrete nor integrated takes the fallback choice, so the 2160-row
  // monitor does not raise the resolution above 2x.
  choose_first_launch_settings(s, GpuSummary{"opengl", 0, 1, SOFTWARE}, {3840, 2160, 1.0},
                               std::nullopt);
  EXPECT_EQ(s.resolution, 2U);
  EXPECT_EQ(s.anisotropy, 1U);
  EXPECT_FALSE(s.frame_interpolation);
}

class FirstLaunchStep : public ::testing::Test {
 protected:
  // Saving is pointed at the scratch folder before each test, and the override is removed
  // afterwards so that it does not reach later tests.
  void SetUp() override { storage::set_settings_path(settings_file); }
  void TearDown() override { storage::set_settings_path(std::nullopt); }

  // Replaces the environment before the step runs, since the step reads the launcher mode from
  // there. The returned reference is to the fixture's own application and lasts as long as t.
  App& app_with(std::optional<std::string> launcher_mode) {
    t.app->platform.environment = std::make_unique<LauncherEnvironment>(std::move(launcher_mode));
    return *t.app;
  }

  storage::testing::ScratchFolder dir;
  // Initialised from dir, so it must stay declared after it.
  std::filesystem::path settings_file = dir / "settings.toml";
  testing::TestApp t{std::nullopt};
  testing::VelmorLines lines;
  const GpuSummary gpu{"Big Card", 12288, 16, DISCRETE};
};

TEST_F(FirstLaunchStep, SavesMarksAppliedFitsTheWindowAndLogsTheChoice) {
  App& app = app_with(std::nullopt);
  FakeWindow w({1281, 720}, monitor_of(3840, 2160));
  app.apply_first_launch_defaults(gpu, &w);
  EXPECT_EQ(app.window_scale, 6U);
  // 427 x 240 at scale 6 fitted into 0.9 x 0.88 of the monitor.
  ASSERT_EQ(w.requested_sizes.size(), 1U);
  // 427 * 6 = 2562 and 240 * 6 = 1440. The limits are 3456 and about 1900 on this monitor, so the
  // size is not reduced.
  EXPECT_EQ(w.requested_sizes[0], (platform::sdl::Size{2562, 1440}));
  // Read back from the file rather than from the application, which shows that the mark was set
  // before the save.
  const settings::Settings saved = settings::Settings::load_from(settings_file);
  EXPECT_TRUE(saved.qel_defaults_applied);
  EXPECT_EQ(saved.resolution, 9U);
  EXPECT_EQ(saved.scale, 6U);
  // Comparing the whole list also checks that the step logs exactly one line.
  EXPECT_EQ(testing::VelmorLines::take(),
            std::vector<std::string>{"first-launch QEL defaults for Big Card (Discrete, 12288 MiB "
                                     "VRAM, monitor 2160p): 9x (2160p), window 6x, 16x AF, 60fps "
                                     "interp=true"});
}

TEST_F(FirstLaunchStep, ResizesOnlyAWindowedUnmaximisedWindowWithoutScaleOnTheCommandLine) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> command_line_scale;
    bool maximized;
    std::optional<std::string> launcher_mode;
    std::uint32_t window_scale_after;
  };
  // Each row blocks the resize through a different condition: the scale argument, the maximised
  // state, or the borderless mode that the launcher word brings.
  const std::vector<Case> cases = {
      {"--scale", 2, false, std::nullopt, 2},
      {"maximised", std::nullopt, true, std::nullopt, 6},
      {"launcher fullscreen", std::nullopt, false, "bigpicture", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The step changes the settings and the window scale, so each row needs an application of its
    // own.
    testing::TestApp fresh{std::nullopt};
    fresh.app->args.scale = c.command_line_scale;
    // Without a scale argument the start is 3, which differs from the 6 chosen for 2160 rows, so
    // the update of window_scale shows.
    fresh.app->window_scale = c.command_line_scale.value_or(3);
    fresh.app->platform.environment = std::make_unique<LauncherEnvironment>(c.launcher_mode);
    FakeWindow w({1281, 720}, monitor_of(3840, 2160));
    w.maximized = c.maximized;
    fresh.app->apply_first_launch_defaults(gpu, &w);
    EXPECT_TRUE(w.requested_sizes.empty());
    EXPECT_EQ(fresh.app->window_scale, c.window_scale_after);
    // The chosen scale is kept in the settings even when the command line decides the window's
    // scale.
    EXPECT_EQ(fresh.app->settings.scale, 6U);
  }
}

TEST_F(FirstLaunchStep, NothingIsWrittenWhileTheDataFolderIsPending) {
  App& app = app_with(std::nullopt);
  app.data_dir_pending = true;
  FakeWindow w({1281, 720}, monitor_of(1920, 1080));
  app.apply_first_launch_defaults(gpu, &w);
  // The choices and the mark still apply in memory; the pending folder holds back only the save.
  EXPECT_TRUE(app.settings.qel_defaults_applied);
  EXPECT_FALSE(std::filesystem::exists(settings_file));
}

TEST_F(FirstLaunchStep, AnUnreadableMonitorCountsAsNoRows) {
  App& app = app_with(std::nullopt);
  // With no monitor the figures stay 0 x 0, and the lower bounds decide: resolution 4 for this GPU
  // and scale 3. The log then shows 0p for the monitor and 4 * 240 = 960p for the resolution.
  FakeWindow w({1281, 720}, std::nullopt);
  app.apply_first_launch_defaults(gpu, &w);
  EXPECT_EQ(app.settings.resolution, 4U);
  EXPECT_EQ(app.settings.scale, 3U);
  EXPECT_EQ(testing::VelmorLines::take(),
            std::vector<std::string>{"first-launch QEL defaults for Big Card (Discrete, 12288 MiB "
                                     "VRAM, monitor 0p): 4x (960p), window 3x, 16x AF, 60fps "
                                     "interp=true"});
}

}  // namespace
}  // namespace velmor::app
