// The library edits over a scratch mods root: moves that write nothing, clamped moves, the first
// of two entries with one id, removals through links and failing deleters, loose content turned
// into entries, and an install on a worker racing an edit.
#include "velmor/src/mod_manager/library_edits.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/src/mod_manager/installer.hpp"
#include "velmor/src/mod_manager/mod_files.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::mod_manager {
namespace {

namespace fs = std::filesystem;
using core::mods::ModEntry;
using core::mods::ModManifest;
using storage::testing::read_file;
using storage::testing::ScratchFolder;
using storage::testing::write_file;
using Names = std::vector<std::string>;

// The same id is spelled out as sixteen hex digits in the root path of EditedLibrary; the two must
// agree, or the tests look in a different folder from the edits.
constexpr std::uint64_t EDIT_TITLE = 0x00040000000F7E00;

// An entry with every other field at its default, which includes being enabled. Without a name it
// takes its id, so a test can compare names() with ids. The name is read from e.id because id has
// been moved from by then.
ModEntry listed(std::string id, std::string name = "") {
  ModEntry e;
  e.id = std::move(id);
  e.name = name.empty() ? e.id : std::move(name);
  return e;
}

// Each path is built from the one declared before it, so the order of the members matters. Nothing
// is created under root until list() or a test writes there.
struct EditedLibrary {
  ScratchFolder dir;
  fs::path data = dir / "data";
  fs::path root = data / "mods" / "00040000000F7E00";
  fs::path manifest_path = root / "mods.json";

  // Saves the entries with a library folder each, and dates mods.json back, so that a write
  // shows in its modification time however coarse the clock.
  void list(const std::vector<ModEntry>& entries) {
    // An entry without a library folder is not loaded, so each one gets a folder. Two entries with
    // one id share a folder, as creating an existing one is no error.
    for (const ModEntry& e : entries) fs::create_directories(root / "library" / e.id);
    // A failing assertion leaves only this function; the test that called it goes on.
    ASSERT_TRUE(ModManifest::save(data, EDIT_TITLE, ModManifest{.mods = entries}));
    fs::last_write_time(manifest_path, fs::file_time_type::clock::now() - std::chrono::hours(24));
  }
  // Reads the file again each time, so it shows what was saved and not what an edit returned.
  Names names() const {
    Names names;
    for (const ModEntry& e : ModManifest::load(data, EDIT_TITLE).mods) names.push_back(e.name);
    return names;
  }
  // The bytes alone would miss a rewrite with the same content; the time catches that.
  struct Written {
    std::string bytes;
    fs::file_time_type time;
    bool operator==(const Written&) const = default;
  };
  // A missing mods.json does not throw from the time lookup, thanks to the error code.
  Written written() const {
    std::error_code ec;
    return {read_file(manifest_path), fs::last_write_time(manifest_path, ec)};
  }
};

TEST(LibraryEdits, MovesThatStayPutOrFindNothingWriteNothing) {
  struct Case {
    const char* what;
    std::vector<ModEntry> entries;
    const char* id;
    std::int64_t delta;
  };
  const std::vector<ModEntry> three = {listed("a"), listed("b"), listed("c")};
  // The first two cases end at the early return of move_mod_by. The other three are clamped onto
  // the place the entry already has and end in move_entry: c at 2 with the largest delta has no
  // room ahead and stays at 2.
  const std::vector<Case> cases = {
      {"delta 0", three, "b", 0},
      {"one entry", {listed("a")}, "a", 1},
      {"the first raised", three, "a", -1},
      {"the last lowered", three, "c", 1},
      {"the last lowered by the most", three, "c", std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditedLibrary lib;
    lib.list(c.entries);
    const auto before = lib.written();
    // Compares with a result that holds false, so an error would fail here too.
    EXPECT_EQ(move_mod_by(lib.data, EDIT_TITLE, c.id, c.delta), false);
    EXPECT_EQ(lib.written(), before);
  }

  EditedLibrary lib;
  lib.list(three);
  const auto before = lib.written();
  // The list holds a lower-case a, so asking for A also shows that ids are matched by exact case.
  const std::string missing = "Mod 'A' not found in manifest.";
  EXPECT_EQ(move_mod_by(lib.data, EDIT_TITLE, "A", 1).error(), missing);
  EXPECT_EQ(move_mod_to(lib.data, EDIT_TITLE, "A", 0).error(), missing);
  EXPECT_EQ(set_mod_enabled(lib.data, EDIT_TITLE, "A", false).error(), missing);
  EXPECT_EQ(remove_installed_mod(lib.data, EDIT_TITLE, "A").error(), missing);
  // Positions start at 0, so b already stands at 1.
  EXPECT_EQ(move_mod_to(lib.data, EDIT_TITLE, "b", 1), false);
  // An entry whose folder was deleted by hand is no longer loaded: nothing to remove.
  fs::remove(lib.root / "library" / "c");
  EXPECT_EQ(remove_installed_mod(lib.data, EDIT_TITLE, "c").error(),
            "Mod 'c' not found in manifest.");
  // The entry c is still in the file although loading skips it; a failed removal does not tidy it
  // away.
  EXPECT_EQ(lib.written(), before);
}

TEST(LibraryEdits, MovesLandClampedInsideTheList) {
  struct Case {
    const char* id;
    std::int64_t delta;
    Names order;
  };
  // For c at 2, delta -5 is more than the 2 places in front and lands on 0. The smallest int64
  // takes the same path with 2^63 places back. For b at 1, the largest delta exceeds the single
  // place behind and lands on 2.
  const std::vector<Case> by = {
      {"c", -5, {"c", "a", "b"}},
      {"a", 100, {"b", "c", "a"}},
      {"a", 1, {"b", "a", "c"}},
      {"c", -1, {"a", "c", "b"}},
      {"c", std::numeric_limits<std::int64_t>::min(), {"c", "a", "b"}},
      {"b", std::numeric_limits<std::int64_t>::max(), {"a", "c", "b"}},
  };
  for (const Case& c : by) {
    SCOPED_TRACE(fmt::format("{} by {}", c.id, c.delta));
    // A new library for each case, so each move starts from a, b, c.
    EditedLibrary lib;
    lib.list({listed("a"), listed("b"), listed("c")});
    EXPECT_EQ(move_mod_by(lib.data, EDIT_TITLE, c.id, c.delta), true);
    EXPECT_EQ(lib.names(), c.order);
  }
  // The page sends the new position.
  EditedLibrary lib;
  lib.list({listed("a"), listed("b"), listed("c")});
  EXPECT_EQ(move_mod_to(lib.data, EDIT_TITLE, "a", 1), true);
  EXPECT_EQ(lib.names(), (Names{"b", "a", "c"}));
  // Builds on the move before: b now stands at 0, and the huge position is brought down to 2.
  EXPECT_EQ(move_mod_to(lib.data, EDIT_TITLE, "b", std::numeric_limits<std::uint64_t>::max()),
            true);
  EXPECT_EQ(lib.names(), (Names{"a", "c", "b"}));
}

TEST(LibraryEdits, TheFirstEntryWithTheIdIsTheOneChanged) {
  EditedLibrary lib;
  // Three entries but two folders, and the first dup is not at the front, so changing entry 0 by
  // mistake would show.
  lib.list({listed("x", "Other"), listed("dup", "First"), listed("dup", "Second")});

  const auto before = lib.written();
  const auto enabled = set_mod_enabled(lib.data, EDIT_TITLE, "dup", true);
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled->name, "First");
  // The content may well be equal here; the dated-back modification time is what shows the write.
  EXPECT_NE(lib.written(), before) << "enabling an enabled entry still writes";

  const auto disabled = set_mod_enabled(lib.data, EDIT_TITLE, "dup", false);
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->enabled);
  std::vector<bool> flags;
  for (const ModEntry& e : ModManifest::load(lib.data, EDIT_TITLE).mods) flags.push_back(e.enabled);
  // Only position 1 changed; the second dup kept its flag.
  EXPECT_EQ(flags, (std::vector<bool>{true, false, true}));

  // The first dup goes from 1 to 0 while its namesake stays at 2.
  EXPECT_EQ(move_mod_by(lib.data, EDIT_TITLE, "dup", -1), true);
  EXPECT_EQ(lib.names(), (Names{"First", "Other", "Second"}));

  const auto removed = remove_installed_mod(lib.data, EDIT_TITLE, "dup");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->name, "First");
  // Both entries used this folder, so removing the first one also takes it from the second.
  EXPECT_FALSE(fs::exists(lib.root / "library" / "dup"));
  // The second entry stays in the file; with its folder back it loads again.
  fs::create_directories(lib.root / "library" / "dup");
  EXPECT_EQ(lib.names(), (Names{"Other", "Second"}));
}

TEST(LibraryEdits, RemovalDeletesTheFolderOrTheLinkButNeverWhatALinkNames) {
  EditedLibrary lib;
  const fs::path outside = lib.dir / "outside";
  write_file(outside / "keep.bin", "kept");
  write_file(lib.root / "library" / "b" / "romfs" / "deep" / "file.bin", "mod");
  fs::create_directories(lib.root / "library");
  // The library folder of a is a link to a folder outside the library that holds a file.
  fs::create_directory_symlink(outside, lib.root / "library" / "a");
  // Saved directly instead of through list(), since this test lays out the library folders itself.
  ASSERT_TRUE(ModManifest::save(
      lib.data, EDIT_TITLE, ModManifest{.mods = {listed("a", "Linked"), listed("b", "Plain")}}));

  const auto linked = remove_installed_mod(lib.data, EDIT_TITLE, "a");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->name, "Linked");
  // Asks about the link itself, without following it to the outside folder, which still exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(lib.root / "library" / "a")));
  EXPECT_EQ(read_file(outside / "keep.bin"), "kept");

  const auto plain = remove_installed_mod(lib.data, EDIT_TITLE, "b");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(fs::exists(lib.root / "library" / "b"));
  EXPECT_EQ(lib.names(), Names{});
}

TEST(LibraryEdits, AFolderThatCannotGoKeepsTheEntryListed) {
  EditedLibrary lib;
  lib.list({listed("a", "Stuck"), listed("b")});
  write_file(lib.root / "library" / "a" / "romfs" / "file.bin", "mod");
  const auto before = lib.written();
  // Root deletes what permissions protect: the deleter stands in for a file that will not go.
  fs::path asked;
  // Reports a failure without deleting anything, and notes the path so the test can check which
  // folder was asked for.
  const auto failed = remove_installed_mod(lib.data, EDIT_TITLE, "a", [&](const fs::path& folder) {
    asked = folder;
    return std::make_error_code(std::errc::permission_denied);
  });
  const fs::path folder = lib.root / "library" / "a";
  EXPECT_EQ(asked, folder);
  // The end of the message is the system's text for the error code the deleter returned.
  EXPECT_EQ(failed.error(),
            fmt::format("Could not remove mod folder {}: Permission denied", folder.string()));
  EXPECT_EQ(lib.written(), before);
  // The entry had already left the list in memory, so this shows that the shortened list never
  // reached the file.
  EXPECT_EQ(lib.names(), (Names{"Stuck", "b"}));
}

// The loose content of one root and what moving it gives.
struct LooseRoot : EditedLibrary {
  fs::path entry(const ModEntry& e) const { return root / "library" / e.id; }
  // Needs no list() call first; a test without one starts with no mods.json, and with no root
  // unless it writes a file there.
  base::Result<std::vector<ModEntry>, std::string> move() {
    return move_loose_mods_to_library(data, EDIT_TITLE);
  }
};

TEST(LooseMods, OnlyFoldersWithFilesAndFilesCount) {
  {
    LooseRoot lib;
    // Folders all the way down and no file, so the count is 0 and the tree must stay where it is.
    fs::create_directories(lib.root / "textures" / "empty" / "deeper");
    fs::create_directories(lib.root / "exefs");
    fs::create_directories(lib.root / "code.bin");  // a folder, not a code file
    EXPECT_EQ(lib.move(), std::vector<ModEntry>{});
    EXPECT_FALSE(fs::exists(lib.manifest_path)) << "nothing made, nothing written";
    EXPECT_TRUE(fs::is_directory(lib.root / "textures" / "empty" / "deeper"));
  }
  {
    LooseRoot lib;
    // Empty, so it must neither be moved nor set has_romfs, even though the code file beside it
    // does make an entry.
    fs::create_directories(lib.root / "romfs");
    write_file(lib.root / "code.ips", "PATCHEOF");
    const auto made = lib.move();
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->size(), 1U);
    const ModEntry& game = made->front();
    EXPECT_EQ(game.name, "Imported Game Mod");
    EXPECT_FALSE(game.has_romfs);
    EXPECT_TRUE(game.has_exefs);
    EXPECT_FALSE(game.has_textures);
    EXPECT_TRUE(game.enabled);
    EXPECT_EQ(game.file_count, 1U);
    // The patch text written above is 8 bytes long, and it is the only file.
    EXPECT_EQ(game.size_bytes, 8U);
    EXPECT_GT(game.installed_at_unix, 0U);
    EXPECT_EQ(read_file(lib.entry(game) / "exefs" / "code.ips"), "PATCHEOF");
    EXPECT_TRUE(fs::is_directory(lib.root / "romfs"));
    EXPECT_FALSE(fs::exists(lib.root / "code.ips"));
    // Compares whole entries, so each field that equality covers has to survive the save and the
    // load.
    EXPECT_EQ(ModManifest::load(lib.data, EDIT_TITLE).mods, *made);
  }
  {
    // A library that is a file: no entry folder, nothing moved, nothing written.
    LooseRoot lib;
    write_file(lib.root / "library", "a file");
    write_file(lib.root / "textures" / "a.png", "png");
    const auto made = lib.move();
    ASSERT_FALSE(made);
    const std::string folder = (lib.root / "library" / "imported-texture-pack").string();
    // Only the beginning is compared, as the rest is the system's own wording. The path named is
    // the entry folder, even when making its parent is what failed.
    EXPECT_TRUE(made.error().starts_with(fmt::format("Could not create {}: ", folder)))
        << made.error();
    EXPECT_EQ(read_file(lib.root / "textures" / "a.png"), "png");
    EXPECT_FALSE(fs::exists(lib.manifest_path));
  }
  // First a root that does not exist, then one that is a file. Both give an empty list, and the
  // missing root is not created.
  for (const bool file_root : {false, true}) {
    LooseRoot lib;
    if (file_root) write_file(lib.root, "not a folder");
    EXPECT_EQ(lib.move(), std::vector<ModEntry>{});
    EXPECT_EQ(fs::exists(lib.root), file_root);
  }
}

TEST(LooseMods, TexturesAndGameContentBecomeTwoEntriesAtTheEnd) {
  LooseRoot lib;
  // An entry that is already listed, to show that the new ones are placed behind it.
  lib.list({listed("first", "Installed")});
  write_file(lib.root / "textures" / "pack.json",
             R"({"name": "Night Sky", "author": "Ana", "version": "1.2", "description": "Stars"})");
  write_file(lib.root / "textures" / "sky" / "a.png", "png");
  write_file(lib.root / "romfs" / "data" / "a.bin", "romfs");
  write_file(lib.root / "exheader.bin", "exh");

  const auto made = lib.move();
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->size(), 2U);
  const ModEntry& pack = (*made)[0];
  const ModEntry& game = (*made)[1];
  EXPECT_EQ(pack.id, "night-sky");
  EXPECT_EQ(pack.name, "Night Sky");
  EXPECT_EQ(pack.author, "Ana");
  EXPECT_EQ(pack.version, "1.2");
  EXPECT_EQ(pack.description, "Stars");
  EXPECT_EQ(pack.source_url, "");
  EXPECT_TRUE(pack.has_textures);
  EXPECT_FALSE(pack.has_romfs || pack.has_exefs);
  // pack.json and a.png: the description file moves with the textures and is counted.
  EXPECT_EQ(pack.file_count, 2U);
  EXPECT_EQ(read_file(lib.entry(pack) / "textures" / "sky" / "a.png"), "png");

  EXPECT_EQ(game.name, "Imported Game Mod");
  EXPECT_TRUE(game.has_romfs);
  // There is no loose exefs folder here; the exheader alone sets the flag.
  EXPECT_TRUE(game.has_exefs);
  EXPECT_EQ(game.author, "");
  EXPECT_EQ(read_file(lib.entry(game) / "romfs" / "data" / "a.bin"), "romfs");
  EXPECT_EQ(read_file(lib.entry(game) / "exheader.bin"), "exh");

  EXPECT_EQ(lib.names(), (Names{"Installed", "Night Sky", "Imported Game Mod"}));
  // The content is moved, not copied, which is also why the second run below finds nothing.
  for (const char* gone : {"textures", "romfs", "exheader.bin"}) {
    EXPECT_FALSE(fs::exists(lib.root / gone)) << gone;
  }
  const auto before = lib.written();
  EXPECT_EQ(lib.move(), std::vector<ModEntry>{}) << "a second run finds nothing";
  EXPECT_EQ(lib.written(), before);
}

TEST(LooseMods, AnUnreadableManifestIsKeptBeforeTheNewOneIsWritten) {
  LooseRoot lib;
  // JSON that breaks off in the middle, so it cannot be parsed.
  write_file(lib.manifest_path, "{\"mods\": [");
  write_file(lib.root / "romfs" / "a.bin", "romfs");
  const auto made = lib.move();
  ASSERT_TRUE(made) << made.error();
  // The broken text is kept under this name, and the new list starts empty, holding the imported
  // mod alone.
  EXPECT_EQ(read_file(lib.root / "mods.json.bad"), "{\"mods\": [");
  EXPECT_EQ(lib.names(), Names{"Imported Game Mod"});
}

TEST(LooseMods, ALooseCodeFileReplacesTheOneInTheLooseExefs) {
  LooseRoot lib;
  // Two files compete for exefs/code.bin. The different contents show which one wins.
  write_file(lib.root / "exefs" / "code.bin", "inner");
  write_file(lib.root / "code.bin", "loose");
  write_file(lib.root / "code.ips", "ips");
  write_file(lib.root / "textures" / "a.png", "png");  // no pack.json: the default name
  const auto made = lib.move();
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->size(), 2U);
  EXPECT_EQ((*made)[0].name, "Imported Texture Pack");
  const ModEntry& game = (*made)[1];
  EXPECT_FALSE(game.has_romfs);
  EXPECT_TRUE(game.has_exefs);
  EXPECT_EQ(read_file(lib.entry(game) / "exefs" / "code.bin"), "loose");
  EXPECT_EQ(read_file(lib.entry(game) / "exefs" / "code.ips"), "ips");
  // The replaced code.bin counts once, and code.ips is the second file.
  EXPECT_EQ(game.file_count, 2U);
}

TEST(LooseMods, CollectExistingFilesKeepsTheNamesOrderAndFollowsLinks) {
  ScratchFolder dir;
  write_file(dir / "target.bin", "t");
  write_file(dir / "code.bps", "b");
  fs::create_symlink(dir / "target.bin", dir / "code.bin");
  // A link to nothing is skipped, while the link to a real file above is collected under its own
  // name.
  fs::create_symlink(dir / "missing", dir / "code.ips");
  fs::create_directories(dir / "exheader.bin");
  // Neither alphabetical nor the order of creation, so the result can match only by following this
  // list.
  constexpr std::array<std::string_view, 4> NAMES = {"code.bps", "exheader.bin", "code.ips",
                                                     "code.bin"};
  EXPECT_EQ(collect_existing_files(dir.path(), NAMES),
            (std::vector<fs::path>{dir / "code.bps", dir / "code.bin"}));
}

// An install saving on its worker while the UI thread disables another mod: neither change is
// lost.
TEST(LibraryEditThreads, AnInstallOnAWorkerAndAnEditKeepBothChanges) {
  EditedLibrary lib;
  lib.list({listed("keep", "Kept")});
  const fs::path source = lib.dir / "pack";
  write_file(source / "romfs" / "a.bin", "romfs");
  const CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // The threads meet differently from round to round, so many rounds give a lost change more
  // chances to show.
  constexpr int ROUNDS = 200;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> go = false;
    // Replaced by the worker; if that did not happen, the assertion after the join would fail with
    // this text.
    base::Result<ModEntry, std::string> installed = std::unexpected(std::string("not run"));
    // The worker waits for go, so that the time taken to start the thread does not decide which
    // side runs first.
    std::thread worker([&] {
      while (!go.load()) std::this_thread::yield();
      installed =
          install_mod_package(lib.data, EDIT_TITLE, source, nullptr, ignore_progress, cancel);
    });
    // Round 0 disables the entry that was listed as enabled, and each later round flips it again.
    // A lost edit therefore leaves the wrong value behind.
    const bool enabled = round % 2 == 1;
    go = true;
    const auto edited = set_mod_enabled(lib.data, EDIT_TITLE, "keep", enabled);
    // The worker writes to installed without a lock, so it may be read only after the join.
    worker.join();
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_TRUE(edited) << edited.error();
    const ModManifest now = ModManifest::load(lib.data, EDIT_TITLE);
    ASSERT_EQ(now.mods.size(), 2U);
    // The install puts its entry in front, so keep moves from 0 to 1 during the round, before or
    // after the edit has looked it up.
    EXPECT_EQ(now.mods.front().id, installed->id);
    EXPECT_EQ(now.mods.back().id, "keep");
    ASSERT_EQ(now.mods.back().enabled, enabled);
    // Takes the list back to the single entry, so that the count of two holds in the next round.
    ASSERT_TRUE(remove_installed_mod(lib.data, EDIT_TITLE, installed->id));
  }
}

}  // namespace
}  // namespace velmor::mod_manager
