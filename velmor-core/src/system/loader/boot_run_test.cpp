// A title built around the cross-compiled title program boots, runs frames on the interpreter
// through System::run_frame, and leaves results that the memory scan tool's dump reads back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/scan/scan.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::loader {
namespace {

using namespace test_support;
namespace guest = velmor::testing::guest;

// Reads the index-th little-endian 32-bit word with no bounds check, so the image must hold at
// least 4 * index + 4 bytes: index 4 takes bytes 16 to 19.
std::uint32_t image_word(base::Bytes image, std::size_t index) {
  return base::load_le<std::uint32_t>(image.data() + 4 * index);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BootRun, TheTitleProgramBootsRunsAndIsReadBackByADump) {
  const base::Bytes image = guest::title_program_image();
  auto f = title_fields(Bytes(image.begin(), image.end()));
  // Words 1 to 4 of the image give its own segment sizes, so the exheader follows the program when
  // it is rebuilt.
  f.exheader.text_size = image_word(image, 1);
  f.exheader.rodata_size = image_word(image, 2);
  f.exheader.data_size = image_word(image, 3);
  f.exheader.bss_size = image_word(image, 4);
  auto s = boot_ok(velmor::testing::ncch_image(f).bytes);
  ASSERT_TRUE(s);
  // Data begins after the whole pages of text and rodata: with 2 text pages and 1 rodata page it
  // would be at 0x00103000.
  const std::uint32_t data_address =
      0x00100000 + (s->image->exheader.text.pages + s->image->exheader.rodata.pages) * 0x1000;

  ScratchFolder folder;
  scan::ScanState scan_state(folder.path());
  // Through the System's own run loop, the scan tool stepped after each frame as it is there.
  std::uint64_t frames = 0;
  std::uint8_t outcome = RUN_CONTINUE;
  // The cap of 600 frames turns a program that never exits into a failed assertion instead of a
  // hang.
  while (outcome == RUN_CONTINUE && frames < 600) {
    outcome = s->run_frame();
    ++frames;
    scan_state.step(*s->memory);
  }
  ASSERT_EQ(outcome, RUN_PROCESS_EXITED) << "after " << frames << " frames";

  const auto command = folder.path() / "scan.cmd";
  {
    // The temporary stream closes at the end of this statement, so the command is complete on disk
    // before the next step can look for it.
    std::ofstream(command) << fmt::format("dump {:x} {}\n", data_address,
                                          guest::TITLE_RESULT_WORDS);
  }
  // The command file going away ends the wait early, and a command still there after
  // COMMAND_INTERVAL steps fails the check below.
  for (std::uint64_t i = 0; i < scan::COMMAND_INTERVAL && std::filesystem::exists(command); ++i) {
    scan_state.step(*s->memory);
  }
  EXPECT_FALSE(std::filesystem::exists(command));
  const std::string dump = read_text(folder.path() / "dump.out");
  std::vector<std::uint32_t> words;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    // A dump line is eight hex digits of address, a space, then the word in eight hex digits, so
    // the word starts at column 9.
    words.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(9, 8), nullptr, 16)));
  }
  ASSERT_EQ(words.size(), guest::TITLE_RESULT_WORDS) << dump;
  EXPECT_EQ(words[0], guest::TITLE_DONE);
  EXPECT_EQ(words[1], 80u) << "the .rodata table";
  EXPECT_EQ(words[2], 0x12345678u) << ".data";
  EXPECT_EQ(words[3], 0u) << "the BSS";
  EXPECT_EQ(words[4], 610u) << "recursion on the main stack";
  // Word 5 must lie in the 16 KiB below 0x10000000, the top itself excluded.
  EXPECT_LT(words[5], 0x10000000u);
  EXPECT_GE(words[5], 0x0FFFC000u);
  EXPECT_EQ(words[6], 0x4000000u) << "the configuration page";
  EXPECT_EQ(dump.substr(0, 9), fmt::format("{:08X} ", data_address));
}

}  // namespace
}  // namespace velmor::core::loader
