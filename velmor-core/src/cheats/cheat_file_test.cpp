// Code lines parsed, the cheat file read from text written by people and other programs, and
// written back without the enhancements.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velmor-core/src/cheats/cheat_list.hpp"

namespace velmor::core::cheats {
namespace {

// Tests the parsing of single code lines, then loading and saving through real files. The
// CheatFile fixture gives each test a new temporary folder; write puts exact bytes at the cheat
// file's path and read returns them, so tests can check load and save separately or as a round
// trip. The failure cases cover a missing file, a folder in the file's place and a file in the
// folder's place.
TEST(CheatLine, ParsesTwoWordsOfEightDigits) {
  struct Case {
    std::string_view line;
    std::optional<CheatLine> want;
  };
  // The case with C2 A0 has a two-byte separator and only seven digits after it, so it is 17 bytes
  // long, passes the length check and is refused for not being ASCII.
  const std::vector<Case> cases = {
      {"20000000 0000000f", CheatLine{0x20000000, 0x00000000, 0x0F, 0x2}},
      {"12345678-9ABCDEF0", CheatLine{0x12345678, 0x02345678, 0x9ABCDEF0, 0x1}},
      {"D3000000 00001000", CheatLine{0xD3000000, 0x03000000, 0x1000, 0xD3}},
      {"E0100000 00000004", CheatLine{0xE0100000, 0x00100000, 4, 0xE}},
      {"+1234567 00000001", CheatLine{0x01234567, 0x01234567, 1, 0x0}},
      {"20000000 0000000", std::nullopt},
      {"20000000 000000000", std::nullopt},
      {"2000000g 00000000", std::nullopt},
      {"20000000\xC2\xA0"
       "0000000",
       std::nullopt},
      {"2000+000 00000000", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_cheat_line(c.line), c.want) << c.line;
  }
}

class CheatFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the path has to be a string it can write
    // to.
    std::string name = (std::filesystem::path(::testing::TempDir()) / "velmor-cheats-XXXXXX");
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The "cheats" folder does not exist at the start of a test: write makes it, and save has to
  // make it by itself.
  [[nodiscard]] std::filesystem::path file() const {
    return folder_ / "cheats" / "00040000000F7E00.txt";
  }
  void write(const std::string& bytes) const {
    std::filesystem::create_directories(file().parent_path());
    // Binary mode keeps carriage returns and zero bytes as given, and the temporary stream closes
    // at the end of the statement, before load opens the file.
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  [[nodiscard]] std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path folder_;
};

TEST_F(CheatFile, ReadsHeadersMarksNotesAndCodeLines) {
  write(
      "00000001 00000002\n"
      "[Lost]\n*a note that goes with it\n"
      "[Infinite ammo]\r\n*viviz_enabled \r\n*viviz_enabledX\n*\n"
      "  20000000 0000000F\n\n"
      "not a code\n"
      "[Second\xC3\xA9\n[\n");
  const CheatList list = CheatList::load(file());
  // The code line ahead of the first header makes a nameless cheat, and the three headers make the
  // others.
  ASSERT_EQ(list.cheats.size(), 4U);

  EXPECT_EQ(list.cheats[0].name, "");
  EXPECT_EQ(list.cheats[0].lines, std::vector<std::string>{"00000001 00000002"});
  EXPECT_FALSE(list.cheats[0].enabled);

  // A header without code lines is a cheat of its own, notes kept.
  EXPECT_EQ(list.cheats[1].name, "Lost");
  EXPECT_EQ(list.cheats[1].notes, std::vector<std::string>{"a note that goes with it"});
  EXPECT_TRUE(list.cheats[1].lines.empty());

  const Cheat& ammo = list.cheats[2];
  EXPECT_EQ(ammo.name, "Infinite ammo");
  EXPECT_TRUE(ammo.enabled);
  // The mark followed by a space is trimmed and matches; with an X after it, it is an ordinary
  // note, and a lone star is an empty one.
  EXPECT_EQ(ammo.notes, (std::vector<std::string>{"viviz_enabledX", ""}));
  EXPECT_EQ(ammo.lines, (std::vector<std::string>{"20000000 0000000F", "not a code"}));
  ASSERT_EQ(ammo.parsed.size(), 2U);
  EXPECT_TRUE(ammo.parsed[0].has_value());
  // The line that does not parse still holds its place, so parsed has as many entries as lines.
  EXPECT_FALSE(ammo.parsed[1].has_value());
  EXPECT_FALSE(ammo.enhancement);

  // A two-byte last character is removed whole; a lone "[" is a code line.
  EXPECT_EQ(list.cheats[3].name, "Second");
  EXPECT_EQ(list.cheats[3].lines, std::vector<std::string>{"["});
}

TEST_F(CheatFile, SixteenBitAsciiTextReadsAsItsText) {
  const std::string text = "[Wide]\r\n*viviz_enabled\r\n10000000 00000001\r\n";
  std::string wide;
  // Puts a zero after each ASCII byte, which is little-endian UTF-16 without a byte order mark.
  for (const char c : text) {
    wide += c;
    wide += '\0';
  }
  write(wide);
  const CheatList list = CheatList::load(file());
  ASSERT_EQ(list.cheats.size(), 1U);
  EXPECT_EQ(list.cheats[0].name, "Wide");
  EXPECT_TRUE(list.cheats[0].enabled);
  EXPECT_EQ(list.cheats[0].lines, std::vector<std::string>{"10000000 00000001"});
}

TEST_F(CheatFile, MissingFileOrFolderIsAnEmptyList) {
  EXPECT_TRUE(CheatList::load(file()).cheats.empty());
  // Makes a folder with the cheat file's own name, so the path exists but is no regular file.
  std::filesystem::create_directories(file());
  EXPECT_TRUE(CheatList::load(file()).cheats.empty());
}

TEST_F(CheatFile, SavesTheUsersCheatsAndReadsThemBack) {
  Cheat mine = Cheat::create("Example", {"20000000 0000000F", "D2000000 00000000"}, {"A note"});
  mine.enabled = true;
  Cheat off = Cheat::create("Off", {"x"}, {});
  // Stands between written cheats in the list, so the expected text also shows that its neighbours
  // are unaffected.
  Cheat built_in = Cheat::create("wide_hud", {"10000000 00000000"}, {});
  built_in.enhancement = true;
  built_in.enabled = true;
  // Cheats without code lines: named, noted and on, and with nothing but an empty name.
  Cheat empty = Cheat::create("No code yet", {}, {"to fill in"});
  empty.enabled = true;
  // Its header "[]" is just long enough to be read as a header, and dropping the bracket leaves
  // the empty name again.
  const Cheat bare = Cheat::create("", {}, {});
  const CheatList list{{mine, empty, built_in, off, bare}};

  ASSERT_TRUE(CheatList::save(file(), list));  // the folder is made
  EXPECT_EQ(read(),
            "[Example]\n*viviz_enabled\n*A note\n20000000 0000000F\nD2000000 00000000\n\n"
            "[No code yet]\n*viviz_enabled\n*to fill in\n\n"
            "[Off]\nx\n\n"
            "[]\n\n");
  // The comparison includes the parsed lines, so this also checks that load parses as create does.
  EXPECT_EQ(CheatList::load(file()).cheats, (std::vector<Cheat>{mine, empty, off, bare}));

  ASSERT_TRUE(CheatList::save(file(), CheatList{}));
  EXPECT_EQ(read(), "");
  // read gives empty text for a missing file too, so the count shows that the file is there and
  // that no temporary file stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()),
                          std::filesystem::directory_iterator{}),
            1);
}

TEST_F(CheatFile, AFolderThatCannotBeMadeIsTheSystemsError) {
  // A plain file takes the folder's name, so create_directories fails and save returns before
  // writing.
  std::ofstream(folder_ / "cheats") << "a file";
  const auto saved = CheatList::save(file(), CheatList{{Cheat::create("A", {}, {})}});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
}

}  // namespace
}  // namespace velmor::core::cheats
