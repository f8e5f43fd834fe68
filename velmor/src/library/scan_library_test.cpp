// The library scan over a folder of test dumps: what each file becomes, how add-ons find their
// games, the sort, and a reader that throws.
#include "velmor/src/library/scan_library.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/fixtures/temp_folder.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/library/add_ons.hpp"
#include "velmor/src/library/library_entry.hpp"
#include "velmor/testing/library/library_folder_test_fixture.hpp"

namespace velmor::library {
namespace {

namespace stdfs = std::filesystem;
using app::seams::AddOnFile;
using app::seams::LibraryEntry;
using app::seams::LibraryScan;
using app::seams::SkippedFile;
using namespace velmor::library::testing;

// What a test reads of an entry: file names in place of paths.
struct Seen {
  // File names stand in for paths, so the expected rows hold on whatever scratch folder the test
  // got.
  std::string file;
  std::string title;
  std::string publisher;
  std::string problem;  // empty: playable
  // The initialisers from here down let an expected row stop early: the aardvark row gives four
  // values, and the rest compare as zero, empty and false.
  std::uint64_t title_id = 0;
  std::string update{};  // "name@version"
  std::vector<std::string> dlc{};
  std::string download_play{};
  bool icon = false;
  bool installed = false;
  bool mods = false;

  // Compares member by member in declaration order, so one EXPECT_EQ over two vectors checks every
  // field of every row as well as the rows' order.
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints a failed comparison with it. The
// DLC shows as a count, not as names.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << fmt::format("{{{} '{}' '{}' '{}' {:016X} upd={} dlc={} dlp={} icon={} inst={} mods={}}}",
                     s.file, s.title, s.publisher, s.problem, s.title_id, s.update, s.dlc.size(),
                     s.download_play, s.icon, s.installed, s.mods);
}

// Joins file name and version, as in "upd_high.cia@2080"; an empty string means that no add-on was
// placed.
std::string add_on_name(const std::optional<AddOnFile>& file) {
  if (!file) return "";
  return fmt::format("{}@{}", file->path.filename().string(), file->version);
}

// Keeps the order of the scan's entries, so comparing the result with a list also checks the sort.
std::vector<Seen> seen(const LibraryScan& scan) {
  std::vector<Seen> out;
  for (const LibraryEntry& e : scan.entries) {
    // Fills the first six members by position, so their order in Seen matters here; the others are
    // set one by one below.
    Seen s{e.path.filename().string(), e.title,    e.publisher,
           e.problem.value_or(""),     e.title_id, add_on_name(e.update)};
    for (const AddOnFile& d : e.dlc) s.dlc.push_back(d.path.filename().string());
    s.download_play = add_on_name(e.download_play);
    s.icon = e.icon.has_value();
    if (e.icon) {
      // The icon's length, 48 * 48 * 4 = 9216, is checked here because Seen keeps just whether
      // there is an icon.
      EXPECT_EQ(e.icon->size(), 48U * 48U * 4U) << s.file;
    }
    s.installed = e.installed;
    s.mods = e.mods;
    out.push_back(std::move(s));
  }
  return out;
}

// A recompiled library "installed" for a title under a scratch XDG_DATA_HOME.
void install_library(const stdfs::path& xdg, std::uint64_t title_id) {
  const stdfs::path dir = xdg / "castforge";
  // The modes set below leave both folders at 0755 and the file at 0644 whatever the process's
  // umask is.
  stdfs::create_directories(dir);
  ::chmod(xdg.c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  // The name is the title id in sixteen upper-case hex digits: 0x0004000000005001 would give
  // "0004000000005001.so".
  const stdfs::path file = dir / fmt::format("{:016X}.so", title_id);
  // Nothing but the four ELF magic bytes: the scan's "installed" mark doesn't need a library that
  // loads.
  write_file(file, {0x7F, 'E', 'L', 'F'});
  ::chmod(file.c_str(), 0644);
}

// Every test gets a fresh folder of dumps, one installed library and one mod, all under the same
// scratch folder, with XDG_DATA_HOME pointing into it.
class LibraryFolder : public ::testing::Test {
 protected:
  // The body runs after scratch_ and xdg_ are built, so the folder exists and the variable is set
  // before anything is written.
  LibraryFolder() {
    write_library_folder(games());
    // PLAIN_TITLE alone gets a library, which is why plain.cxi is the one expected row with the
    // installed mark.
    install_library(scratch_.path() / "xdg", PLAIN_TITLE);
    // A mod that replaces a RomFS file of Alpha.
    write_file(data() / "mods" / fmt::format("{:016X}", ALPHA_TITLE) / "romfs" / "a.bin", {1});
  }
  [[nodiscard]] stdfs::path games() const { return scratch_.path() / "games"; }
  [[nodiscard]] stdfs::path data() const { return scratch_.path() / "data"; }

  // Must stay declared before xdg_: members are built in declaration order, and xdg_'s initialiser
  // reads this folder's path.
  velmor::testing::TempFolder scratch_;
  // Names the same "xdg" folder that the constructor hands to install_library; if the two differ,
  // plain.cxi no longer reads as installed.
  velmor::testing::ScopedEnv xdg_{"XDG_DATA_HOME", (scratch_.path() / "xdg").c_str()};
};

TEST_F(LibraryFolder, EveryFileBecomesItsEntryInOrder) {
  const LibraryScan scan = scan_library(games(), data());
  // The message is taken from opening the same file, so the test fixes the text before it and not
  // the reader's own wording.
  const std::string can_t_read =
      "Can't be read, " + fs::GameImage::open(games() / "aardvark.cci").error().message();
  const std::string dlp(DOWNLOAD_PLAY_TEXT);
  const std::string encrypted(ENCRYPTED_TEXT);
  // Eight playable rows come first, then eight problem rows, each group by lower-cased title and
  // not by file name. upd_high.cia has no row of its own because it became beta's update.
  const std::vector<Seen> expected = {
      {"game.Cia", "Alpha", "Ay", "", ALPHA_TITLE, "", {}, "", true, false, true},
      {"GAME.3DS", "beta", "Bee", "", BETA_TITLE, "upd_high.cia@2080", {}, "", true},
      {"emile.3ds", "emile", "", "", 0x0004000000005001, "", {}, "", true},
      {"f.3ds", "f", "", "", 0x0004000000005002, "", {}, "", true},
      {"plain.cxi", "plain", "", "", PLAIN_TITLE, "", {}, "", false, true},
      // Full lower case: "éclair" before "émile", as bytes after every ASCII letter.
      {"eclair.3ds", "\u00E9clair", "", "", 0x0004000000005003, "", {}, "", true},
      {"Emile2.3ds", "\u00C9mile", "", "", 0x0004000000005004, "", {}, "", true},
      // English blank: the Japanese slot's title and publisher.
      {"japan.3ds", "\u65E5\u672C", "Publisher", "", 0x0004000000007000, "", {}, "", true},
      {"aardvark.cci", "aardvark", "", can_t_read},
      {"child.cia", "child", "", dlp},
      {"damaged.cxi", "damaged", "", "Partly encrypted or damaged, it needs dumping again"},
      {"dlc.cia", "dlc", "", std::string(ORPHAN_DLC_TEXT)},
      {"sealed.3ds", "sealed", "", encrypted},
      {"sealed_cia.cia", "sealed_cia", "", encrypted},
      {"upd_sealed.cia", "upd_sealed", "", encrypted},
      {"x.cia", "x", "", std::string(EMPTY_TEXT)},
  };
  EXPECT_EQ(seen(scan), expected);
  // child.cia is listed twice over: as a problem entry above, and here with its title id and the
  // same text.
  EXPECT_EQ(scan.skipped,
            (std::vector<SkippedFile>{{(games() / "child.cia").string(), dlp, CHILD_TITLE}}));

  // Without a data folder nothing reads as modded.
  const LibraryScan no_data = scan_library(games(), std::nullopt);
  // Stops the test on a different count, so front() below isn't called on an empty list.
  ASSERT_EQ(no_data.entries.size(), expected.size());
  // The first entry is Alpha, the one row that read as modded when the data folder was given.
  EXPECT_FALSE(no_data.entries.front().mods);
}

TEST_F(LibraryFolder, AThrowingReaderCostsOnlyItsFile) {
  // What was logged earlier is taken and dropped first, so the lines looked at below come from
  // this scan.
  velmor::testing::keep_log_lines("velmor::library");
  (void)velmor::testing::take_log_lines("velmor::library");
  // Stands in for the scan's reader: it throws for f.3ds and hands the other files to the real
  // read_library_entry.
  const EntryReader reader = [](const stdfs::path& path, const std::optional<stdfs::path>& data) {
    if (path.filename() == "f.3ds") throw std::runtime_error("broken");
    return read_library_entry(path, data);
  };
  const LibraryScan scan = scan_library(games(), std::nullopt, reader);
  // As many entries as without the failure: the file whose reader threw still gets its own.
  ASSERT_EQ(scan.entries.size(), 16U);
  // Searched by file name because the failed entry now has a problem, which moves it out of the
  // playable group.
  const auto f = std::find_if(scan.entries.begin(), scan.entries.end(),
                              [](const LibraryEntry& e) { return e.path.filename() == "f.3ds"; });
  ASSERT_NE(f, scan.entries.end());
  EXPECT_EQ(f->title, "f");
  EXPECT_EQ(f->problem, std::string(READER_FAILED_TEXT));
  // The throw came before anything was read, so the id stays zero and the title above is the file
  // name without its extension.
  EXPECT_EQ(f->title_id, 0U);
  const auto lines = velmor::testing::take_log_lines("velmor::library");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      fmt::format("reading {} failed", (games() / "f.3ds").string())),
            lines.end());
  EXPECT_EQ(scan.entries.front().title, "Alpha");  // the others read as before
}

// One path is a regular file and the other doesn't exist; both must end in empty lists and not in
// an exception.
TEST(LibraryScan, AFolderThatCannotBeListedGivesEmptyLists) {
  velmor::testing::TempFolder scratch;
  write_file(scratch.path() / "file.3ds", {1, 2, 3});
  // The braced list keeps both temporary paths alive for the whole loop, so the reference stays
  // valid.
  for (const stdfs::path& folder : {scratch.path() / "file.3ds", scratch.path() / "missing"}) {
    const LibraryScan scan = scan_library(folder, std::nullopt);
    EXPECT_TRUE(scan.entries.empty()) << folder;
    EXPECT_TRUE(scan.skipped.empty()) << folder;
  }
}

TEST(LibraryScan, AddOnsFindTheirGamesInFoundOrder) {
  auto game = [](std::uint64_t title_id) {
    LibraryEntry e;
    e.path = fmt::format("/g/{:X}.3ds", title_id);
    e.title_id = title_id;
    return e;
  };
  // The upper half of the id goes in separately: 0x0004000E00001000 >> 32 is 0x0004000E. It tells
  // updates, DLC and Download Play children apart, while the lower half finds the game.
  auto add_on = [](std::uint64_t title_id, std::uint16_t version, const char* name) {
    return PendingAddOn{{name, title_id, version}, static_cast<std::uint32_t>(title_id >> 32)};
  };
  // Shares its lower half, 00001000, with the game placed in each case below.
  constexpr std::uint64_t UPD = 0x0004000E00001000;
  struct Case {
    const char* name;
    std::vector<PendingAddOn> pending;
    std::string update;
  };
  // The higher version wins in either order, and on equal versions the one found first stays.
  const Case cases[] = {
      {"low then high", {add_on(UPD, 1040, "a"), add_on(UPD, 2080, "b")}, "b@2080"},
      {"high then low", {add_on(UPD, 2080, "b"), add_on(UPD, 1040, "a")}, "b@2080"},
      {"equal versions", {add_on(UPD, 1040, "a"), add_on(UPD, 1040, "b")}, "a@1040"},
  };
  for (const Case& c : cases) {
    LibraryScan scan;
    scan.entries = {game(0x0004000000001000)};
    // Placed one at a time in the listed order, so the outcome rests on how each call treats the
    // update already there.
    for (const PendingAddOn& p : c.pending) place_add_on(p, scan);
    EXPECT_EQ(add_on_name(scan.entries[0].update), c.update) << c.name;
    // Still one entry: an add-on that finds its game adds no entry of its own.
    EXPECT_EQ(scan.entries.size(), 1U) << c.name;
  }

  // A problem entry with the same lower half is no game; the first playable one takes it all;
  // a later Download Play child replaces the earlier one; DLC is appended.
  LibraryScan scan;
  LibraryEntry problem = game(0x0004000000001000);
  problem.problem = "Encrypted";
  // Three entries match by lower half. Index 0 has a problem and is passed over, index 1 should
  // take everything, and index 2 should stay untouched.
  scan.entries = {problem, game(0x0004000000001000), game(0x0004000000001000)};
  place_add_on(add_on(0x0004000100001000, 1, "c1"), scan);
  // Version 0 comes after version 1 and still replaces it: unlike updates, children go by order
  // and not by version.
  place_add_on(add_on(0x0004000100001000, 0, "c2"), scan);
  place_add_on(add_on(0x0004008C00001000, 0, "d1"), scan);
  place_add_on(add_on(0x0004008C00001000, 0, "d2"), scan);
  EXPECT_EQ(add_on_name(scan.entries[1].download_play), "c2@0");
  ASSERT_EQ(scan.entries[1].dlc.size(), 2U);
  EXPECT_EQ(scan.entries[1].dlc[1].path, "d2");
  EXPECT_TRUE(scan.entries[0].dlc.empty());
  EXPECT_TRUE(scan.entries[2].dlc.empty());
  EXPECT_EQ(scan.skipped.size(), 2U);  // both children, though their game is there

  // No entry has the lower half 00009999, so the update becomes a problem entry at the back,
  // titled by its file name without the extension.
  place_add_on(add_on(0x0004000E00009999, 1, "/g/orphan.cia"), scan);
  EXPECT_EQ(scan.entries.back().problem, std::string(ORPHAN_UPDATE_TEXT));
  EXPECT_EQ(scan.entries.back().title, "orphan");
}

TEST(LibraryEntryReader, ProblemTextsByErrorKind) {
  struct Case {
    fs::FsError error;
    std::string text;
  };
  const Case cases[] = {
      {fs::FsError::ncch_encrypted(1), std::string(ENCRYPTED_TEXT)},
      {fs::FsError::cia_encrypted(), std::string(ENCRYPTED_TEXT)},
      {fs::FsError::cia_not_a_game("an update"),
       "An update Velmor couldn't read, it goes in the folder next to its game"},
      {fs::FsError::cia_not_a_game("\u00E9t\u00E9"),
       "\u00E9t\u00E9 Velmor couldn't read, it goes in the folder next to its game"},
      {fs::FsError::romfs_unreadable("bad"), "Partly encrypted or damaged, it needs dumping again"},
      {fs::FsError::unrecognized_format(),
       "Can't be read, " + fs::FsError::unrecognized_format().message()},
  };
  for (const Case& c : cases) EXPECT_EQ(open_problem(c.error), c.text) << c.error.message();
}

}  // namespace
}  // namespace velmor::library
