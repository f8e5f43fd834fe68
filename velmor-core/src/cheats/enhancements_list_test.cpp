// The enhancements list's reader over lists of the tests' own.
#include "velmor-core/src/cheats/enhancements_list.hpp"

#include <gtest/gtest.h>

#include "velmor-base/src/text.hpp"

namespace velmor::core::cheats {
namespace {

constexpr std::uint64_t TITLE = 0x0004000000123400;

// Two titles; the first has entries of several builds, a comment and an empty line inside an
// entry, and code after an entry of another build.
constexpr std::string_view LIST =
    "# a comment before any section\r\n"
    "=0004000000123400 First Game\r\n"
    "60 FPS | rev0 | someone | The game runs faster with it.\r\n"
    "  00100000 00000001  \r\n"
    "\r\n"
    "# still the rev0 entry\r\n"
    "00100004 00000002\r\n"
    "60 FPS | update 1.2 | other\r\n"
    "00200000 00000003\r\n"
    "Every build|any|anyone|Some things may run faster with it.|ignored\r\n"
    "00300000 00000004\r\n"
    "60 FPS | rev3 | later | note\r\n"
    "00400000 00000005\r\n"
    "=+123500 Second Game\n"
    "Two fields | rev0\n"
    "00500000 00000006\n"
    "=zz123400 Not a number\n"
    "Never | any | nobody | note\n"
    "00600000 00000007\n";

std::vector<std::string> names(const std::vector<Enhancement>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name + " " + e.author);
  return out;
}

TEST(EnhancementsList, SectionsAndBuildsPickTheEntries) {
  const struct {
    std::uint64_t title;
    std::string_view build;
    std::vector<std::string> expected;
  } cases[] = {
      {TITLE, "rev0", {"60 FPS someone", "Every build anyone"}},
      {TITLE, "update 1.2", {"60 FPS other", "Every build anyone"}},
      {TITLE, "rev2", {"Every build anyone"}},
      // Builds compare byte for byte.
      {TITLE, " rev0", {"Every build anyone"}},
      {TITLE, "Rev0", {"Every build anyone"}},
      {TITLE, "update 1.02", {"Every build anyone"}},
      {0x123500, "rev0", {"Two fields "}},
      {0x123500, "rev1", {}},
      {0x999, "rev0", {}},
      // The header that does not read as a number applies to no title, not even to 0.
      {0, "rev0", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(parse_enhancements(c.title, c.build, LIST)), c.expected)
        << std::hex << c.title << " " << c.build;
  }
}

TEST(EnhancementsList, CodeLinesGoOnlyToTheOpenEntryOfAnApplyingSection) {
  const auto rev0 = parse_enhancements(TITLE, "rev0", LIST);
  ASSERT_EQ(rev0.size(), 2u);
  // The empty and comment lines kept the entry open; the update's line went nowhere.
  EXPECT_EQ(rev0[0].code_lines,
            (std::vector<std::string>{"00100000 00000001", "00100004 00000002"}));
  EXPECT_EQ(rev0[0].note, "The game runs faster with it.");
  // The rev3 entry's line is not the "any" entry's.
  EXPECT_EQ(rev0[1].code_lines, (std::vector<std::string>{"00300000 00000004"}));
  EXPECT_EQ(rev0[1].note, "Some things may run faster with it.");

  const auto two = parse_enhancements(0x123500, "rev0", LIST);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0], (Enhancement{"Two fields", "", "", {"00500000 00000006"}}));
}

TEST(EnhancementsList, CheatsAreEnhancementsWithTheNoteAndTheCredit) {
  const auto cheats = enhancements_for_title(TITLE, "rev0", {"Every build", "60 fps"}, LIST);
  ASSERT_EQ(cheats.size(), 2u);
  EXPECT_EQ(cheats[0].name, "60 FPS");
  EXPECT_FALSE(cheats[0].enabled);  // names compare case-sensitively
  EXPECT_TRUE(cheats[1].enabled);
  for (const auto& c : cheats) EXPECT_TRUE(c.enhancement);
  EXPECT_EQ(cheats[0].notes, (std::vector<std::string>{"The game runs faster with it.",
                                                       "Frame-rate code by someone."}));
  ASSERT_EQ(cheats[0].parsed.size(), 2u);
  ASSERT_TRUE(cheats[0].parsed[1]);
  EXPECT_EQ(cheats[0].parsed[1]->address, 0x0100004u);
  EXPECT_EQ(cheats[0].parsed[1]->value, 2u);

  // Without a note the credit stands alone, its author empty.
  const auto two = enhancements_for_title(0x123500, "rev0", {}, LIST);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].notes, (std::vector<std::string>{"Frame-rate code by ."}));
}

TEST(EnhancementsList, TheStoredListIsItsHeaderAlone) {
  const std::string_view stored = stored_enhancements();
  ASSERT_FALSE(stored.empty());
  base::for_each_line(stored, [](std::string_view line) {
    EXPECT_TRUE(line.empty() || line.starts_with('#')) << line;
  });
  for (const std::uint64_t title : {std::uint64_t{0}, TITLE, std::uint64_t{0x0004000000033400}}) {
    EXPECT_TRUE(parse_enhancements(title, "rev0").empty());
    EXPECT_TRUE(enhancements_for_title(title, "any", {"60 FPS"}).empty());
  }
}

}  // namespace
}  // namespace velmor::core::cheats
