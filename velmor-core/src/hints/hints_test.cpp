// The hints file read and written back, and which interpreted addresses become hints.
#include "velmor-core/src/hints/hints.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace velmor::core::hints {
namespace {

// Checks the hints through real files in a temporary folder made for each file test, and the
// choice of addresses in memory alone. The file tests load, note and save in turn, then look at
// what is on disk; the last test starts each case from an empty set and clears the noted flag by
// hand, as the run loop would.
constexpr std::uint32_t START = 0x00100000;
constexpr std::uint32_t END = 0x00200000;

class HintsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the name has to be a writable string.
    std::string name = (std::filesystem::path(::testing::TempDir()) / "velmor-hints-XXXXXX");
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  [[nodiscard]] std::filesystem::path library() const { return folder_ / "000400000F7E00.so"; }
  [[nodiscard]] std::filesystem::path file() const { return folder_ / "000400000F7E00.hints"; }
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  [[nodiscard]] std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path folder_;
};

constexpr const char* HEADER =
    "# where Velmor interpreted this title's code, odd for Thumb, which castforge build "
    "recompiles\n";

TEST_F(HintsFile, ReadsTheHexLinesAndWritesThemBackSorted) {
  // Covers what the reader accepts, namely surrounding blanks, a carriage return, a 0x prefix and
  // a plus sign, and what it skips: a comment, an empty line and a word that is not hexadecimal.
  write("  0x1000a1 \r\n+10004C\n# a comment\n\nzz\n");
  Hints hints = Hints::load(library(), START, END);
  EXPECT_EQ(hints.path(), file());
  EXPECT_EQ(hints.addresses(), (std::set<std::uint32_t>{0x001000A1, 0x0010004C}));

  hints.save();  // nothing new: the file stays as the person wrote it
  EXPECT_EQ(read(), "  0x1000a1 \r\n+10004C\n# a comment\n\nzz\n");

  // The new address is the lowest of the three, so it must come first; the rewrite also drops the
  // old comment and the unreadable line.
  hints.note_interpreted_pc(0x00100010, false);
  hints.save();
  EXPECT_EQ(read(), fmt::format("{}00100010\n0010004C\n001000A1\n", HEADER));
}

TEST_F(HintsFile, AFailedSaveIsTriedAgain) {
  Hints hints = Hints::load(folder_ / "missing" / "title.so", START, END);
  EXPECT_TRUE(hints.addresses().empty());
  hints.note_interpreted_pc(START, true);
  hints.save();  // the folder is not there
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing" / "title.hints"));
  std::filesystem::create_directory(folder_ / "missing");
  // Nothing new was noted in between: the failed save left the saved count at 0 while the set
  // holds one address, so this call still writes.
  hints.save();
  EXPECT_TRUE(std::filesystem::exists(folder_ / "missing" / "title.hints"));
}

TEST(Hints, OnlyTheFirstAddressOfAStretchInTheCodeIsTaken) {
  struct Case {
    const char* what;
    std::uint32_t pc;
    bool thumb;
    std::set<std::uint32_t> taken;
  };
  const Case cases[] = {
      {"the start of the code", START, false, {START}},
      {"the end is outside", END, false, {}},
      {"below the code", START - 4, false, {}},
      {"Thumb keeps bit 0", START + 0x11, true, {START + 0x11}},
      {"ARM clears it", START + 0x11, false, {START + 0x10}},
  };
  for (const Case& c : cases) {
    Hints hints = Hints::load("/nonexistent/library.so", START, END);
    hints.note_interpreted_pc(c.pc, c.thumb);
    EXPECT_TRUE(hints.noted) << c.what;  // outside the code too
    // Lies inside the code but comes while the flag is still set, so it must not be added, even
    // when the first address was rejected.
    hints.note_interpreted_pc(START + 0x100, false);
    EXPECT_EQ(hints.addresses(), c.taken) << c.what;
    hints.noted = false;  // compiled code ran
    hints.note_interpreted_pc(START + 0x200, false);
    EXPECT_TRUE(hints.addresses().contains(START + 0x200)) << c.what;
  }
}

}  // namespace
}  // namespace velmor::core::hints
