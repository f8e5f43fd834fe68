// Listing a mod package's folder: the order, the litter left out, folders through links.
#include "velmor/src/mod_manager/mod_detect.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// Checks the folder listing, the detection of package layouts and the name rules against real
// files in scratch folders. Detection cases are lists of relative paths that lay turns into a
// tree, after which the result is compared piece by piece or, on failure, by its exact error text.
// One test goes further and packs a tree with the system's zip and tar, unpacks it elsewhere and
// expects the same pieces, compared as text relative to each root. It needs those tools on the
// PATH, and the listing test needs a file system that tells "a" from "A".
TEST(ModDirListing, SortedIgnoringAsciiCaseWithoutLitterAndNamesThatAreNotUtf8) {
  ScratchFolder dir;
  for (const char* name :
       {"b", "Ab", "a", "A", "ab.txt", "._a", ".DS_Store", ".ds_store", "bad\xff", "Z"}) {
    write_file(dir / name, "x");
  }
  fs::create_directories(dir / "__MACOSX");
  fs::create_directories(dir / "__macosx");
  fs::create_directories(dir / "real");
  // Listing follows this link, so "linked" must come out as a folder, while "dangling" has no
  // target and must be listed as a file.
  fs::create_directory_symlink(dir / "real", dir / "linked");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  std::vector<std::string> names;
  std::vector<std::string> folders;
  for (const ModDirEntry& e : list_mod_dir(dir.path())) {
    names.push_back(e.name);
    if (e.is_dir) folders.push_back(e.name);
    // The path keeps the entry's own name: "linked" must not be replaced by the folder it points
    // to.
    EXPECT_EQ(e.path, dir / e.name);
  }
  // "A" and "a" tie once lowered, so byte order puts the capital first; "Ab" precedes "ab.txt" as
  // its prefix. ".ds_store" and "__macosx" remain because the litter check is case-sensitive,
  // while "._a", ".DS_Store", "__MACOSX" and the name with byte 0xff are gone.
  EXPECT_EQ(names, (std::vector<std::string>{".ds_store", "__macosx", "A", "a", "Ab", "ab.txt", "b",
                                             "dangling", "linked", "real", "Z"}));
  EXPECT_EQ(folders, (std::vector<std::string>{"__macosx", "linked", "real"}));
  EXPECT_TRUE(list_mod_dir(dir / "missing").empty());
}

// A tree of files under the folder; a path ending in "/" is an empty folder.
void lay(const fs::path& root, std::initializer_list<const char*> paths) {
  // Building a std::string from each pointer gives ends_with and lets the path be joined to the
  // root.
  for (const std::string path : paths) {
    if (path.ends_with('/')) {
      fs::create_directories(root / path);
    } else {
      write_file(root / path, "x");
    }
  }
}

constexpr const char* HEX = "00040000000F7E00";

TEST(ModDetection, FindsTheContentRootAndItsPieces) {
  using P = std::optional<std::string>;
  // For the optional pieces an empty initialiser means the piece must be absent, and an empty
  // string means the package folder itself. Other strings are paths below that folder, spelled as
  // on disk, since detection returns real names and not lowered ones.
  const struct {
    const char* name;
    std::initializer_list<const char*> tree;
    P textures, romfs, romfs_ext, exefs, exheader;
    std::vector<std::string> code_files;
    bool skip_code_files;
  } cases[] = {
      {"a wrapper with a read-me and RomFS",
       {"MyMod/readme.txt", "MyMod/RomFS/data/a.bin"},
       {},
       "MyMod/RomFS",
       {},
       {},
       {},
       {},
       false},
      {"the console loader's layout",
       {"sdmc/luma/titles/00040000000F7E00/romfs/a.bin",
        "sdmc/luma/titles/00040000000F7E00/code.ips"},
       {},
       "sdmc/luma/titles/00040000000F7E00/romfs",
       {},
       {},
       {},
       {"sdmc/luma/titles/00040000000F7E00/code.ips"},
       false},
      {"load/textures by title id",
       {"load/textures/00040000000f7e00/tex1_a.png"},
       "load/textures/00040000000f7e00",
       {},
       {},
       {},
       {},
       {},
       false},
      {"load with textures and mods",
       {"load/textures/00040000000F7E00/tex1_a.png", "load/mods/00040000000F7E00/romfs/a.bin"},
       "load/textures/00040000000F7E00",
       "load/mods/00040000000F7E00/romfs",
       {},
       {},
       {},
       {},
       false},
      {"mods over a bare RomFS tree",
       {"x/mods/00040000000F7E00/sound/a.bcstm", "x/other/"},
       {},
       "x/mods/00040000000F7E00",
       {},
       {},
       {},
       {},
       false},
      {"luma without titles is ignored",
       {"luma/romfs/a.bin", "exefs/code.bin"},
       {},
       {},
       {},
       "exefs",
       {},
       {},
       false},
      {"a heap of texture pictures",
       {"tex1_1.png", "TEX1_2.PNG", "notes.md"},
       "",
       {},
       {},
       {},
       {},
       {},
       false},
      {"game folders only", {"sound/a.x", "stage/b.x"}, {}, "", {}, {}, {}, {}, false},
      {"a RomFS tree with top-level code",
       {"Stage/a0101.zrc", "code.ips", "exheader.bin"},
       {},
       "",
       {},
       {},
       "exheader.bin",
       {"code.ips"},
       true},
      {"asset files four levels down", {"a/b/c/d/x.ARC", "top.bin"}, {}, "", {}, {}, {}, {}, false},
      {"an exefs and romfs_ext, first find kept",
       {"ExeFS/code.bin", "exefs/code.bps", "romfs_ext/a.ips"},
       {},
       {},
       "romfs_ext",
       "ExeFS",
       {},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    lay(dir.path(), c.tree);
    // Turns a table cell into the expected absolute path, keeping "absent" apart from "the root
    // itself", which detection returns when the whole package is the texture pack or RomFS.
    const auto at = [&](const P& p) -> std::optional<fs::path> {
      if (!p) return std::nullopt;
      return p->empty() ? fs::path(dir.path()) : fs::path(dir / *p);
    };
    const auto found = detect_mod_structure(dir.path());
    // Stops here on failure, since the lines below dereference the result; the error text shows
    // which entries were seen.
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->textures, at(c.textures));
    EXPECT_EQ(found->romfs, at(c.romfs));
    EXPECT_EQ(found->romfs_ext, at(c.romfs_ext));
    EXPECT_EQ(found->exefs, at(c.exefs));
    EXPECT_EQ(found->exheader, at(c.exheader));
    std::vector<fs::path> code;
    for (const auto& f : c.code_files) code.push_back(dir / f);
    // Vector equality also fixes the order and rejects extra finds. In the "first find kept" case
    // it must be empty, as code files inside an ExeFS folder belong to that folder's piece.
    EXPECT_EQ(found->code_files, code);
    EXPECT_EQ(found->skip_code_files, c.skip_code_files);
  }
}

TEST(ModDetection, NothingRecognisedNamesTheTopLevelEntries) {
  // The third tree shows that names come from the level reached: "a.bin" is a wanted file, so the
  // descent stops in "Pack" and lists its three entries in sorted order, with a slash after
  // "docs".
  const struct {
    std::initializer_list<const char*> tree;
    const char* entries;
  } cases[] = {
      {{"readme.txt"}, "readme.txt"},
      {{}, "empty folder/archive"},
      {{"Pack/notes.txt", "Pack/docs/", "Pack/a.bin"}, "a.bin, docs/, notes.txt"},
  };
  for (const auto& c : cases) {
    ScratchFolder dir;
    lay(dir.path(), c.tree);
    const auto found = detect_mod_structure(dir.path());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              std::string("Could not recognize a texture pack, RomFS mod, or ExeFS mod (top-level "
                          "entries: ") +
                  c.entries + ").");
  }
}

TEST(ModDetection, TheDescentStopsAfterTwelveWrappers) {
  ScratchFolder dir;
  fs::path deep = dir.path();
  // Thirteen nested folders, w1 to w13, are one more than the limit. The descent ends in w12,
  // where "w13/" is the sole entry, and the scan does not open it, so the "code.bin" inside stays
  // unfound.
  for (int i = 1; i <= 13; ++i) deep /= "w" + std::to_string(i);
  write_file(deep / "code.bin", "x");
  const auto found = detect_mod_structure(dir.path());
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("(top-level entries: w13/)"), std::string::npos) << found.error();
}

// Runs the tool in the folder; its exit code.
int run_in(const fs::path& folder, std::vector<std::string> arguments) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    // execvp wants mutable, null-terminated pointers; they point into arguments, which outlives
    // the call in the child.
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::chdir(folder.c_str()) == 0) {
      // Silences the tool's normal output; its error output still reaches the test log.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execvp(argv[0], argv.data());
    }
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 127 means the folder could not be entered or the tool not started, and -1 that a signal ended
  // it, so a check for 0 fails in each case.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The result with the folder's path cut from every path, to compare trees in two places.
std::string described(const base::Result<DetectedMod, std::string>& found, const fs::path& root) {
  if (!found) return found.error();
  const auto rel = [&](const std::optional<fs::path>& p) {
    // A missing piece becomes "-", so each piece keeps its position in the text and a RomFS cannot
    // be mistaken for textures. A piece that is the root itself reads ".".
    return p ? fs::relative(*p, root).string() : std::string("-");
  };
  std::string text = rel(found->textures) + " " + rel(found->romfs) + " " + rel(found->romfs_ext) +
                     " " + rel(found->exefs) + " " + rel(found->exheader);
  for (const fs::path& f : found->code_files) text += " " + fs::relative(f, root).string();
  return text + (found->skip_code_files ? " skip" : "");
}

TEST(ModDetection, ArchivesPackedAndUnpackedByTheRealToolsDetectAsTheTree) {
  ScratchFolder dir;
  const fs::path tree = dir / "tree";
  // "Cool Mod" is a wrapper, but "load" and "empty" side by side stop the descent there. The scan
  // then goes through "load" into "mods" and the title id folder to reach romfs and exefs.
  lay(tree, {"Cool Mod/readme.txt", "Cool Mod/load/textures/00040000000F7E00/tex1_a.png",
             "Cool Mod/load/mods/00040000000F7E00/romfs/data/a.bin",
             "Cool Mod/load/mods/00040000000F7E00/exefs/code.ips", "Cool Mod/empty/"});
  const std::string expected = described(detect_mod_structure(tree), tree);
  // The archives are written beside the tree, not in it, so they do not pack themselves and the
  // tree stays as it was described.
  ASSERT_EQ(run_in(tree, {"zip", "-r", (dir / "mod.zip").string(), "."}), 0);
  ASSERT_EQ(run_in(tree, {"tar", "-czf", (dir / "mod.tar.gz").string(), "."}), 0);
  fs::create_directories(dir / "unzipped");
  fs::create_directories(dir / "untarred");
  ASSERT_EQ(run_in(dir / "unzipped", {"unzip", "-q", (dir / "mod.zip").string()}), 0);
  ASSERT_EQ(run_in(dir / "untarred", {"tar", "-xzf", (dir / "mod.tar.gz").string()}), 0);
  EXPECT_EQ(described(detect_mod_structure(dir / "unzipped"), dir / "unzipped"), expected);
  EXPECT_EQ(described(detect_mod_structure(dir / "untarred"), dir / "untarred"), expected);
  // Without this check, three identical error texts would also pass the comparisons above.
  EXPECT_NE(expected.find("load/mods/00040000000F7E00/romfs"), std::string::npos) << expected;
}

TEST(ModDetection, NameTests) {
  for (const char* junk : {"desktop.ini", "Thumbs.db", "._x", "README", "License.pdf", "credits",
                           "ChangeLog.html", "a.TXT", "b.md", "c.url", ".DS_STORE"}) {
    EXPECT_TRUE(is_junk_file_name(junk)) << junk;
  }
  // Near misses, one per rule: ".txt" not at the end, "readme" not at the start, and a system file
  // name with one character too many.
  for (const char* kept : {"code.bin", "a.txt.bak", "my-readme", "desktop.ini2"}) {
    EXPECT_FALSE(is_junk_file_name(kept)) << kept;
  }
  EXPECT_TRUE(is_title_id_name(HEX));
  EXPECT_TRUE(is_title_id_name("00040000000f7e00"));
  // Fifteen digits, then a letter beyond F, then seventeen digits.
  EXPECT_FALSE(is_title_id_name("00040000000F7E0"));
  EXPECT_FALSE(is_title_id_name("00040000000F7E0G"));
  EXPECT_FALSE(is_title_id_name("00040000000F7E000"));
}

}  // namespace
}  // namespace velmor::mod_manager
