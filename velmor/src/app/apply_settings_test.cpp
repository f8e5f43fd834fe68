// Settings applied to a running application: a test-pattern session on a real GPU thread, the
// inputs, the HUD cell, the sound, the cameras and the window.
#include "velmor/src/app/apply_settings.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/renderer/recording_renderer.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-gpu/src/state.hpp"
#include "velmor-memory/config.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/app/window_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

using settings::CameraSource;
using settings::FpsLimit;
using settings::LayoutSetting;
using settings::StereoSetting;
using settings::TopShape;
using testing::FakeWindow;
using testing::VelmorLines;

// Keeps every gain it is handed and ignores the rest of the interface. App::apply_settings hands
// over a gain on each call while audio is set, even an unchanged one, so gains.back() belongs to
// the latest call.
class GainAudio final : public seams::AudioOutput {
 public:
  void set_gain(float gain) override { gains.push_back(gain); }
  void push_frame(std::span<const std::int16_t> /*samples*/) override {}
  void clear() override {}
  void rebuffer() override {}
  std::vector<float> gains;
};

// Compares whole lines, so a search for "internal resolution -> 1x" does not match "internal
// resolution -> 16x".
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The form layout_window_size returns when it is given an integer factor.
WindowSize physical(std::uint32_t width, std::uint32_t height) {
  return PhysicalSize{width, height};
}
// The form returned without an integer factor. It takes doubles, so a row can pass its width times
// 3.0.
WindowSize logical(double width, double height) {
  return LogicalSize{width, height};
}

// apply_settings saves to disk on every call and sets HUD values that belong to the process, not
// to an App. The fixture therefore points the settings path into a scratch folder and puts both
// back afterwards.
class ApplyingSettings : public ::testing::Test {
 protected:
  // Runs after dir and t are built, so the path is in place before a test body can call
  // apply_settings.
  ApplyingSettings() { storage::set_settings_path(dir / "settings.toml"); }
  // Runs before the members are destroyed, so the settings path is cleared while the scratch
  // folder still exists. Without the two HUD calls, a later test in the same process would start
  // with the last scales and aspects set here.
  ~ApplyingSettings() override {
    storage::set_settings_path(std::nullopt);
    gpu::raster::set_hud_scales(1.0F, 1.0F, true);
    gpu::raster::set_hud_aspect(gpu::raster::HUD_ASPECT_DEFAULT, gpu::raster::HUD_ASPECT_DEFAULT);
  }

  // A session of an empty System whose GPU runs on its own thread, with a recording renderer
  // that presents straight and changes scale.
  core::System& start_session(std::optional<std::uint64_t> title_id) {
    // The image is kept in a local while the session's System is replaced, then handed to the new
    // one.
    std::unique_ptr<velmor::fs::GameImage> image = std::move(t.start_session(title_id).image);
    core::SystemConfig config;
    config.gpu_thread = true;
    t.app->session->system = core::System::create(config);
    t.app->session->system->image = std::move(image);
    core::System& running = *t.app->session->system;
    EXPECT_TRUE(running.gpu->has_thread());
    // The GPU has its own thread here, so the test waits until that thread is idle before it swaps
    // the renderer.
    running.gpu->wait_idle(core::gpu_thread::WAIT_OUTSIDE);
    auto* gpu = dynamic_cast<gpu::Gpu*>(&running.gpu->gpu());
    EXPECT_NE(gpu, nullptr);
    auto made = std::make_unique<velmor::testing::RecordingRenderer>();
    made->straight = true;
    made->blits = true;
    made->max_side = 1U << 20;
    // The raw pointer is taken before the move, which leaves `made` empty. The Gpu owns the
    // renderer from then on, so the pointer is good only as long as the Gpu keeps it.
    renderer = made.get();
    gpu->renderer = std::move(made);
    return running;
  }

  // Waits for the GPU thread before giving access. Tests call it again after each apply_settings
  // rather than keep an old reference, so that they read the state once the queued work is done. A
  // GPU of another type throws std::bad_cast.
  gpu::Gpu& gpu_of(core::System& system) {
    system.gpu->wait_idle(core::gpu_thread::WAIT_OUTSIDE);
    return dynamic_cast<gpu::Gpu&>(system.gpu->gpu());
  }

  // Declared before t and so destroyed after it: the folder outlives the application that may
  // write into it.
  const storage::testing::ScratchFolder dir;
  testing::TestApp t{std::nullopt};
  // Null until start_session, and owned by the Gpu after that.
  velmor::testing::RecordingRenderer* renderer = nullptr;
};

// The setting is clamped, so 0 becomes 1 and 17 becomes 16. The scale is changed and logged only
// when the clamped value differs from the GPU's current one.
TEST_F(ApplyingSettings, TheResolutionIsHeldTo1To16UnlessTheCommandLineFixedIt) {
  core::System& system = start_session(std::nullopt);
  struct Case {
    std::uint32_t before;
    std::uint32_t setting;
    std::optional<std::uint32_t> command_line;
    std::uint32_t after;
    const char* logged;  // none: no change
  };
  // In the third row 16 meets 16, so nothing is logged. In the last two the command line holds 2
  // but the scale stays 4: apply_settings skips the whole resolution step then and does not apply
  // the command line's value itself.
  const Case cases[] = {
      {3, 0, std::nullopt, 1, "internal resolution -> 1x"},
      {3, 17, std::nullopt, 16, "internal resolution -> 16x"},
      {16, 16, std::nullopt, 16, nullptr},
      {3, 5, std::nullopt, 5, "internal resolution -> 5x"},
      {4, 0, 2, 4, nullptr},
      {4, 17, 2, 4, nullptr},
  };
  const VelmorLines lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // Each row sets its own starting scale. The take after it drops the lines logged so far, so
    // the check below sees only what apply_settings logs.
    ASSERT_EQ(system.set_resolution_scale(c.before), c.before);
    (void)VelmorLines::take();
    t.app->args.resolution = c.command_line;
    t.app->settings.resolution = c.setting;
    t.app->apply_settings(nullptr);
    system.gpu->wait_idle(core::gpu_thread::WAIT_OUTSIDE);
    EXPECT_EQ(system.gpu->scale, c.after);
    const std::vector<std::string> seen = VelmorLines::take();
    if (c.logged) {
      EXPECT_TRUE(has_line(seen, c.logged));
    } else {
      // Looks for the prefix, so a change to any scale fails the row, not just one to an expected
      // scale.
      EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const std::string& line) {
        return line.starts_with("internal resolution");
      }));
    }
  }
}

// The depth is min(depth_3d, 100) / 100, or 0 with stereo off: 40 gives 0.4 and 250 gives 1.0. It
// is stored as the bits of a little-endian 32-bit float.
TEST_F(ApplyingSettings, TheSliderGoesIntoTheSharedPageWhenItChanges) {
  core::System& system = start_session(std::nullopt);
  std::uint8_t* page = system.memory->physical().axi_wram().data() + memory::SHARED_PAGE_OFFSET;
  const auto slider = [&] {
    return std::bit_cast<float>(base::load_le<std::uint32_t>(page + 0x80));
  };
  struct Case {
    StereoSetting stereo;
    std::uint32_t depth;
    float written;
  };
  // Neighbouring rows need different depths, here 0.4, 1.0, 0.0 and 1.0. apply_to_session compares
  // the depth with config.slider_3d and writes nothing when they are equal, so the LED byte would
  // keep its 1.
  const Case cases[] = {
      {StereoSetting::Anaglyph, 40, 0.4F},
      {StereoSetting::Interlaced, 250, 1.0F},
      {StereoSetting::Off, 100, 0.0F},
      {StereoSetting::SideBySide, 100, 1.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    // A marker: write_slider clears this byte along with storing the slider, so a 0 afterwards
    // shows that the write took place.
    page[0x84] = 1;
    t.app->settings.stereo = c.stereo;
    t.app->settings.depth_3d = c.depth;
    t.app->apply_settings(nullptr);
    EXPECT_FLOAT_EQ(slider(), c.written);
    EXPECT_EQ(page[0x84], 0);
  }
  // The same depth again writes nothing.
  page[0x84] = 1;
  // The last row left slider_3d at 1.0 and the unchanged settings give 1.0 again, so write_slider
  // is not called and the marker survives.
  t.app->apply_settings(nullptr);
  EXPECT_EQ(page[0x84], 1);
  // Right-eye draws are dropped while stereo is off.
  EXPECT_EQ(gpu_of(system).live->flag(gpu::GpuLiveState::FLAG_SKIP_RIGHT_EYE), 0);
  // depth_3d is still 100, so the flag changes because of the stereo setting alone.
  t.app->settings.stereo = StereoSetting::Off;
  t.app->apply_settings(nullptr);
  EXPECT_EQ(gpu_of(system).live->flag(gpu::GpuLiveState::FLAG_SKIP_RIGHT_EYE), 1);
}

// Interpolation needs both the setting and a limit above 30. The renderer's recording is a
// separate switch, on only above 60, so going from 60 to 120 and back flips recording while
// interpolation stays on.
TEST_F(ApplyingSettings, InterpolationFollowsTheSettingsForOtherTitles) {
  core::System& system = start_session(0x0004000000123400);
  struct Case {
    bool setting;
    FpsLimit limit;
    bool on;
    std::vector<bool> switches;  // the renderer's recording switches so far
    const char* logged;
  };
  // The rows build on each other and their order matters: `switches` is the whole history up to
  // that row. The last row drops from Uncapped to 30, which turns off both recording and
  // interpolation.
  const Case cases[] = {
      {true, FpsLimit::Fps30, false, {}, nullptr},
      {true, FpsLimit::Fps60, true, {}, "frame interpolation on"},
      {true, FpsLimit::Fps120, true, {true}, nullptr},
      {true, FpsLimit::Fps60, true, {true, false}, nullptr},
      {true, FpsLimit::Uncapped, true, {true, false, true}, nullptr},
      {true, FpsLimit::Fps30, false, {true, false, true, false}, "frame interpolation off"},
  };
  const VelmorLines lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.limit));
    t.app->settings.frame_interpolation = c.setting;
    t.app->settings.fps_limit = c.limit;
    t.app->apply_settings(nullptr);
    gpu::Gpu& gpu = gpu_of(system);
    EXPECT_EQ(gpu.frame_interpolation(), c.on);
    EXPECT_EQ(system.gpu->interpolating, c.on);
    // Comparing the full history also catches a repeated switch to the state the renderer is
    // already in.
    EXPECT_EQ(renderer->recording_switches, c.switches);
    const std::vector<std::string> seen = VelmorLines::take();
    if (c.logged) {
      EXPECT_TRUE(has_line(seen, c.logged));
    }
  }
}

// For the port's title the setting can take interpolation away but not turn it on: with the
// setting on and a limit of 120 it stays off until the game enables it.
TEST_F(ApplyingSettings, ThePortsInterpolationIsOnlySwitchedOff) {
  core::System& system = start_session(testing::PORT_TITLE);
  t.app->settings.frame_interpolation = true;
  t.app->settings.fps_limit = FpsLimit::Fps120;
  t.app->apply_settings(nullptr);
  EXPECT_FALSE(gpu_of(system).frame_interpolation());

  // Switched on by the game: kept, and recorded at 120 frames a second.
  ASSERT_TRUE(gpu_of(system).set_frame_interpolation(true));
  t.app->apply_settings(nullptr);
  EXPECT_TRUE(gpu_of(system).frame_interpolation());
  EXPECT_TRUE(system.gpu->interpolating);
  // Exactly one entry, so the first apply, made while interpolation was off, did not touch
  // recording.
  EXPECT_EQ(renderer->recording_switches, std::vector<bool>{true});

  // Set by hand so that the check below proves that switching off also drops a replay that was
  // ready.
  system.cadence.replay_ready = true;
  t.app->settings.frame_interpolation = false;
  t.app->apply_settings(nullptr);
  EXPECT_FALSE(gpu_of(system).frame_interpolation());
  EXPECT_FALSE(system.gpu->interpolating);
  EXPECT_FALSE(system.cadence.replay_ready);
  EXPECT_EQ(renderer->recording_switches.back(), false);
}

TEST_F(ApplyingSettings, TexturePacksSwitchedOffCountNoTextures) {
  core::System& system = start_session(std::nullopt);
  // Packs must start switched on. Otherwise the setting would equal config.texture_packs, the step
  // would be skipped and the 7 below would stay.
  ASSERT_TRUE(system.config.texture_packs);
  t.app->ui.texture_count = 7;
  const VelmorLines lines;
  t.app->settings.texture_packs = false;
  t.app->apply_settings(nullptr);
  EXPECT_FALSE(system.config.texture_packs);
  EXPECT_EQ(t.app->ui.texture_count, 0U);
  EXPECT_TRUE(has_line(VelmorLines::take(), "texture packs off (0 textures)"));
  // Unchanged: not reloaded.
  t.app->apply_settings(nullptr);
  // The take above emptied the record, so a match here could only come from the second apply.
  EXPECT_FALSE(has_line(VelmorLines::take(), "texture packs off (0 textures)"));
}

TEST_F(ApplyingSettings, TheSettingsAreSavedAndThePacingStartsOver) {
  App& app = *t.app;
  app.data_dir_pending = true;
  app.skipped_presents = 4;
  // Five seconds behind the test clock, so a deadline left as it was could not equal *t.now.
  app.next_frame_at = *t.now - std::chrono::seconds(5);
  app.settings.volume = 0.25F;
  app.apply_settings(nullptr);
  EXPECT_FALSE(app.data_dir_pending);
  EXPECT_EQ(app.skipped_presents, 0U);
  EXPECT_EQ(app.next_frame_at, *t.now);
  // Read back from the file rather than from app.settings, which shows that the save went to the
  // path set by the fixture.
  EXPECT_FLOAT_EQ(settings::Settings::load_from(dir / "settings.toml").volume, 0.25F);
}

// In a forked child: the log file and the working folder are the process's.
TEST(ApplyingSettingsFirstChange, OpensTheLogFileAndCopiesTheOldSavesIntoTheDataFolder) {
  // The "fast" style forks without running the test program again, so the child uses the scratch
  // folder made below by the parent.
  GTEST_FLAG_SET(death_test_style, "fast");
  const storage::testing::ScratchFolder dir;
  const std::filesystem::path data = dir / "data";
  const std::filesystem::path work = dir / "work";
  // The child changes its working folder and opens the log without affecting the parent. It leaves
  // through std::exit, which does not destroy local objects, so the child does not remove the
  // scratch folder and the parent can inspect the files. Both conditions travel back in the exit
  // code.
  EXPECT_EXIT(
      {
        std::filesystem::create_directories(work / "user" / "saves");
        std::ofstream(work / "user" / "saves" / "slot0") << "kept";
        std::filesystem::create_directories(data);
        std::filesystem::current_path(work);
        storage::set_settings_path(dir / "settings.toml");
        testing::TestApp t{data};
        t.app->data_dir_pending = true;
        t.app->apply_settings(nullptr);
        std::exit(t.app->log_file_open && !t.app->data_dir_pending ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(data / "velmor.log"));
  std::ifstream copied(data / "user" / "saves" / "slot0");
  // Stays empty when the copy is missing or cannot be opened, so the comparison fails in that case
  // too.
  std::string text;
  copied >> text;
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.toml"));
}

TEST_F(ApplyingSettings, ScalesDeadZoneAndGainAreHeldToTheirRanges) {
  App& app = *t.app;
  // apply_settings skips the pad settings when there is no pad object, so one has to exist for the
  // dead zone to be read back.
  app.pads = std::make_unique<gamepad::GamepadInput>(app.settings.pad);
  auto audio = std::make_unique<GainAudio>();
  // Taken before the move; app.audio owns the object from then on.
  GainAudio& sound = *audio;
  app.audio = std::move(audio);
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float INF = std::numeric_limits<float>::infinity();
  struct Case {
    float scale;
    float applied_scale;
    float deadzone;
    float applied_deadzone;
    float volume;
    bool mute;
    float gain;
  };
  const Case cases[] = {
      {2.0F, 1.5F, 0.5F, 0.30F, 1.7F, false, 1.0F}, {0.2F, 0.5F, 0.01F, 0.03F, -0.5F, false, 0.0F},
      {NaN, 1.0F, NaN, 0.03F, NaN, false, 0.0F},    {INF, 1.0F, 0.2F, 0.2F, 0.25F, false, 0.25F},
      {0.75F, 0.75F, 0.1F, 0.1F, 0.8F, true, 0.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    app.settings.hud_scale = c.scale;
    app.settings.reticle_scale = c.scale;
    // Borrows the mute column so that both values of the flag are covered: off in the last row, on
    // in the others.
    app.settings.expand_land_pitch = !c.mute;
    app.settings.pad_deadzone = c.deadzone;
    app.settings.volume = c.volume;
    app.settings.mute = c.mute;
    app.apply_settings(nullptr);
    const gpu::raster::HudParams hud = gpu::raster::hud_params();
    EXPECT_FLOAT_EQ(hud.hud_scale, c.applied_scale);
    EXPECT_FLOAT_EQ(hud.reticle_scale, c.applied_scale);
    EXPECT_EQ(hud.expand_land_pitch, !c.mute);
    EXPECT_FLOAT_EQ(app.pads->deadzone(), c.applied_deadzone);
    // Stops the test before back() is called on an empty vector, which is undefined.
    ASSERT_FALSE(sound.gains.empty());
    EXPECT_FLOAT_EQ(sound.gains.back(), c.gain);
  }
}

TEST_F(ApplyingSettings, HeldInputTakesTheKeysAndLetsGo) {
  App& app = *t.app;
  app.held_input.held_buttons = core::input::BUTTON_A;
  app.held_input.sprint_held = true;
  app.sprint_state.sprint_on = true;
  app.sprint_state.dodge_frames = 3;
  app.settings.keys.a = settings::Binding::key(settings::KeyCode::KeyZ);
  app.settings.sprint_mode = settings::SprintMode::HoldButton;
  app.apply_settings(nullptr);
  EXPECT_EQ(app.held_input.keys, app.settings.keys);
  EXPECT_EQ(app.held_input.held_buttons, 0U);
  // Besides held_input.clear(), apply_settings resets this flag itself when the mode leaves
  // Classic while sprint is bound to either Shift key.
  EXPECT_FALSE(app.held_input.sprint_held);
  EXPECT_TRUE(app.held_input.sprint_not_classic);
  EXPECT_FALSE(app.sprint_state.sprint_on);
  EXPECT_EQ(app.sprint_state.dodge_frames, 0);

  app.settings.sprint_mode = settings::SprintMode::Classic;
  app.apply_settings(nullptr);
  EXPECT_FALSE(app.held_input.sprint_not_classic);
}

TEST_F(ApplyingSettings, TheCamerasChangeOnlyWithTheirSettings) {
  core::System& system = start_session(std::nullopt);
  App& app = *t.app;
  // An empty record equals no choice, so the next apply has to pick a source whatever was applied
  // before.
  app.applied_camera.reset();
  app.settings.camera = CameraSource::Webcam;
  app.apply_settings(nullptr);
  // Used only to compare addresses. A replacement would be built while the old source is still
  // alive, so it could not have the same address.
  const core::services::HostCameraSource* webcam = system.camera_source.get();
  EXPECT_NE(webcam, nullptr);

  // A change of the volume alone keeps the source.
  app.settings.volume = 0.5F;
  app.apply_settings(nullptr);
  EXPECT_EQ(system.camera_source.get(), webcam);

  // A picture that cannot be read: no source, and the reason in the notice.
  app.settings.camera = CameraSource::Picture;
  app.settings.camera_picture = dir / "missing.png";
  app.apply_settings(nullptr);
  EXPECT_EQ(system.camera_source, nullptr);
  ASSERT_TRUE(app.ui.notice);
  EXPECT_TRUE(app.ui.notice->starts_with("could not open ")) << *app.ui.notice;
  EXPECT_NE(app.ui.notice->find("missing.png"), std::string::npos);
  ASSERT_TRUE(app.applied_camera);
  // The choice is recorded even though the picture failed to open. Later applies therefore do not
  // try it again until the camera or the path changes.
  EXPECT_EQ(app.applied_camera->first, CameraSource::Picture);

  app.settings.camera = CameraSource::Nothing;
  app.apply_settings(nullptr);
  EXPECT_EQ(system.camera_source, nullptr);
  // Without a session nothing is applied.
  app.session.reset();
  app.settings.camera = CameraSource::Webcam;
  app.apply_camera();
  // apply_camera returns before it updates the record, so Webcam still counts as a change once
  // there is a session again.
  EXPECT_EQ(app.applied_camera->first, CameraSource::Nothing);
}

TEST_F(ApplyingSettings, TheWindowIsResizedOnlyForAScaleLayoutOrShapeChange) {
  App& app = *t.app;
  FakeWindow window({1281, 720}, testing::monitor_1080());
  // The settings are first matched to what the App has already applied, so the volume is the only
  // change in the first apply.
  app.settings.scale = app.window_scale;
  app.settings.layout = static_cast<LayoutSetting>(app.layout);
  app.settings.top_shape = app.top_shape;

  app.settings.volume = 0.3F;
  app.apply_settings(&window);
  EXPECT_TRUE(window.requested_sizes.empty());

  // Scale 2, side by side, console shape: 720 x 240 twice.
  app.settings.scale = 2;
  app.settings.layout = LayoutSetting::SideBySide;
  app.settings.top_shape = TopShape::Console;
  app.apply_settings(&window);
  // The screens stand side by side: 400 + 320 = 720 wide and 240 high, doubled to 1440 x 480.
  // Comparing the whole list also proves that there was only one request.
  EXPECT_EQ(window.requested_sizes, (std::vector<platform::sdl::Size>{{1440, 480}}));
  EXPECT_EQ(app.window_scale, 2U);
  EXPECT_EQ(app.layout, 1);
  EXPECT_EQ(app.top_shape, TopShape::Console);

  // A maximised window keeps its size; --scale holds the window scale.
  window.maximized = true;
  app.settings.scale = 4;
  app.apply_settings(&window);
  EXPECT_EQ(window.requested_sizes.size(), 1U);
  // No size is requested, yet the new scale is recorded.
  EXPECT_EQ(app.window_scale, 4U);
  window.maximized = false;
  // The command line's 4 wins over the setting's 1, so it is the change to Stacked that causes the
  // resize.
  app.args.scale = 4;
  app.settings.scale = 1;
  app.settings.layout = LayoutSetting::Stacked;
  app.apply_settings(&window);
  EXPECT_EQ(app.window_scale, 4U);
  ASSERT_EQ(window.requested_sizes.size(), 2U);
  // 400 x 480 at scale 4, fitted into 0.88 of the monitor's height.
  EXPECT_EQ(window.requested_sizes.back().height, 950U);

  // Borderless: the size is worked out again on the return to windowed mode.
  app.settings.window_mode = settings::WindowMode::Borderless;
  app.settings.layout = LayoutSetting::TopOnly;
  app.apply_settings(&window);
  EXPECT_EQ(app.fullscreen_active, 1);
  // The layout changed as well, but the request count stays at 2: the resize waits for the return
  // to windowed mode.
  EXPECT_TRUE(app.window_mode_pending);
  EXPECT_EQ(window.requested_sizes.size(), 2U);
}

// A layout change that makes a framed window wider than the room right of it moves the frame
// back inside the monitor; a window that fits stays where it is.
TEST_F(ApplyingSettings, ALayoutChangeKeepsTheFramedWindowOnItsMonitor) {
  App& app = *t.app;
  FakeWindow window({1281, 720}, testing::monitor_1080());
  // The position is that of the frame, so the borders count towards the room needed. In height,
  // 200 + 20 + 720 + 5 = 945 fits into 1080.
  window.borders = {.left = 1, .right = 1, .top = 20, .bottom = 5};
  window.position = {320, 200};
  app.settings.scale = 3;
  app.settings.layout = LayoutSetting::TopOnly;
  app.apply_settings(&window);
  ASSERT_FALSE(window.requested_sizes.empty());
  EXPECT_TRUE(window.positions.empty()) << "it fits where it is";

  app.settings.layout = LayoutSetting::LargeTop;
  app.apply_settings(&window);
  const platform::sdl::Size inner = window.requested_sizes.back();
  const platform::sdl::Position at = window.position;
  // Left at x 320, the frame would end at 320 + 1 + 1728 + 1 = 2050, which is 130 past the
  // monitor's right edge, so it has to move left.
  EXPECT_EQ(inner.width, 1728U) << "nine tenths of the monitor";
  EXPECT_GE(at.x, 0);
  EXPECT_GE(at.y, 0);
  EXPECT_LE(at.x + 1 + static_cast<std::int32_t>(inner.width) + 1, 1920);
  EXPECT_LE(at.y + 20 + static_cast<std::int32_t>(inner.height) + 5, 1080);
  EXPECT_EQ(at.y, 200) << "moved only across";
}

// LargeTop adds a half-size bottom screen, 160 wide, to the top width: 400 + 160 = 560. BottomOnly
// ignores the shape, and `port` is varied only for Auto.
TEST(WindowSizeForLayout, EveryLayoutShapeAndScale) {
  struct Base {
    LayoutSetting layout;
    TopShape shape;
    bool port;
    std::uint32_t width;  // rounded, at scale 1
    std::uint32_t height;
    // Integer-scaled at factor 1.5 (k 2 at scale 1, 5 at scale 3).
    std::uint32_t width_k2;
    // The named layouts round the width before multiplying, 427 x 5 = 2135. Auto multiplies first,
    // 426.66666 x 5 = 2133.3, and gives 2133.
    std::uint32_t width_k5;
  };
  const Base cases[] = {
      {LayoutSetting::Stacked, TopShape::Console, true, 400, 480, 800, 2000},
      {LayoutSetting::Stacked, TopShape::Wide16x10, true, 384, 480, 768, 1920},
      {LayoutSetting::Stacked, TopShape::Wide16x9, true, 427, 480, 854, 2135},
      {LayoutSetting::Stacked, TopShape::Wide21x9, true, 560, 480, 1120, 2800},
      {LayoutSetting::SideBySide, TopShape::Console, true, 720, 240, 1440, 3600},
      {LayoutSetting::SideBySide, TopShape::Wide16x10, true, 704, 240, 1408, 3520},
      {LayoutSetting::SideBySide, TopShape::Wide16x9, true, 747, 240, 1494, 3735},
      {LayoutSetting::SideBySide, TopShape::Wide21x9, true, 880, 240, 1760, 4400},
      {LayoutSetting::TopOnly, TopShape::Console, true, 400, 240, 800, 2000},
      {LayoutSetting::TopOnly, TopShape::Wide16x10, true, 384, 240, 768, 1920},
      {LayoutSetting::TopOnly, TopShape::Wide16x9, true, 427, 240, 854, 2135},
      {LayoutSetting::TopOnly, TopShape::Wide21x9, true, 560, 240, 1120, 2800},
      {LayoutSetting::BottomOnly, TopShape::Console, true, 320, 240, 640, 1600},
      {LayoutSetting::BottomOnly, TopShape::Wide16x10, true, 320, 240, 640, 1600},
      {LayoutSetting::BottomOnly, TopShape::Wide16x9, true, 320, 240, 640, 1600},
      {LayoutSetting::BottomOnly, TopShape::Wide21x9, true, 320, 240, 640, 1600},
      {LayoutSetting::LargeTop, TopShape::Console, true, 560, 240, 1120, 2800},
      {LayoutSetting::LargeTop, TopShape::Wide16x10, true, 544, 240, 1088, 2720},
      {LayoutSetting::LargeTop, TopShape::Wide16x9, true, 587, 240, 1174, 2935},
      {LayoutSetting::LargeTop, TopShape::Wide21x9, true, 720, 240, 1440, 3600},
      // Auto: the port's screen is 16:9 unless the shape is 21:9, rounded after scaling.
      {LayoutSetting::Auto, TopShape::Console, true, 427, 240, 853, 2133},
      {LayoutSetting::Auto, TopShape::Wide16x10, true, 427, 240, 853, 2133},
      {LayoutSetting::Auto, TopShape::Wide16x9, true, 427, 240, 853, 2133},
      {LayoutSetting::Auto, TopShape::Wide21x9, true, 560, 240, 1120, 2800},
      // Other titles: top only.
      {LayoutSetting::Auto, TopShape::Console, false, 400, 240, 800, 2000},
      {LayoutSetting::Auto, TopShape::Wide16x10, false, 384, 240, 768, 1920},
      {LayoutSetting::Auto, TopShape::Wide16x9, false, 427, 240, 853, 2133},
      {LayoutSetting::Auto, TopShape::Wide21x9, false, 560, 240, 1120, 2800},
  };
  for (const Base& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.layout) << " "
                                      << static_cast<int>(c.shape) << " " << c.port);
    EXPECT_EQ(layout_window_size(c.layout, c.shape, 1, c.port, std::nullopt),
              logical(c.width, c.height));
    // Logical sizes use the rounded width for Auto too: 427 x 3 = 1281, not 1280.
    EXPECT_EQ(layout_window_size(c.layout, c.shape, 3, c.port, std::nullopt),
              logical(c.width * 3.0, c.height * 3.0));
    EXPECT_EQ(layout_window_size(c.layout, c.shape, 1, c.port, 1.5),
              physical(c.width_k2, c.height * 2));
    // The product is rounded, not the factor: 1.5 x 3 = 4.5 gives 5, where rounding 1.5 first
    // would give 2 x 3 = 6.
    EXPECT_EQ(layout_window_size(c.layout, c.shape, 3, c.port, 1.5),
              physical(c.width_k5, c.height * 5));
  }
}

TEST(WindowSizeForLayout, ScaleZeroCountsAsOneAndHugeFactorsAreHeld) {
  EXPECT_EQ(layout_window_size(LayoutSetting::TopOnly, TopShape::Console, 0, false, std::nullopt),
            logical(400, 240));
  constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();
  // The multiplier is held to 4294967295, and 400 or 240 times that no longer fits 32 bits, so
  // both sides stop at the maximum instead of wrapping.
  EXPECT_EQ(layout_window_size(LayoutSetting::TopOnly, TopShape::Console, 1, false, 1e300),
            physical(MAX, MAX));
  // Factors rounding below 1 count as 1.
  EXPECT_EQ(layout_window_size(LayoutSetting::BottomOnly, TopShape::Console, 1, false, 0.2),
            physical(320, 240));
}

// Each factor is the shown top width over 240, for example 384 / 240 = 1.6. These widths all lie
// within both ranges, so the two factors are equal in every row.
TEST_F(ApplyingSettings, TheHudAspectFollowsTheTopScreenShown) {
  App& app = *t.app;
  struct Case {
    TopShape shape;
    std::optional<std::uint8_t> port_layout_kind;  // a session of the port with that layout
    bool screen_flag;
    float one;
    float two;
  };
  constexpr float WIDE = 426.66666F / 240.0F;
  // For the port, layout 7 turns both 21:9 and 16:10 into 16:9. With the screen flag set, layout 4
  // does so too while layout 2 keeps 16:10. Console stays at 400 / 240 even with layout 7 and the
  // flag.
  const Case cases[] = {
      {TopShape::Console, std::nullopt, false, 1.6666666F, 1.6666666F},
      {TopShape::Wide16x10, std::nullopt, false, 1.6F, 1.6F},
      {TopShape::Wide16x9, std::nullopt, false, WIDE, WIDE},
      {TopShape::Wide21x9, std::nullopt, false, 560.0F / 240.0F, 560.0F / 240.0F},
      // The port's own layouts past the named ones, and its screen flag: 16:9 for the wide shapes.
      {TopShape::Wide21x9, 7, false, WIDE, WIDE},
      {TopShape::Wide16x10, 7, false, WIDE, WIDE},
      {TopShape::Wide16x10, 2, true, 1.6F, 1.6F},
      {TopShape::Wide16x10, 4, true, WIDE, WIDE},
      {TopShape::Console, 7, true, 1.6666666F, 1.6666666F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.shape));
    // Rows without a layout kind must run with no session, and a kind or flag from the row before
    // must not carry over.
    app.session.reset();
    if (c.port_layout_kind) {
      t.start_session(testing::PORT_TITLE);
      app.session->aim.layout_kind = *c.port_layout_kind;
      app.session->aim.screen_recent = c.screen_flag;
    }
    app.settings.top_shape = c.shape;
    // Called directly and without a window: the HUD aspect has to follow the shape even when there
    // is nothing to resize.
    app.apply_layout(nullptr);
    const gpu::raster::HudParams hud = gpu::raster::hud_params();
    EXPECT_FLOAT_EQ(hud.aspect_one, c.one);
    EXPECT_FLOAT_EQ(hud.aspect_two, c.two);
  }
}

}  // namespace
}  // namespace velmor::app
