// The first boot: the test pattern wins over a dump and is shown without running, a dump of
// the command line boots, and a damaged one ends the process with its message.
#include <gtest/gtest.h>

#include <fstream>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/screen_image.hpp"
#include "velmor/src/app/test_pattern.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

using testing::TestApp;

// Runs boot_initial on apps whose command-line fields are filled in by hand and checks the session
// it leaves behind, or the way the process ends. The fixture writes either a bootable title or a
// damaged dump into a scratch folder, and general_app turns port mode and the setup flow off.
// Tests then look at the session's system, the suspended flag and, for the test pattern, at pixels
// captured from both screens.
class BootInitial : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const velmor::testing::Bytes& bytes) {
    const auto path = scratch_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anything opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::filesystem::path title() {
    const base::Bytes code = velmor::testing::guest::title_program_image();
    return write("title.cxi", velmor::testing::title_program_ncch(
                                  velmor::testing::Bytes(code.begin(), code.end()))
                                  .bytes);
  }
  std::unique_ptr<TestApp> general_app(std::optional<std::filesystem::path> rom, bool pattern,
                                       bool profile) {
    auto t = std::make_unique<TestApp>(scratch_ / "data");
    t->app->port_mode = false;
    t->app->setup = SetupState::Off{};
    if (rom) t->app->args.rom = rom->string();
    t->app->args.test_pattern = pattern;
    t->app->args.profile = profile;
    return t;
  }

  storage::testing::ScratchFolder scratch_;
};

// The pixel at the middle of a screen, as the presenter is handed it.
std::array<std::uint8_t, 4> middle_pixel(core::System& system, bool bottom) {
  const ScreenImage image = capture_screen_image(system, bottom);
  // ASSERT_TRUE can't be used in a function that returns a value. A missing picture is reported
  // here, and the zero pixel returned next also fails the colour checks.
  EXPECT_TRUE(image.pixels);
  if (!image.pixels) return {};
  // Four bytes per pixel, rows stored one after another: for 400 x 240 this is (120 * 400 + 200) *
  // 4 = 192800.
  const std::size_t at =
      (static_cast<std::size_t>(image.height / 2) * image.width + image.width / 2) * 4;
  return {(*image.pixels)[at], (*image.pixels)[at + 1], (*image.pixels)[at + 2],
          (*image.pixels)[at + 3]};
}

TEST_F(BootInitial, TheTestPatternWinsOverADumpAndIsShownWithoutRunning) {
  // These 0x300 equal bytes can't boot, and trying them would end the process, so reaching the
  // checks below shows that the pattern was chosen first.
  const auto damaged = write("damaged.cxi", velmor::testing::Bytes(0x300, 0x5A));
  for (const bool profile : {false, true}) {
    auto t = general_app(damaged, true, profile);
    t->app->boot_initial();
    ASSERT_TRUE(t->app->session);
    EXPECT_EQ(t->app->session->name, "test pattern");
    EXPECT_EQ(t->app->session->path, std::filesystem::path{});
    EXPECT_FALSE(t->app->session->system->image);
    EXPECT_TRUE(t->app->suspended);
    EXPECT_EQ(t->app->session->system->samples.has_value(), profile);
    core::System& system = *t->app->session->system;
    // The presenter's RGBA pictures of the two screens.
    const auto top = middle_pixel(system, false);
    const auto bottom = middle_pixel(system, true);
    // Alpha is left out; red, green and blue are compared.
    EXPECT_EQ((std::array<std::uint8_t, 3>{top[0], top[1], top[2]}),
              (std::array<std::uint8_t, 3>{0xDC, 0x28, 0x28}));
    EXPECT_EQ((std::array<std::uint8_t, 3>{bottom[0], bottom[1], bottom[2]}),
              (std::array<std::uint8_t, 3>{0x28, 0x5A, 0xDC}));
  }
}

TEST_F(BootInitial, TheCommandLinesDumpBootsAndNothingWithoutOne) {
  auto t = general_app(title(), false, true);
  t->app->boot_initial();
  ASSERT_TRUE(t->app->session);
  EXPECT_TRUE(t->app->session->system->image);
  EXPECT_FALSE(t->app->suspended);
  EXPECT_TRUE(t->app->session->system->samples);

  // Profiling is on here too, which covers the case of samples being asked for with no session to
  // hold them.
  auto none = general_app(std::nullopt, false, true);
  none->app->boot_initial();
  EXPECT_FALSE(none->app->session);
}

TEST_F(BootInitial, ADamagedDumpEndsTheProcessWithItsMessage) {
  const auto damaged = write("damaged.cxi", velmor::testing::Bytes(0x300, 0x5A));
  auto t = general_app(damaged, false, false);
  // EXPECT_EXIT runs the boot in a child process, so std::exit ends the child and not the test
  // program. The pattern is matched against the child's stderr.
  EXPECT_EXIT(t->app->boot_initial(), ::testing::ExitedWithCode(1),
              "^velmor: could not open .*damaged\\.cxi, ");
}

}  // namespace
}  // namespace velmor::app
