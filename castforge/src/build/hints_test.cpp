// Hint lines of the title's file and of the database, and which hints a build keeps.
#include "castforge/src/build/hints.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "castforge/src/build/discover_with_hints.hpp"
#include "castforge/testing/build/build_test_support.hpp"

namespace castforge::build {
namespace {

// Checks the hints from their text to the list a build keeps. The first test writes a hints file
// into a scratch home and reads it back, the second feeds a small database to the section parser,
// and the third runs new_hints against a hand-made image and discovery. No real title or code is
// needed.
constexpr std::uint64_t HINTS_TITLE = 0x0004000000123400;

TEST(Hints, TheFileKeepsTheLinesThatAreHexWords) {
  testing::ScratchHome home;
  EXPECT_TRUE(read_hints_file(HINTS_TITLE).empty());  // no file
  std::filesystem::create_directories(home.install_dir());
  // Two lines survive: the one with spaces and a doubled 0x, and the one with a plus. 100000000
  // needs 33 bits, and -5 and zz are no hex words.
  std::ofstream(home.install_dir() / "0004000000123400.hints")
      << "# interpreted\n\n  0x0x00100A45 \n+00100000\n-5\nzz\n100000000\n";
  // The addresses come back in ascending order, not in the order of the lines.
  EXPECT_EQ(read_hints_file(HINTS_TITLE), (std::vector<std::uint32_t>{0x00100000, 0x00100A45}));
  home.set("XDG_DATA_HOME", std::nullopt);
  home.set("HOME", std::nullopt);
  EXPECT_TRUE(read_hints_file(HINTS_TITLE).empty());  // no install folder
}

TEST(Hints, DatabaseSectionsApplyByTitleAndHash) {
  const std::string database =
      "# comment\n"
      "00100004\n"  // before any section
      "= 0004000000123400 00000000DEADBEEF\r\n"
      "00100000\n"
      "  00100101  \n"
      "zz\n"
      "= 0004000000123400 0000000000000001\n"  // another hash
      "00200000\n"
      "= 0004000000123400\n"  // no hash
      "00300000\n"
      "= +4000000123400 deadbeef extra words\n"  // the same title and hash, written otherwise
      "00100200\n"
      "= 10004000000123400 DEADBEEF\n"  // overflow
      "00400000\n";
  // Two separate sections match, the second through a plus sign, missing leading zeros and lower
  // case, and their addresses are joined.
  EXPECT_EQ(parse_hints_in(database, HINTS_TITLE, 0xDEADBEEF),
            (std::vector<std::uint32_t>{0x00100000, 0x00100101, 0x00100200}));
  EXPECT_EQ(parse_hints_in(database, HINTS_TITLE, 1), (std::vector<std::uint32_t>{0x00200000}));
  EXPECT_TRUE(parse_hints_in(database, HINTS_TITLE + 1, 0xDEADBEEF).empty());
  // The built-in database holds comments only.
  EXPECT_TRUE(built_in_hints().starts_with("# where players' runs went into code"));
  EXPECT_TRUE(parse_hints(0x00040000000F7E00, 0).empty());
}

TEST(Hints, OnlyHintsInTheCodeAndNewToItsFunctionsAreKept) {
  // The code spans 0x00100000 to 0x001000FF.
  const image::CodeImage image{std::vector<std::uint8_t>(0x100), 0x00100000, std::nullopt, {}};
  discover::Discovery discovery;
  discovery.functions[0x00100010] = {{0x00100010, 0x00100014}, {0x00100010}, 0, 1};
  // The third value marks this function as Thumb, so its instructions are known by the odd
  // addresses 0x00100081 and 0x00100083.
  discovery.functions[0x00100080] = {{0x00100080, 0x00100082}, {0x00100080}, 1, 1};
  const std::vector<std::uint32_t> kept =
      new_hints({0x00100014, 0x00100011, 0x00100083, 0x00100082, 0x000FFFFF, 0x00100100, 0x001000FF,
                 0x00100040, 0x00100040, 0x00100000},
                image, discovery);
  // 0x00100082 stays because it is even and so asks for ARM where Thumb is known. 0x001000FF stays
  // because its code address is 0x001000FE, still inside; 0x00100100 is the first address past the
  // end.
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{0x00100000, 0x00100011, 0x00100040, 0x00100082,
                                              0x001000FF}));
}

}  // namespace
}  // namespace castforge::build
