// The boot options from the command line and the settings.
#include "velmor/src/app/boot_options.hpp"

#include <gtest/gtest.h>

#include "qel-common/src/hud/game_hud.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer_factory.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app {
namespace {

// Builds apps from parsed command lines, overrides settings in memory and checks what
// console_nickname and system_config make of them. app_with puts the program name in front of the
// arguments, as in a real argument list, and std::get throws if parsing gave something other than
// a CommandLine. Port mode is the default, so tests about the core's own compilation pass false.
// The tables cover the edges of the clamps, while the last test pins which source wins for the
// remaining options.
std::unique_ptr<App> app_with(std::vector<std::string> args, bool port_mode = true) {
  args.insert(args.begin(), "velmor");
  auto parsed = CommandLine::parse(args);
  AppStart start{.args = std::get<CommandLine>(parsed), .port_mode = port_mode};
  return std::make_unique<App>(std::move(start), platform::host_platform());
}

// Trimming comes before the cut and isn't repeated after it, so a space that lands on the tenth
// place stays. Length counts UTF-8 characters: eleven two-byte letters, 22 bytes, are cut to ten,
// 20 bytes.
TEST(BootOptions, NicknameIsTrimmedThenCutToTenCharacters) {
  struct Case {
    std::string setting;
    std::string nickname;
  };
  const Case cases[] = {
      {"", "Player"},
      {"   \t ", "Player"},
      {"  Ada  ", "Ada"},
      {"  abcdefghi jkl ", "abcdefghi "},  // the inner space is the tenth character
      {"abcdefghijk", "abcdefghij"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(console_nickname(c.setting), c.nickname) << c.setting;
}

TEST(BootOptions, ResolutionScaleIsClampedWhereverItComesFrom) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t setting;
    std::uint32_t scale;
  };
  // An explicit 0 counts as a given value: it is raised to 1 and doesn't fall back to the setting
  // of 5. A setting of 20 is capped at 16, unless the command line gives 4.
  const Case cases[] = {
      {{"--resolution", "0"}, 5, 1},
      {{"--resolution", "4"}, 20, 4},
      {{}, 20, 16},
      {{}, 0, 1},
      {{}, 3, 3},
  };
  for (const Case& c : cases) {
    auto app = app_with(c.args);
    app->settings.resolution = c.setting;
    EXPECT_EQ(system_config(*app).resolution_scale, c.scale) << c.setting;
  }
}

TEST(BootOptions, StereoDepthBecomesTheSlider) {
  struct Case {
    settings::StereoSetting stereo;
    std::uint32_t depth;
    float slider;
  };
  // The depth is a percentage capped at 100, so 150 gives 1.0 and 25 gives 0.25. With stereo off
  // the depth is ignored.
  const Case cases[] = {
      {settings::StereoSetting::Anaglyph, 150, 1.0F},
      {settings::StereoSetting::SideBySide, 25, 0.25F},
      {settings::StereoSetting::Off, 150, 0.0F},
  };
  for (const Case& c : cases) {
    auto app = app_with({});
    app->settings.stereo = c.stereo;
    app->settings.depth_3d = c.depth;
    EXPECT_FLOAT_EQ(system_config(*app).slider_3d, c.slider) << c.depth;
  }
}

// Every boot of the program, in port mode and general mode, gets the game's HUD layer and the
// Vulkan renderer's factory: the console's components hold neither.
TEST(BootOptions, TheProgramGivesTheHudLayerAndTheRendererFactory) {
  for (const bool port_mode : {true, false}) {
    SCOPED_TRACE(port_mode ? "port mode" : "general mode");
    auto app = app_with({}, port_mode);
    const core::SystemConfig config = system_config(*app);
    EXPECT_NE(dynamic_cast<vulkan::renderer::VulkanRendererFactory*>(config.renderer_factory.get()),
              nullptr);
    // make_hud is called next, so an unset one has to stop the test here.
    ASSERT_TRUE(config.make_hud);
    const std::unique_ptr<gpu::raster::HudLayer> hud = config.make_hud();
    EXPECT_NE(dynamic_cast<qel::hud::GameHud*>(hud.get()), nullptr);
  }
}

TEST(BootOptions, CompiledCodeAndTheRestFollowCommandLineOverSettings) {
  {
    // Port mode brings its own compiled image: the core compiles nothing.
    auto app = app_with({"--rurodiriro", "lib.so", "--rasterizer", "cpu", "--new3ds"});
    const core::SystemConfig config = system_config(*app);
    EXPECT_FALSE(config.compile_aot);
    // The library path is passed on even though the core compiles nothing: it depends on compiled
    // code being wanted, not on the mode.
    EXPECT_EQ(config.library_path, std::filesystem::path("lib.so"));
    EXPECT_FALSE(config.hardware_renderer);
    EXPECT_EQ(config.new_3ds, 1);
  }
  {
    auto app = app_with({"--rurodiriro", "lib.so"}, false);
    const core::SystemConfig config = system_config(*app);
    EXPECT_TRUE(config.compile_aot);
    // No --rasterizer is given here, so this is the default of the settings.
    EXPECT_TRUE(config.hardware_renderer);
    EXPECT_EQ(config.new_3ds, 0);
  }
  {
    auto app = app_with({"--interpreter", "--rurodiriro", "lib.so"}, false);
    const core::SystemConfig config = system_config(*app);
    EXPECT_FALSE(config.compile_aot);
    // --interpreter switches compiled code off as a whole, so the library named beside it is
    // dropped as well.
    EXPECT_FALSE(config.library_path);
  }
  {
    auto app = app_with({}, false);
    app->settings.rurodiriro = false;
    app->settings.hardware_rasterizer = false;
    app->settings.language = settings::Language::German;
    app->settings.console_id = 0x1234567;
    app->settings.texture_packs = false;
    app->settings.frame_interpolation = true;
    // A key has to be 16 hexadecimal digits. F7E00 parses as a number but has five digits, so it
    // is dropped like bogus, and one entry is left.
    app->settings.enhancements = {
        {"00040000000F7E00", {"a", "b"}}, {"bogus", {"c"}}, {"F7E00", {"d"}}};
    app->data_dir = "/data";
    const core::SystemConfig config = system_config(*app);
    EXPECT_FALSE(config.compile_aot);
    EXPECT_FALSE(config.hardware_renderer);
    EXPECT_EQ(config.language, static_cast<std::uint8_t>(settings::Language::German));
    EXPECT_EQ(config.console_id, 0x1234567u);
    EXPECT_FALSE(config.texture_packs);
    EXPECT_TRUE(config.frame_interpolation);
    EXPECT_EQ(config.data_dir, std::filesystem::path("/data"));
    const std::map<std::uint64_t, std::vector<std::string>> choices = {
        {0x00040000000F7E00, {"a", "b"}}};
    EXPECT_EQ(config.enhancement_choices, choices);
  }
}

}  // namespace
}  // namespace velmor::app
