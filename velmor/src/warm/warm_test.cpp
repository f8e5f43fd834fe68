// The warm-up's counters, file reads and image pass in the test program itself, with the thread
// and without it.
#include "velmor/src/warm/warm.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/log_file.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::warm {
namespace {

namespace fs = std::filesystem;

// These tests judge the warm-up by what it leaves behind: two process-wide byte counters and one
// log line when it ends. The fixture clears the counters and fixes the log filter, and a test that
// reads the log notes how many lines were held first, then looks only at later ones. The thread
// body is called directly, then the file read and the image pass by themselves, and after that the
// detached thread, which can only be followed through the log. The last test has its own suite and
// repeats the fixture's preparation by hand.
constexpr std::uint64_t MIB = 0x100000;

fs::path file_of(const fs::path& dir, std::uint64_t size) {
  const fs::path path = dir / "game.cci";
  // The stream is a temporary, closed at the end of this statement, so its one byte is on disk
  // before the resize. The resize needs an existing file; it fills up to a larger size with zeros
  // and cuts the byte off again for size 0.
  std::ofstream(path, std::ios::binary).put('\0');
  fs::resize_file(path, size);
  return path;
}

std::uint64_t image_size() {
  const AddressRange image = own_image_extent();
  return image.end - image.begin;
}

// The warm-up adds to the done counter, so a test that expects exact values has to start from
// zero.
void reset_counters() {
  warm_bytes_total.store(0);
  warm_bytes_done.store(0);
}

// The warm-up lines logged since `from` lines were held.
std::vector<std::string> warm_lines_after(std::size_t from) {
  // `from` is a count taken earlier and serves here as the index of the first later line.
  std::vector<std::string> found;
  const auto lines = log::log_state().lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    // The closing bracket is part of the match, so a logger whose name merely begins the same way
    // is not counted.
    if (lines[i].find(" velmor::warm] ") != std::string::npos) found.push_back(lines[i]);
  }
  return found;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tests here share the process-wide counters and log; each suite runs in a process of its own.
class Warm : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VELMOR_NO_WARM");
    // The closing line is logged at INFO, and a stricter filter from the environment would hide it
    // from the tests that wait for it.
    log::set_filter("info");
    reset_counters();
  }
  void TearDown() override {
    const char* env = std::getenv("VELMOR_LOG");
    log::set_filter(env != nullptr ? env : "info");
  }
};

// The maker is a plain function pointer, so the lambdas in the table cannot capture anything and
// get the folder as an argument.
struct GameCase {
  std::string name;
  // Makes the game file in the folder, or none.
  std::optional<fs::path> (*make)(const fs::path& dir);
  std::uint64_t size;  // what counts of it in the total
  std::uint64_t read;
};

TEST_F(Warm, TheThreadBodyCountsTheImageAndTheGameFile) {
  const std::vector<GameCase> cases = {
      {"no game file", [](const fs::path&) { return std::optional<fs::path>(); }, 0, 0},
      {"a 20 MiB file",
       [](const fs::path& dir) { return std::optional<fs::path>(file_of(dir, 20 * MIB)); },
       20 * MIB, 20 * MIB},
      {"a missing file", [](const fs::path& dir) { return std::optional<fs::path>(dir / "none"); },
       0, 0},
      {"a folder in place of the file: nothing can be read",
       [](const fs::path& dir) { return std::optional<fs::path>(dir); }, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const velmor::storage::testing::ScratchFolder scratch;
    const fs::path dir = scratch.path();
    const std::optional<fs::path> game = c.make(dir);
    // SetUp ran once for the whole test, so without this the bytes of one case would show up in
    // the next.
    reset_counters();
    const std::size_t held = log::log_state().lines().size();
    warm_thread_main(game);

    EXPECT_EQ(warm_bytes_total.load(), c.size + image_size());
    // Done has to reach the total even when the file is missing or is a folder, or a reader of the
    // counters would wait forever for the rest.
    EXPECT_EQ(warm_bytes_done.load(), warm_bytes_total.load());
    const auto lines = warm_lines_after(held);
    ASSERT_EQ(lines.size(), 1U);
    const std::string tail =
        fmt::format(" MiB of code and {} MiB of the ROM into memory in ", c.read / MIB);
    const auto at = lines[0].find(" INFO  velmor::warm] brought ");
    const auto tail_at = lines[0].find(tail);
    ASSERT_NE(at, std::string::npos) << lines[0];
    ASSERT_NE(tail_at, std::string::npos) << lines[0];
    // 29 is the length of the text searched for at `at`, so this cuts out just the number between
    // "brought " and " MiB of code". Change both together.
    const std::string code = lines[0].substr(at + 29, tail_at - at - 29);
    EXPECT_GT(std::stoull(code), 0U) << lines[0];
    // Seconds with one decimal.
    const std::string seconds = lines[0].substr(tail_at + tail.size());
    EXPECT_TRUE(seconds.ends_with(" s")) << lines[0];
    // In "0.3 s" the point is at index 1, which is the size 5 less 4: the point, one digit, a
    // space and the s.
    EXPECT_EQ(seconds.find('.'), seconds.size() - 4) << lines[0];
    fs::remove_all(dir);
  }
}

TEST_F(Warm, ReadsAFileThroughAndCountsEveryByte) {
  const velmor::storage::testing::ScratchFolder scratch;
  const fs::path dir = scratch.path();
  EXPECT_EQ(read_file_through(file_of(dir, 20 * MIB)), 20'971'520U);
  EXPECT_EQ(warm_bytes_done.load(), 20'971'520U);
  // A file not a whole number of pieces long.
  EXPECT_EQ(read_file_through(file_of(dir, 8 * MIB + 3)), 8 * MIB + 3);
  // The return value is for one file, but the counter runs on: 20 MiB, then 8 MiB and 3 bytes,
  // make 28 MiB and 3 bytes.
  EXPECT_EQ(warm_bytes_done.load(), 28 * MIB + 3);
  // An empty file, a missing one and a folder all give 0 and leave the counter as it was.
  EXPECT_EQ(read_file_through(file_of(dir, 0)), 0U);
  EXPECT_EQ(read_file_through(dir / "missing"), 0U);
  EXPECT_EQ(read_file_through(dir), 0U);
  EXPECT_EQ(warm_bytes_done.load(), 28 * MIB + 3);
  fs::remove_all(dir);
}

TEST_F(Warm, TouchesTheProgramsOwnPagesAndCountsTheWholeImage) {
  const std::uint64_t size = image_size();
  const std::uint64_t touched = touch_own_image();
  EXPECT_GT(touched, 0U);
  EXPECT_LE(touched, size);
  EXPECT_EQ(touched % PAGE_BYTES, 0U);
  // Only whole pages are touched and some of the image may be passed over, yet the counter moves
  // by the full extent.
  EXPECT_EQ(warm_bytes_done.load(), size);
}

TEST_F(Warm, AMapsTextThatStopsParsingStillCountsTheRestOfTheImage) {
  // This process's own first region of the image, then a line that does not parse.
  const AddressRange image = own_image_extent();
  std::string maps;
  std::string line;
  std::istringstream all(read_text("/proc/self/maps"));
  while (std::getline(all, line)) {
    const auto region = parse_maps_line(line);
    ASSERT_TRUE(region.has_value()) << line;
    maps += line + "\n";
    // The kernel lists regions by rising address, so the first one that ends beyond the image's
    // beginning is the image's first region.
    if (region->range.end > image.begin) break;
  }
  maps += "not a line of the maps\n";
  // The plan from the full maps text is the measure: the cut text must lead to fewer bytes
  // touched.
  const ImagePass whole = plan_image_pass(image, read_text("/proc/self/maps"));
  const std::uint64_t touched = touch_image(image, maps);
  EXPECT_LT(touched, whole.touched);
  EXPECT_EQ(warm_bytes_done.load(), image.end - image.begin);
}

TEST_F(Warm, TheDetachedThreadFinishesWithDoneEqualToTotal) {
  const velmor::storage::testing::ScratchFolder scratch;
  const fs::path dir = scratch.path();
  // Counted before the start, since the thread may log its line at once.
  const std::size_t held = log::log_state().lines().size();
  start_warm_thread(file_of(dir, 3 * MIB));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A detached thread cannot be joined, so its log line is the sign that it ended; the deadline
  // keeps a lost line from hanging the test.
  while (warm_lines_after(held).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto lines = warm_lines_after(held);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find(" MiB of code and 3 MiB of the ROM into memory in "), std::string::npos)
      << lines[0];
  EXPECT_EQ(warm_bytes_total.load(), 3 * MIB + image_size());
  EXPECT_EQ(warm_bytes_done.load(), warm_bytes_total.load());
  fs::remove_all(dir);
}

// Its own suite, so its own process, where no warm-up ran before.
TEST(WarmSwitchedOff, AnEmptyValueStartsNoThreadAndLeavesTheCountersAtZero) {
  ::setenv("VELMOR_NO_WARM", "", 1);
  reset_counters();
  log::set_filter("info");
  const velmor::storage::testing::ScratchFolder scratch;
  const fs::path dir = scratch.path();
  const std::size_t held = log::log_state().lines().size();
  start_warm_thread(file_of(dir, MIB));
  // A thread, had one started, sets the total before any work.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(warm_bytes_total.load(), 0U);
  EXPECT_EQ(warm_bytes_done.load(), 0U);
  EXPECT_TRUE(warm_lines_after(held).empty());
  ::unsetenv("VELMOR_NO_WARM");
  const char* env = std::getenv("VELMOR_LOG");
  log::set_filter(env != nullptr ? env : "info");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmor::warm
