// The headless run over the real core: a test-built title boots, runs as its compiled code and
// ends its process; a damaged dump fails with its message.
#include "velmor/src/app/system_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/fixtures/scoped_env.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/headless.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace guest = velmor::testing::guest;

struct Ran {
  int code;
  std::string out;
  std::string err;
};

class SystemSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = scratch_.path(); }

  std::filesystem::path write(const std::string& name, const velmor::testing::Bytes& bytes) {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  Ran run(const std::filesystem::path& rom, const std::string& frames,
          std::vector<std::string> more = {}, bool port_mode = true) {
    // The CPU draws, as the reports and timings here expect (later arguments may say otherwise).
    std::vector<std::string> args = {"velmor",     "--headless",   frames,
                                     rom.string(), "--rasterizer", "software"};
    args.insert(args.end(), more.begin(), more.end());
    auto parsed = CommandLine::parse(args);
    AppStart start{.args = std::get<CommandLine>(parsed), .port_mode = port_mode};
    App app(std::move(start), platform::host_platform());
    app.data_dir = folder_ / "data";
    app.location.data_dir = app.data_dir;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = run_headless(app, system_headless_core());
    return {code, ::testing::internal::GetCapturedStdout(),
            ::testing::internal::GetCapturedStderr()};
  }

  velmor::storage::testing::ScratchFolder scratch_;
  std::filesystem::path folder_;
};

TEST_F(SystemSessionTest, ATestBuiltTitleBootsRunsAndExits) {
  const base::Bytes code = guest::title_program_image();
  const auto rom = write(
      "title.cxi",
      velmor::testing::title_program_ncch(velmor::testing::Bytes(code.begin(), code.end())).bytes);

  const Ran ran = run(rom, "600");
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_TRUE(ran.out.starts_with("Exited after ")) << ran.out;
  EXPECT_NE(ran.out.find(" MIPS, "), std::string::npos) << ran.out;
}

// Outside port mode the title comes through the window's first boot, and its session counts
// the frames run.
TEST_F(SystemSessionTest, AGeneralRunBootsThroughTheFirstBoot) {
  const base::Bytes code = guest::title_program_image();
  const auto rom = write(
      "title.cxi",
      velmor::testing::title_program_ncch(velmor::testing::Bytes(code.begin(), code.end())).bytes);
  const Ran ran = run(rom, "600", {}, false);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_TRUE(ran.out.starts_with("Exited after ")) << ran.out;
}

TEST_F(SystemSessionTest, ADamagedDumpExitsOneWithItsMessage) {
  const auto rom = write("damaged.cxi", velmor::testing::Bytes(0x300, 0x5A));
  const Ran ran = run(rom, "60");
  EXPECT_EQ(ran.code, 1);
  EXPECT_TRUE(ran.err.find("Cinderwing: Vigilant Rurodiriro: ") != std::string::npos) << ran.err;
}

// A headless run records the input in force each frame: replaying a recording while recording
// writes the same recording again, the replayed clock in its header.
TEST_F(SystemSessionTest, AHeadlessRunRecordsTheReplayedInputAndClock) {
  const base::Bytes code = guest::busy_title_program_image();
  const auto rom = write(
      "title.cxi",
      velmor::testing::title_program_ncch(velmor::testing::Bytes(code.begin(), code.end())).bytes);
  const std::string recording =
      "clock 3912345678901\n"
      "0 0 0.0 0.0 -1 -1 0.0 0.0 0.0 0.0\n"
      "2 1 0.5 -0.25 -1 -1 0.0 0.0 0.0 0.0\n"
      "5 c0 0.0 0.0 100 120 0.125 0.0 1.0 -1.0\n";
  const auto in = folder_ / "in.txt";
  std::ofstream(in, std::ios::binary) << recording;
  const auto out = folder_ / "out.txt";
  {
    const velmor::testing::ScopedEnv replay("VELMOR_REPLAY", in.c_str());
    const velmor::testing::ScopedEnv record("VELMOR_RECORD", out.c_str());
    const Ran ran = run(rom, "8");
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    ASSERT_TRUE(ran.out.starts_with("Completed after 8 frames")) << ran.out;
  }
  std::ifstream written(out, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(written)), {});
  EXPECT_EQ(text, recording);
}

// The test pattern is an empty System showing its two screens: its frames run and execute
// nothing, and a dump named beside it is not booted.
TEST_F(SystemSessionTest, TheTestPatternRunsFramesOfAnEmptySystem) {
  const auto rom = write("damaged.cxi", velmor::testing::Bytes(0x300, 0x5A));
  const Ran ran = run(rom, "60", {"--test-pattern", "--profile"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("Completed after 60 frames in ")) << ran.out;
  EXPECT_NE(ran.out.find("\n0.0 MIPS, "), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("hot "), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("fatal errors"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.err, "");
}

}  // namespace
}  // namespace velmor::app
