// Save files over real folders: what counts as one, the folder search, and the selection's
// checks.
#include "velmor/src/saves/save_files.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::saves {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_file;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// Runs the save-file functions over real files in scratch folders, because links, sizes and folder
// types are part of the rules. The tests build on each other's subject: first what one file must
// be, then which folder a search settles on, then what a mixed selection gives. Error texts are
// compared whole, so a changed wording must be changed here too.
constexpr std::string_view NOTHING_VALID =
    "No valid .SAV files found (expected decrypted 3DS saves like 00.SAV\u201303.SAV, <= 256 KiB).";
constexpr std::string_view MISSING_HEADERS =
    "Missing 00.SAV \u2014 Cinderwing: Vigilant stores save slot headers in 00.SAV. Select 00.SAV "
    "together with 01.SAV\u201303.SAV, or use Import Folder.";

TEST(SaveFiles, LivePaths) {
  EXPECT_EQ(save_dir("/d"), fs::path("/d/user/savedata/00040000000F7E00"));
  EXPECT_EQ(format_header_path("/d"), fs::path("/d/user/savedata/00040000000F7E00.format"));
}

TEST(SaveFiles, WhatCountsAsASaveFile) {
  const ScratchFolder scratch;
  struct Case {
    std::string name;
    std::size_t size;  // bytes written; npos: not written
    bool save;
  };
  // Marks a file that is not to be created, since 0 is needed for a file that exists but is empty.
  constexpr auto NONE = std::string::npos;
  const std::vector<Case> cases = {
      {"00.sav", 10, true},   {"01.SAV", 262'144, true},    {"02.SaV", 1, true},
      {"a.b.sav", 5, true},   {"03.SAV", 0, false},         {"04.SAV", 300'000, false},
      {".00.SAV", 10, false}, {"SAV", 10, false},           {"x.SAVE", 10, false},
      {"x.SA", 10, false},    {"missing.SAV", NONE, false}, {"\xff\xfe.SAV", 10, false},
  };
  for (const Case& c : cases) {
    if (c.size != NONE) write_file(scratch / c.name, std::string(c.size, 's'));
    // The folder is shared by all cases and keeps their files, which the listing further down
    // relies on.
    EXPECT_EQ(is_save_file(scratch / c.name), c.save) << c.name;
  }
  // The target is a valid save, so only being a link can make this one fail.
  fs::create_symlink(scratch / "00.sav", scratch / "link.SAV");
  EXPECT_FALSE(is_save_file(scratch / "link.SAV"));
  // The name would pass, so this checks the file type alone.
  fs::create_directory(scratch / "folder.SAV");
  EXPECT_FALSE(is_save_file(scratch / "folder.SAV"));

  const std::vector<fs::path> listed = list_save_files(scratch.path());
  // Four of the files written above qualify. They come in path order, with the digits ahead of the
  // letter, whatever order the file system lists them in.
  EXPECT_EQ(listed, (std::vector<fs::path>{scratch / "00.sav", scratch / "01.SAV",
                                           scratch / "02.SaV", scratch / "a.b.sav"}));
  EXPECT_TRUE(list_save_files(scratch / "missing").empty());
}

TEST(SaveFiles, FolderSearch) {
  struct Case {
    std::string name;
    std::vector<std::string> files;     // below the chosen folder
    std::vector<std::string> expected;  // what the search finds
  };
  // Depth 3 reaches slot in the first case; in the second, c is reached with depth 0 and d is not
  // entered. In the case sorted first, the dot and the underscore come before z, so skipped
  // folders must not end the search.
  const std::vector<Case> cases = {
      {"three levels down", {"backup/2024/slot/00.SAV"}, {"backup/2024/slot/00.SAV"}},
      {"four levels down", {"a/b/c/d/00.SAV"}, {}},
      {"the first sub-folder wins", {"b/01.SAV", "a/00.SAV", "a/02.SAV"}, {"a/00.SAV", "a/02.SAV"}},
      {"own files win", {"z.SAV", "a/00.SAV"}, {"z.SAV"}},
      {"hidden folders", {".hidden/00.SAV", "__MACOSX/00.SAV"}, {}},
      {"hidden folders sorted first",
       {".hidden/00.SAV", "__MACOSX/00.SAV", "z/01.SAV"},
       {"z/01.SAV"}},
      {"an empty first folder", {"a/notes.txt", "b/00.SAV"}, {"b/00.SAV"}},
      // Bytes of whole components: "a" before "a-b", although "-" sorts before "/".
      {"path order", {"a-b/00.SAV", "a/x/01.SAV"}, {"a/x/01.SAV"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, since files left by an earlier one could win the search.
    const ScratchFolder scratch;
    const fs::path chosen = scratch / "chosen";
    fs::create_directories(chosen);
    for (const std::string& file : c.files) write_file(chosen / file, "save");
    std::vector<fs::path> expected;
    for (const std::string& file : c.expected) expected.push_back(chosen / file);
    EXPECT_EQ(find_saves_in_folder(chosen, FOLDER_SEARCH_DEPTH), expected);
  }

  const ScratchFolder scratch;
  write_file(scratch / "elsewhere" / "00.SAV", "save");
  fs::create_directories(scratch / "chosen");
  // The link leads to a folder with a valid save, so an empty result shows that it was not
  // followed.
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "chosen" / "link");
  EXPECT_TRUE(find_saves_in_folder(scratch / "chosen", FOLDER_SEARCH_DEPTH).empty());
}

TEST(CollectImportFiles, SelectionsAndTheirErrors) {
  const ScratchFolder scratch;
  const fs::path data = scratch / "data";
  const fs::path pick = scratch / "pick";
  write_file(pick / "00.sav", "headers");
  write_file(pick / "01.SAV", "slot 1");
  write_file(pick / "02.SAV", "slot 2");
  // Over the size limit. The first case chooses its folder and still succeeds, so one unfit file
  // is left out without failing the selection.
  write_file(pick / "big.SAV", std::string(300'000, 'b'));
  // Sorts ahead of the data folder, so the live file is not the first of the list.
  write_file(scratch / "aaa" / "00.SAV", "outside headers");
  write_file(scratch / "only" / "01.SAV", "slot 1");
  write_file(scratch / "only" / "02.SAV", "slot 2");
  const fs::path live = save_dir(data);
  // The live folder has its own 00.SAV, so choosing it passes the check for headers and reaches
  // the one for live files.
  write_file(live / "00.SAV", "live headers");
  write_file(live / "01.SAV", "live slot 1");

  struct Case {
    std::string name;
    std::vector<fs::path> selection;
    std::vector<fs::path> files;  // empty: fails with `error`
    std::string_view error;
  };
  // In the last case the outside 00.SAV satisfies the header check, and the live path is spelled
  // with a dot folder, so comparing the paths as text would miss it.
  const std::vector<Case> cases = {
      {"a file twice and through its folder",
       {pick / "01.SAV", pick / "00.sav", pick, pick / "01.SAV"},
       {pick / "00.sav", pick / "01.SAV", pick / "02.SAV"},
       {}},
      {"only 01.SAV and 02.SAV",
       {scratch / "only" / "01.SAV", scratch / "only" / "02.SAV"},
       {},
       MISSING_HEADERS},
      {"nothing valid",
       {pick / "big.SAV", scratch / "missing.SAV", scratch / "only" / "x"},
       {},
       NOTHING_VALID},
      {"the live folder", {live}, {}, "Selected files are already in the live save folder."},
      {"an outside 00.SAV with a live 01.SAV",
       {scratch / "aaa" / "00.SAV",
        data / "user" / "." / "savedata" / "00040000000F7E00" / "01.SAV"},
       {},
       "Selected files are already in the live save folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto collected = collect_import_files(data, c.selection);
    // An empty list can stand for failure because a successful selection holds at least 00.SAV.
    if (c.files.empty()) {
      ASSERT_FALSE(collected.has_value());
      EXPECT_EQ(collected.error(), c.error);
    } else {
      ASSERT_TRUE(collected.has_value()) << collected.error();
      EXPECT_EQ(*collected, c.files);
    }
  }
  // Collecting only reads: after every case the live files still hold what was written at the
  // start.
  EXPECT_EQ(read_file(live / "00.SAV"), "live headers");
  EXPECT_EQ(read_file(live / "01.SAV"), "live slot 1");
}

}  // namespace
}  // namespace velmor::saves
