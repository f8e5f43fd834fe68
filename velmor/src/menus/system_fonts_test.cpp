// The menus' fallback fonts: fontconfig's candidates over writer-made fonts, and the checks
// that pass a file over.
#include "velmor/src/menus/system_fonts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures/truetype_writer.hpp"
#include "velmor/testing/menus/font_folder_test_support.hpp"

namespace velmor::menus {
namespace {

using velmor::testing::TrueTypeFace;
using velmor::testing::write_truetype;
using velmor::testing::write_truetype_collection;

using testing::HAN;
using testing::HANGUL;
using testing::KANA;

// Exercises the font search on small fonts built in memory and written to a FontFolder. The
// table-driven tests make a new folder for each case, write its files, run the function and
// compare the outcome with the expected names, groups or bytes. One set of tests calls
// choose_group_font with explicit paths; the others go through system_font_candidates or
// find_system_fonts, which take no folder and so count on the FontFolder in scope to steer the
// font configuration.
std::vector<std::uint8_t> font_with(std::vector<char32_t> codes, std::string family = "Test") {
  return write_truetype({std::move(family), std::move(codes)});
}

// A bitmap font of one 16 x 16 glyph: FreeType opens it, the GUI's rasteriser cannot.
std::vector<std::uint8_t> bitmap_font_with(char32_t code) {
  // The text is a BDF font whose pixel size, bounding box and ascent plus descent (14 + 2) agree
  // on 16 pixels. The declared counts, four properties and one character, must match the lines
  // that follow them.
  std::string text =
      "STARTFONT 2.1\nFONT -test-bitmap-medium-r-normal--16-160-75-75-c-160-iso10646-1\n"
      "SIZE 16 75 75\nFONTBOUNDINGBOX 16 16 0 -2\nSTARTPROPERTIES 4\n"
      "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nFONT_ASCENT 14\nFONT_DESCENT 2\n"
      "ENDPROPERTIES\nCHARS 1\nSTARTCHAR probe\n";
  // BDF wants the code in decimal, so U'A' would give "ENCODING 65". The cast picks an integer
  // overload, as std::to_string has none for char32_t.
  text += "ENCODING " + std::to_string(static_cast<std::uint32_t>(code)) + "\n";
  text += "SWIDTH 1000 0\nDWIDTH 16 0\nBBX 16 16 0 -2\nBITMAP\n";
  // Each row is four hex digits, 16 set bits, and 16 rows fill the height given by BBX: the glyph
  // is a solid square.
  for (int row = 0; row < 16; ++row) text += "FFFF\n";
  text += "ENDCHAR\nENDFONT\n";
  return {text.begin(), text.end()};
}

struct NamedFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

TEST(SystemFonts, ChooseGroupFontTakesTheFirstFileWhoseFaceZeroHasTheProbe) {
  const std::vector<std::uint8_t> good = font_with({U'A', KANA});
  std::vector<std::uint8_t> truncated = good;
  // Forty bytes hold the 12-byte TrueType header and one 16-byte table record, but the second
  // record (bytes 28 to 43) is cut short and no table data follows.
  truncated.resize(40);
  // Both collections hold the same two faces in opposite order, so the differing results can only
  // come from which one is face 0.
  const std::vector<TrueTypeFace> latin_first = {{"Latin", {U'A'}}, {"Kana", {KANA}}};
  const std::vector<TrueTypeFace> kana_first = {{"Kana", {KANA}}, {"Latin", {U'A'}}};
  struct Case {
    const char* what;
    std::vector<NamedFile> files;
    std::vector<std::string> candidates;  // absent names are never written
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"damaged first",
       {{"bad.ttf", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}}, {"good.ttf", good}},
       {"bad.ttf", "good.ttf"},
       "good.ttf"},
      {"truncated first",
       {{"cut.ttf", truncated}, {"good.ttf", good}},
       {"cut.ttf", "good.ttf"},
       "good.ttf"},
      {"empty first",
       {{"empty.ttf", {}}, {"good.ttf", good}},
       {"empty.ttf", "good.ttf"},
       "good.ttf"},
      {"without the probe first",
       {{"latin.ttf", font_with({U'A'})}, {"good.ttf", good}},
       {"latin.ttf", "good.ttf"},
       "good.ttf"},
      {"missing first", {{"good.ttf", good}}, {"absent.ttf", "good.ttf"}, "good.ttf"},
      {"bitmap font first",
       {{"kana.bdf", bitmap_font_with(KANA)}, {"good.ttf", good}},
       {"kana.bdf", "good.ttf"},
       "good.ttf"},
      {"both good", {{"one.ttf", good}, {"two.ttf", good}}, {"one.ttf", "two.ttf"}, "one.ttf"},
      {"collection, probe in face 1 only",
       {{"late.ttc", write_truetype_collection(latin_first)}},
       {"late.ttc"},
       std::nullopt},
      {"collection, probe in face 0",
       {{"early.ttc", write_truetype_collection(kana_first)}},
       {"early.ttc"},
       "early.ttc"},
      {"nothing passes",
       {{"latin.ttf", font_with({U'A'})}},
       {"latin.ttf", "absent.ttf"},
       std::nullopt},
      {"no candidates", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FontFolder folder;
    for (const NamedFile& file : c.files) folder.write(file.name, file.bytes);
    std::vector<std::filesystem::path> candidates;
    for (const std::string& name : c.candidates) candidates.push_back(folder.fonts() / name);
    const auto chosen = choose_group_font(candidates, KANA);
    // Past this line both optionals are set or both are empty, which makes *c.chosen valid below.
    // A mismatch ends the whole test, so later cases do not run.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (!chosen) continue;
    EXPECT_EQ(chosen->path, folder.fonts() / *c.chosen);
    // Each expected name is also among its case's files, so the search finds an entry to
    // dereference. Comparing the bytes shows that the file was returned whole.
    const auto written = std::ranges::find(c.files, *c.chosen, &NamedFile::name);
    EXPECT_EQ(chosen->bytes, written->bytes);
  }
}

TEST(SystemFonts, CandidatesAreTheFilesCoveringTheProbeEachOnce) {
  testing::FontFolder folder;
  folder.write("latin.ttf", font_with({U'A'}, "Latin"));
  const auto kana = folder.write("kana.ttf", font_with({U'A', KANA}, "Kana"));
  // Both faces map KANA, so a listing by face would name this file twice; the expected list has it
  // once. Only the second face has HAN, which shows that candidates are not limited to face 0,
  // unlike the later choice.
  const std::vector<TrueTypeFace> faces = {{"Both A", {KANA}}, {"Both B", {KANA, HAN}}};
  const auto both = folder.write("both.ttc", write_truetype_collection(faces));

  auto found = system_font_candidates("ja", KANA);
  // Both lists are sorted because this test checks which files are found, not the order of
  // preference between them.
  std::ranges::sort(found);
  std::vector<std::filesystem::path> expected = {kana, both};
  std::ranges::sort(expected);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(system_font_candidates("zh-cn", HAN), std::vector<std::filesystem::path>{both});
  EXPECT_TRUE(system_font_candidates("ko", HANGUL).empty());
}

TEST(SystemFonts, GroupsFoundAreNumberedInGroupOrder) {
  struct Case {
    const char* what;
    std::vector<NamedFile> files;
    std::vector<std::pair<std::string, FontGroup>> fonts;
  };
  // The Chinese and Japanese case writes the Chinese file first yet expects Japanese as "system
  // 0": numbering follows FONT_GROUPS, not the files. One font covering all three groups is
  // returned three times, once under each group.
  const std::vector<Case> cases = {
      {"a Japanese font", {{"ja.ttf", font_with({KANA})}}, {{"system 0", FontGroup::japanese}}},
      {"only a Korean font", {{"ko.ttf", font_with({HANGUL})}}, {{"system 0", FontGroup::korean}}},
      {"Chinese and Japanese",
       {{"zh.ttf", font_with({HAN}, "Han")}, {"ja.ttf", font_with({KANA}, "Kana")}},
       {{"system 0", FontGroup::japanese}, {"system 1", FontGroup::chinese}}},
      {"one font for all three",
       {{"cjk.ttf", font_with({KANA, HANGUL, HAN})}},
       {{"system 0", FontGroup::japanese},
        {"system 1", FontGroup::korean},
        {"system 2", FontGroup::chinese}}},
      {"a damaged file beside a Korean font",
       {{"broken.ttf", {0, 1, 0, 0, 0, 9}}, {"ko.ttf", font_with({HANGUL})}},
       {{"system 0", FontGroup::korean}}},
      {"Latin fonts only", {{"latin.ttf", font_with({U'A'})}}, {}},
      {"a bitmap Japanese font beside a Korean one",
       {{"kana.bdf", bitmap_font_with(KANA)}, {"ko.ttf", font_with({HANGUL})}},
       {{"system 0", FontGroup::korean}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FontFolder folder;
    for (const NamedFile& file : c.files) folder.write(file.name, file.bytes);
    const std::vector<SystemFont> fonts = find_system_fonts();
    std::vector<std::pair<std::string, FontGroup>> named;
    for (const SystemFont& font : fonts) named.emplace_back(font.name, font.group);
    // Comparing whole vectors checks the number of fonts, their order, their names and their
    // groups at once.
    EXPECT_EQ(named, c.fonts);
    for (const SystemFont& font : fonts) EXPECT_FALSE(font.bytes.empty());
  }
}

TEST(SystemFonts, BitmapFontsAreCandidatesTheGuiCannotDraw) {
  testing::FontFolder folder;
  const auto bitmap = folder.write("kana.bdf", bitmap_font_with(KANA));
  // The file must first show up as a candidate; otherwise the refusal below would also pass with
  // an empty list and prove nothing about the drawing check.
  ASSERT_EQ(system_font_candidates("ja", KANA), std::vector<std::filesystem::path>{bitmap});
  EXPECT_FALSE(choose_group_font(std::vector{bitmap}, KANA).has_value());
}

TEST(SystemFonts, TheHostsLatinFontsGiveNoGroupFont) {
  testing::FontFolder folder({"/usr/share/fonts/truetype/dejavu"});
  // Finding U'A' shows that the host folder is being read, so the empty result below means missing
  // glyphs and not missing fonts. The test therefore needs fonts with that letter in the folder.
  EXPECT_FALSE(system_font_candidates("ja", U'A').empty());
  EXPECT_TRUE(find_system_fonts().empty());
}

}  // namespace
}  // namespace velmor::menus
