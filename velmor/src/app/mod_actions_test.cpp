// The mods page's actions over a mod library and a mod manager that write down every call, with
// a scratch data folder: the status texts, the reset flag and texture reloads, the current
// title, refused ids, and the folder openers.
#include "velmor/src/app/mod_actions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::app::mod_actions_test {
namespace {

namespace fs = std::filesystem;
using seams::ModEntry;
using storage::testing::ScratchFolder;
using storage::testing::write_file;
using testing::PORT_TITLE;
using testing::TestApp;
using Calls = std::vector<std::string>;

// Formatted with {:016X} this is "0004000000055D00", the text the recorded calls and the folder
// name under mods carry. It differs from PORT_TITLE, so a call that went to the wrong title shows
// up in the comparison.
constexpr std::uint64_t OTHER_TITLE = 0x0004000000055D00;

// Fields not named here keep their defaults, so two entries built from the same arguments compare
// equal.
ModEntry mod_entry(std::string id, std::string name, bool textures, bool romfs, bool exefs) {
  ModEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.has_textures = textures;
  e.has_romfs = romfs;
  e.has_exefs = exefs;
  return e;
}

// Writes its calls into the fixture's own list, which the library's lambdas fill too, so one
// comparison checks the order across both. It holds the list by reference and must not outlive it.
class RecordingManager final : public seams::ModManager {
 public:
  explicit RecordingManager(Calls& calls) : calls_(calls) {}
  // No events ever come out, so a status text seen in these tests was set by the action itself and
  // not by a finished job.
  std::vector<seams::ModEvent> poll() override { return {}; }
  void clear_current_install() override {}
  void start_import(const fs::path&, std::uint64_t, const fs::path& source) override {
    calls_.push_back("import " + source.string());
  }
  // Only the last part of the data folder is kept, "data", because the scratch folder in front of
  // it isn't known to the expected texts.
  void start_link_fetch(const fs::path& data, std::uint64_t title, std::string link) override {
    calls_.push_back(fmt::format("fetch {} {:016X} {}", data.filename().string(), title, link));
  }
  void start_catalog_install(const fs::path&, std::uint64_t title, seams::ResolvedMod item,
                             std::uint64_t index) override {
    calls_.push_back(fmt::format("install {:016X} {} {}", title, item.name, index));
  }
  void request_catalog_page() override { calls_.push_back("page"); }
  // Points into `opened`, so the pointer is good only until close_item() empties it. Null stands
  // for no open item.
  const seams::ResolvedMod* open_item() const override { return opened ? &*opened : nullptr; }
  // Empties the item as well as recording the call, so a later close_mod_details() would find
  // nothing open.
  void close_item() override {
    calls_.push_back("close");
    opened.reset();
  }
  void cancel_item_fetch() override { calls_.push_back("cancel"); }
  std::string& link_input() override { return link_; }
  std::optional<std::string>& pending_removal() override { return pending_; }

  // Public so that a test can put an item on show without running a fetch.
  std::optional<seams::ResolvedMod> opened;

 private:
  std::string link_;
  std::optional<std::string> pending_;
  Calls& calls_;
};

// The order of the members matters. `data` and `root` are built from `dir`, and `t` is built from
// `data`. Members are destroyed in reverse, so `calls` and the results outlive the application,
// whose manager and library lambdas refer to them.
class ModActions : public ::testing::Test {
 protected:
  ScratchFolder dir;
  fs::path data = dir / "data";
  fs::path root = data / "mods" / "00040000000F7E00";
  Calls calls;
  // What each load answers, whatever the actions did before. After a refresh the page's list is
  // therefore this single entry again, even if a test had added others by hand.
  std::vector<ModEntry> manifest{mod_entry("pack", "Night Sky", true, false, false)};
  // The answers of the library's edits. The lambdas read them when they are called, so a test can
  // change them between two actions.
  base::Result<ModEntry, std::string> set_result;
  base::Result<bool, std::string> move_result = true;
  base::Result<ModEntry, std::string> remove_result;
  base::Result<std::vector<ModEntry>, std::string> loose_result;
  testing::VelmorLines lines;
  TestApp t{data};
  App& app = *t.app;
  // Not the owner: app.ui.mods is. The pointer holds only as long as a test leaves that manager in
  // place.
  RecordingManager* manager = nullptr;

  void SetUp() override {
    // Replaces the library TestApp came with, so no edit in these tests touches mods.json or moves
    // a file.
    app.mod_library = {
        .load_manifest =
            [this](const fs::path&, std::uint64_t title) {
              calls.push_back(fmt::format("load {:016X}", title));
              return seams::ModManifest{.mods = manifest};
            },
        .content_flags =
            [this](const fs::path&, std::uint64_t) {
              calls.push_back("flags");
              // One flag is set so that a test can see the answer arrive in app.ui.mod_content,
              // which would look untouched with all defaults.
              return seams::ModContentFlags{.texture_packs = true};
            },
        .entry_dir =
            [this](const fs::path& d, std::uint64_t title, std::string_view id) {
              // Builds data/mods/<title>/library/<id>, for instance
              // mods/00040000000F7E00/library/pack. The folder tests create the same path below
              // `root`, so the opener finds it.
              calls.push_back(fmt::format("dir {:016X} {}", title, id));
              return d / "mods" / fmt::format("{:016X}", title) / "library" / fs::path(id);
            },
        .set_enabled =
            [this](const fs::path&, std::uint64_t title, std::string_view id, bool on) {
              calls.push_back(fmt::format("enable {:016X} {} {}", title, id, on));
              return set_result;
            },
        .move_to =
            [this](const fs::path&, std::uint64_t title, std::string_view id, std::uint64_t to) {
              calls.push_back(fmt::format("move {:016X} {} {}", title, id, to));
              return move_result;
            },
        .remove =
            [this](const fs::path&, std::uint64_t title, std::string_view id) {
              calls.push_back(fmt::format("remove {:016X} {}", title, id));
              return remove_result;
            },
        .move_loose_to_library =
            [this](const fs::path&, std::uint64_t title) {
              calls.push_back(fmt::format("loose {:016X}", title));
              return loose_result;
            },
    };
    auto recording = std::make_unique<RecordingManager>(calls);
    // Taken before the move, which leaves `recording` null.
    manager = recording.get();
    app.ui.mods = std::move(recording);
  }

  // Texture reloads of the running title since the last look.
  static std::size_t reloads() {
    // Taking the lines also uses them up, so a test calls this once before an action to drop older
    // reloads and once after it to count the new ones. Only the start of a line is compared; what
    // follows may vary.
    std::size_t n = 0;
    for (const std::string& line : testing::VelmorLines::take()) {
      n += line.starts_with("mods: live-reloaded texture packs") ? 1 : 0;
    }
    return n;
  }
  static std::string info(std::string_view text) { return fmt::format("information: {}", text); }
  static std::string error(std::string_view text) { return fmt::format("error: {}", text); }
  // The mods page's status line as the tests compare it.
  static std::string shown(const std::optional<UiStatus>& status) {
    // Can't be mistaken for a status, since the other results start with "information: " or
    // "error: ".
    if (!status) return "none";
    return status->is_error ? error(status->text) : info(status->text);
  }
  // Leaves the list empty, so each check sees just the calls made since the one before.
  Calls take_calls() { return std::exchange(calls, {}); }
};

// The two library calls a refresh makes, in this order, for the port's title. A test that runs
// another title has to spell them out.
const Calls REFRESH = {"load 00040000000F7E00", "flags"};

// Takes the list by value and appends to that copy: {"remove ... x"} becomes the remove, the load
// and the flags.
Calls with_refresh(Calls first) {
  first.insert(first.end(), REFRESH.begin(), REFRESH.end());
  return first;
}

// The running session is needed for the reload counts. Textures alone can be swapped while the
// game runs, which gives one reload and no reset; RomFS or code raises the reset flag; an entry
// with textures and RomFS gives both.
TEST_F(ModActions, AnEntrysContentDecidesBetweenAResetAndATextureReload) {
  t.start_session(PORT_TITLE);
  struct Case {
    // Names the case in a failure message; the checks don't read it otherwise.
    const char* what;
    ModEntry changed;
    bool enabled;
    bool reset;
    std::size_t reloads;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"texture only", mod_entry("pack", "Night Sky", true, false, false), true, false, 1,
       "Enabled 'Night Sky'."},
      {"romfs", mod_entry("big", "Big Heads", false, true, false), true, true, 0,
       "Enabled 'Big Heads'."},
      {"code", mod_entry("code", "Fast", false, false, true), false, true, 0, "Disabled 'Fast'."},
      {"both", mod_entry("all", "All", true, true, false), false, true, 1, "Disabled 'All'."},
  };
  for (const Case& c : cases) {
    // Without this the "code" case would pass on the flag the "romfs" case had left behind.
    app.ui.mods_need_reset = false;
    (void)reloads();
    // Apart from "pack", these entries aren't in `manifest`, so their names and content can reach
    // the status and the flag only through the library's answer to the edit.
    set_result = c.changed;
    app.set_mod_enabled(c.changed.id, c.enabled);
    // Exactly one edit, followed by one refresh. The refresh comes last so that the page shows the
    // state after the edit.
    EXPECT_EQ(take_calls(),
              with_refresh({fmt::format("enable 00040000000F7E00 {} {}", c.changed.id, c.enabled)}))
        << c.what;
    EXPECT_EQ(app.ui.mods_need_reset, c.reset) << c.what;
    EXPECT_EQ(reloads(), c.reloads) << c.what;
    EXPECT_EQ(shown(app.ui.mods_status), info(c.status)) << c.what;
    // The page takes over what the load returned and doesn't patch the changed entry into its own
    // list.
    EXPECT_EQ(app.ui.installed_mods, manifest) << c.what;
    EXPECT_TRUE(app.ui.mod_content.texture_packs) << c.what;
  }

  // A removal is judged in the same way by the entry the library hands back: the status says 'Big
  // Heads', not the id "big", and RomFS content asks for a reset.
  remove_result = mod_entry("big", "Big Heads", false, true, false);
  app.ui.mods_need_reset = false;
  app.remove_mod("big");
  EXPECT_EQ(take_calls(), with_refresh({"remove 00040000000F7E00 big"}));
  EXPECT_EQ(shown(app.ui.mods_status), info("Removed 'Big Heads'."));
  EXPECT_TRUE(app.ui.mods_need_reset);
  EXPECT_EQ(reloads(), 0U);
}

// The RomFS counts of the running title's boot come with the list; without a session there are
// none.
TEST_F(ModActions, TheRunningTitlesRomfsCountsComeWithTheList) {
  // Distinct counts other than zero, so that the copy in the ui can't be confused with the
  // defaults.
  t.start_session(PORT_TITLE).mod_layers = core::mods::LayerStats{1, 0, 2, 0};
  app.refresh_mods();
  EXPECT_EQ(app.ui.mod_layers, (core::mods::LayerStats{1, 0, 2, 0}));
  // The ui still holds the old counts at this point; the next refresh has to overwrite them with
  // zeros, not just skip them.
  app.session.reset();
  app.refresh_mods();
  EXPECT_EQ(app.ui.mod_layers, core::mods::LayerStats{});
}

// The library's message goes to the status line unchanged. A failed enable or removal still reads
// the list again, while a failed move or a failed migration of loose files makes no further call.
TEST_F(ModActions, ErrorsAreShownAsTheyAreAndOnlySomeRefresh) {
  set_result = std::unexpected("Mod 'x' not found in manifest.");
  app.set_mod_enabled("x", true);
  EXPECT_EQ(shown(app.ui.mods_status), error("Mod 'x' not found in manifest."));
  EXPECT_EQ(take_calls(), with_refresh({"enable 00040000000F7E00 x true"}));

  remove_result = std::unexpected("Could not remove mod folder /d: Permission denied");
  app.remove_mod("x");
  EXPECT_EQ(shown(app.ui.mods_status), error("Could not remove mod folder /d: Permission denied"));
  EXPECT_EQ(take_calls(), with_refresh({"remove 00040000000F7E00 x"}));

  move_result = std::unexpected("rename a -> b: No space left on device");
  app.move_mod("x", 2);
  EXPECT_EQ(shown(app.ui.mods_status), error("rename a -> b: No space left on device"));
  // No load and no flags here: the list on the page stays as it was.
  EXPECT_EQ(take_calls(), (Calls{"move 00040000000F7E00 x 2"}));

  loose_result = std::unexpected("Could not create /d/library/a: Read-only file system");
  app.move_loose_mods();
  EXPECT_EQ(shown(app.ui.mods_status),
            error("Could not create /d/library/a: Read-only file system"));
  EXPECT_EQ(take_calls(), (Calls{"loose 00040000000F7E00"}));
  // Checked once at the end, since none of the four failures may raise the flag.
  EXPECT_FALSE(app.ui.mods_need_reset);
}

// A move answers with a bool, not with an entry, so the application has to find the entry's
// content in the list the page already holds.
TEST_F(ModActions, AMoveAppliesTheListedEntryAndAMoveToItsOwnPlaceDoesNothing) {
  t.start_session(PORT_TITLE);
  app.refresh_mods();
  // Added to the page's list only. A refresh would replace the list by `manifest`, which lacks
  // "big", so the reset below is seen only if the entry is looked up before the refresh.
  app.ui.installed_mods.push_back(mod_entry("big", "Big Heads", false, true, false));
  (void)take_calls();
  (void)reloads();
  // Stays through all the moves here: a move that succeeds, or changes nothing, writes no status.
  app.ui.mods_status = UiStatus{.is_error = false, .text = "before"};

  // False means the entry was already at that place. No refresh follows, which also keeps "big" in
  // the list for the next move.
  move_result = false;
  app.move_mod("big", 0);
  EXPECT_EQ(take_calls(), (Calls{"move 00040000000F7E00 big 0"}));
  EXPECT_EQ(shown(app.ui.mods_status), info("before"));
  EXPECT_FALSE(app.ui.mods_need_reset);

  // True means the order changed. "big" has RomFS content and no textures, so the reset flag is
  // raised and nothing is reloaded.
  move_result = true;
  app.move_mod("big", 0);
  EXPECT_EQ(take_calls(), with_refresh({"move 00040000000F7E00 big 0"}));
  EXPECT_TRUE(app.ui.mods_need_reset);
  EXPECT_EQ(reloads(), 0U);
  EXPECT_EQ(shown(app.ui.mods_status), info("before"));

  // Not in the list as the page showed it: nothing to apply.
  app.ui.mods_need_reset = false;
  app.move_mod("unlisted", 1);
  EXPECT_EQ(take_calls(), with_refresh({"move 00040000000F7E00 unlisted 1"}));
  EXPECT_FALSE(app.ui.mods_need_reset);
  EXPECT_EQ(reloads(), 0U);
}

// An empty answer is a success: it gives an information text and a refresh, but no reset.
TEST_F(ModActions, LooseModsMovedOrNoneFound) {
  t.start_session(PORT_TITLE);
  loose_result = std::vector<ModEntry>{};
  app.move_loose_mods();
  EXPECT_EQ(shown(app.ui.mods_status), info("No loose mod files found to migrate."));
  EXPECT_EQ(take_calls(), with_refresh({"loose 00040000000F7E00"}));
  EXPECT_FALSE(app.ui.mods_need_reset);

  (void)reloads();
  // Two entries with different content: the first accounts for the one texture reload, the second
  // for the reset. Their names appear in the status in the order of the answer, joined by a comma.
  loose_result =
      std::vector<ModEntry>{mod_entry("pack-2", "Imported Texture Pack", true, false, false),
                            mod_entry("game", "Imported Game Mod", false, true, true)};
  app.move_loose_mods();
  EXPECT_EQ(shown(app.ui.mods_status),
            info("Moved into Mod Library: Imported Texture Pack, Imported Game Mod."));
  EXPECT_TRUE(app.ui.mods_need_reset);
  EXPECT_EQ(reloads(), 1U);
  EXPECT_EQ(take_calls(), with_refresh({"loose 00040000000F7E00"}));
}

// Goes through three states: no session, a session without a game image, and a session of another
// title. Only the last one changes the current title.
TEST_F(ModActions, TheCurrentTitleIsTheSessionsWithAGameImageElseThePorts) {
  set_result = mod_entry("pack", "Night Sky", true, false, false);
  EXPECT_EQ(app.current_title_id(), PORT_TITLE);
  app.set_mod_enabled("pack", false);
  // Looks at the first call only but takes the whole list, so the next check starts empty.
  EXPECT_EQ(take_calls().front(), "enable 00040000000F7E00 pack false");

  t.start_session(std::nullopt);
  EXPECT_EQ(app.current_title_id(), PORT_TITLE);
  t.start_session(OTHER_TITLE);
  EXPECT_EQ(app.current_title_id(), OTHER_TITLE);
  app.set_mod_enabled("pack", true);
  // Edit and refresh must name the same title. REFRESH can't be used because it holds the port's
  // id.
  EXPECT_EQ(take_calls(),
            (Calls{"enable 0004000000055D00 pack true", "load 0004000000055D00", "flags"}));
  app.fetch_mod_link("https://example.org/mods/1");
  EXPECT_EQ(take_calls(), (Calls{"fetch data 0004000000055D00 https://example.org/mods/1"}));
}

// Each action here needs the data folder and returns before it reaches the library, the manager or
// the folder opener.
TEST_F(ModActions, WithoutADataFolderOnlyTheLinkFetchSaysSo) {
  app.data_dir.reset();
  // With an item open, install_catalog_mod(0) has something to install, so the absent data folder
  // is the one thing that stops it.
  manager->opened = testing::resolved_choice("Item", {"a.zip"});
  app.ui.mods_status = UiStatus{.is_error = false, .text = "before"};
  app.refresh_mods();
  app.open_mods_folder();
  app.open_mods_folder_for(OTHER_TITLE);
  app.open_mod_folder("pack");
  app.set_mod_enabled("pack", true);
  app.move_mod("pack", 1);
  app.remove_mod("pack");
  app.move_loose_mods();
  app.install_catalog_mod(0);
  app.close_mod_details();
  app.load_catalog_page();
  // Empty also means that neither "close", "cancel" nor "page" was recorded.
  EXPECT_EQ(calls, Calls{});
  EXPECT_EQ(shown(app.ui.mods_status), info("before"));
  EXPECT_EQ(app.ui.notice, std::nullopt);
  EXPECT_TRUE(t.spawned->empty());

  // The exception: the status says why nothing happened, and the manager still isn't asked.
  app.fetch_mod_link("https://example.org/mods/1");
  EXPECT_EQ(shown(app.ui.mods_status), error("No data directory configured."));
  EXPECT_EQ(calls, Calls{});
}

// The id becomes the last part of a path. From <data>/mods/<title>/library, "../../.." climbs to
// the data folder and "../../../../etc" to the `etc` decoy beside it, so the check has to come
// before any path is built or used.
TEST_F(ModActions, AnIdThatIsNoPlainFolderNameIsRefusedBeforeAnyCall) {
  // A mods.json written by hand would reach folders outside the library through these: the
  // outside ones are decoys of the scratch folder, a system folder's name among them.
  fs::create_directories(root / "library");
  fs::create_directories(data / "mods" / "00040000000F7E00" / "other");
  write_file(dir / "etc" / "passwd", "decoy");
  // An absolute path. Appending one to a path with fs::path replaces the whole left side, so it
  // would lead straight to the decoy without any "..".
  const std::string outside = (dir / "etc").string();
  // An empty id and "." would name the library folder itself. The backslash and the colon are
  // refused although they are ordinary characters in a Linux file name.
  for (const std::string& id :
       {std::string(".."), std::string("a/b"), std::string(), std::string("."),
        std::string("../../.."), std::string("../../../../etc"), outside, std::string("a\\b"),
        std::string("c:")}) {
    // Cleared ahead of each action, because all four write the same message and an old one would
    // pass for the new one.
    app.ui.mods_status.reset();
    app.open_mod_folder(id);
    EXPECT_EQ(shown(app.ui.mods_status), error(MOD_FOLDER_GONE)) << id;
    app.ui.mods_status.reset();
    app.set_mod_enabled(id, true);
    EXPECT_EQ(shown(app.ui.mods_status), error(MOD_FOLDER_GONE)) << id;
    app.ui.mods_status.reset();
    app.move_mod(id, 0);
    EXPECT_EQ(shown(app.ui.mods_status), error(MOD_FOLDER_GONE)) << id;
    app.ui.mods_status.reset();
    app.remove_mod(id);
    EXPECT_EQ(shown(app.ui.mods_status), error(MOD_FOLDER_GONE)) << id;
  }
  // Refusal doesn't refresh the list either, unlike a plain id whose folder is missing.
  EXPECT_EQ(calls, Calls{});
  EXPECT_TRUE(t.spawned->empty());
  EXPECT_TRUE(fs::exists(data / "mods" / "00040000000F7E00" / "other"));
  EXPECT_EQ(storage::testing::read_file(dir / "etc" / "passwd"), "decoy");

  // Dots are allowed within a longer name: "..x" and "x.." are ordinary folder names, as only "."
  // and ".." by themselves lead elsewhere. Letters outside ASCII pass too.
  for (const char* id : {"pack", "night-sky_2", "..x", "a.b", "x..", "Ünïcode"}) {
    EXPECT_TRUE(is_plain_mod_id(id)) << id;
  }
}

TEST_F(ModActions, AModFolderOpensWhenItIsThereElseTheListIsReadAgain) {
  fs::create_directories(root / "library" / "pack");
  app.open_mod_folder("pack");
  ASSERT_EQ(t.spawned->size(), 1U);
  // The opener gets one argument, the folder as the library's entry_dir named it.
  EXPECT_EQ(t.spawned->at(0).arguments, (std::vector<std::string>{(root / "library" / "pack")}));
  EXPECT_EQ(shown(app.ui.mods_status), "none");
  EXPECT_EQ(take_calls(), (Calls{"dir 00040000000F7E00 pack"}));

  // A plain id, so it gets past the name check and fails on the missing folder. The refresh then
  // drops stale cards from the page; the count of started programs stays at one.
  app.open_mod_folder("gone");
  EXPECT_EQ(t.spawned->size(), 1U);
  EXPECT_EQ(shown(app.ui.mods_status), error(MOD_FOLDER_GONE));
  EXPECT_EQ(take_calls(), with_refresh({"dir 00040000000F7E00 gone"}));
}

// Two openers with different rules. The one for the current title makes library, romfs and
// textures and reports a failure in mods_status. The one for a given title makes romfs and
// textures only and reports in ui.notice.
TEST_F(ModActions, TheFolderOpenersMakeTheirFoldersInOrderAndStopAtTheFirstFailure) {
  app.open_mods_folder();
  for (const char* sub : {"library", "romfs", "textures"})
    EXPECT_TRUE(fs::is_directory(root / sub));
  ASSERT_EQ(t.spawned->size(), 1U);
  // The title's root is opened, not one of the folders just made in it.
  EXPECT_EQ(t.spawned->at(0).arguments, (std::vector<std::string>{root.string()}));

  const fs::path other = data / "mods" / "0004000000055D00";
  app.open_mods_folder_for(OTHER_TITLE);
  EXPECT_TRUE(fs::is_directory(other / "romfs"));
  EXPECT_TRUE(fs::is_directory(other / "textures"));
  EXPECT_FALSE(fs::exists(other / "library"));
  ASSERT_EQ(t.spawned->size(), 2U);
  EXPECT_EQ(t.spawned->at(1).arguments, (std::vector<std::string>{other.string()}));
  EXPECT_EQ(shown(app.ui.mods_status), "none");
  EXPECT_EQ(app.ui.notice, std::nullopt);

  // A file where a folder should be stops the rest, and nothing is opened.
  struct Case {
    const char* blocker;
    std::vector<const char*> made;
    std::vector<const char*> missing;
  };
  // The cases spell out the order library, romfs, textures. With a file in place of romfs, library
  // has been made already and textures is never tried.
  const std::vector<Case> cases = {
      {"library", {}, {"romfs", "textures"}},
      {"romfs", {"library"}, {"textures"}},
      {"textures", {"library", "romfs"}, {}},
  };
  for (const Case& c : cases) {
    // Folders left from the case before would fail the checks for missing ones.
    fs::remove_all(data);
    write_file(root / c.blocker, "not a folder");
    app.ui.mods_status.reset();
    app.open_mods_folder();
    // An ASSERT, because the lines below read the status and need one to be there.
    ASSERT_TRUE(app.ui.mods_status) << c.blocker;
    EXPECT_TRUE(app.ui.mods_status->is_error);
    EXPECT_TRUE(app.ui.mods_status->text.starts_with("Could not open mods folder: "))
        << app.ui.mods_status->text;
    // Some reason has to follow the prefix. Its wording comes from the system, so only its
    // presence is checked.
    EXPECT_GT(app.ui.mods_status->text.size(), std::string("Could not open mods folder: ").size());
    for (const char* sub : c.made) EXPECT_TRUE(fs::is_directory(root / sub)) << c.blocker << sub;
    for (const char* sub : c.missing) EXPECT_FALSE(fs::exists(root / sub)) << c.blocker << sub;
  }
  fs::remove_all(data);
  write_file(other / "romfs", "not a folder");
  app.open_mods_folder_for(OTHER_TITLE);
  ASSERT_TRUE(app.ui.notice);
  EXPECT_TRUE(app.ui.notice->starts_with("The mods folder can't be made: ")) << *app.ui.notice;
  EXPECT_FALSE(fs::exists(other / "textures"));
  // Still the two from the successful calls above: none of the failures opened a folder.
  EXPECT_EQ(t.spawned->size(), 2U);
}

TEST_F(ModActions, AReadOnlyModsRootStopsTheOpener) {
  // Root may write in spite of the permission bits, so the failure this test waits for wouldn't
  // happen.
  if (::geteuid() == 0) GTEST_SKIP() << "a read-only folder stops anyone but root";
  fs::create_directories(root);
  // Read and execute let the opener look into the folder; the missing write bit stops it from
  // making the first folder there.
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
  app.open_mods_folder();
  // Given back before the checks, so the folder is writable again whatever they find.
  fs::permissions(root, fs::perms::owner_all);
  EXPECT_EQ(shown(app.ui.mods_status), error("Could not open mods folder: Permission denied"));
  EXPECT_TRUE(t.spawned->empty());
}

// Both the fetch and the install clear an old error when they start. The recorded list at the end
// checks the whole sequence at once.
TEST_F(ModActions, TheCatalogueActionsGoToTheModManager) {
  app.ui.mods_status = UiStatus{.is_error = true, .text = "old"};
  app.fetch_mod_link("https://example.org/mods/1");
  EXPECT_EQ(shown(app.ui.mods_status), "none");

  app.install_catalog_mod(1);  // no item open
  app.close_mod_details();     // none open: the running fetch is cancelled
  // From here on there is an item, so the same two actions that gave nothing and "cancel" before
  // now give "install" and "close".
  manager->opened = testing::resolved_choice("Item", {"a.zip", "b.zip"});
  app.ui.mods_status = UiStatus{.is_error = true, .text = "old"};
  app.install_catalog_mod(1);
  EXPECT_EQ(shown(app.ui.mods_status), "none");
  app.close_mod_details();
  app.load_catalog_page();
  // Five records for six actions: the install without an open item leaves none. The single "close"
  // stands after the install, so it comes from close_mod_details() and not from the install
  // itself.
  EXPECT_EQ(take_calls(), (Calls{"fetch data 00040000000F7E00 https://example.org/mods/1", "cancel",
                                 "install 00040000000F7E00 Item 1", "close", "page"}));
  EXPECT_FALSE(manager->opened.has_value());
}

// The application's own mod library lists what the title's mods.json holds, in its order, and
// what lies loose in the mods root.
TEST(ModLibraryOfTheApp, TheModsPageListsTheInstalledModsAndTheLooseContent) {
  ScratchFolder dir;
  const fs::path data = dir / "data";
  const fs::path root = data / "mods" / "00040000000F7E00";
  // "gone" gets no folder, so its entry in mods.json must not be listed. "sky" is disabled there
  // and is listed all the same.
  for (const char* id : {"sky", "sea"}) fs::create_directories(root / "library" / id);
  write_file(root / "mods.json",
             R"({"mods": [{"id": "sky", "name": "Night Sky", "enabled": false},
                          {"id": "gone", "name": "Deleted"}, {"id": "sea", "name": "Sea"}]})");
  // Lies in the title's own textures folder, outside the library, so it counts as loose content
  // and not as a mod.
  write_file(root / "textures" / "a.png", "png");
  TestApp t{data};
  App& app = *t.app;
  app.refresh_mods();
  std::vector<std::string> names;
  for (const ModEntry& e : app.ui.installed_mods) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Night Sky", "Sea"}));
  EXPECT_EQ(app.ui.mod_content, (seams::ModContentFlags{.texture_packs = true, .exheader = false}));
  EXPECT_EQ(app.mod_library.entry_dir(data, PORT_TITLE, "sea"), root / "library" / "sea");
}

// The page's edits through the dispatcher reach the application's own mod library: a stand-in
// that edits nothing fails every one of them.
TEST(ModLibraryOfTheApp, TheDispatchedEditsChangeTheTitlesLibrary) {
  ScratchFolder dir;
  const fs::path data = dir / "data";
  const fs::path root = data / "mods" / "00040000000F7E00";
  write_file(root / "library" / "sky" / "textures" / "a.png", "png");
  write_file(root / "library" / "road" / "romfs" / "a.bin", "romfs");
  write_file(root / "mods.json", R"({"mods": [{"id": "sky", "name": "Night Sky"},
                                              {"id": "road", "name": "Road", "has_romfs": true}]})");
  TestApp t{data};
  App& app = *t.app;
  app.refresh_mods();
  // One text for each card, with " (off)" after a disabled one, so a comparison covers order,
  // names and state together.
  const auto listed = [&app] {
    std::vector<std::string> cards;
    for (const ModEntry& e : app.ui.installed_mods) {
      cards.push_back(fmt::format("{}{}", e.name, e.enabled ? "" : " (off)"));
    }
    return cards;
  };
  const auto shown = [&app] { return app.ui.mods_status ? app.ui.mods_status->text : "none"; };

  app.dispatch_action(action::SetModEnabled{"road", false});
  EXPECT_EQ(shown(), "Disabled 'Road'.");
  EXPECT_TRUE(app.ui.mods_need_reset);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Night Sky", "Road (off)"}));
  // Reads mods.json again from disk, so a change made only in the page's list would fail here.
  // Index 1 is "road", which hasn't been moved yet.
  EXPECT_FALSE(seams::ModManifest::load(data, PORT_TITLE).mods.at(1).enabled);

  // Lowered so that the move has to raise it by itself.
  app.ui.mods_need_reset = false;
  app.dispatch_action(action::MoveMod{"road", 0});
  EXPECT_TRUE(app.ui.mods_need_reset) << "the moved entry changes the game";
  EXPECT_EQ(listed(), (std::vector<std::string>{"Road (off)", "Night Sky"}));

  app.dispatch_action(action::RemoveMod{"sky"});
  EXPECT_EQ(shown(), "Removed 'Night Sky'.");
  // The files go too, not just the entry in the manifest.
  EXPECT_FALSE(fs::exists(root / "library" / "sky"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"Road (off)"}));

  // The name in pack.json becomes the name of the migrated texture mod. The RomFS file has no such
  // description and gets "Imported Game Mod".
  write_file(root / "textures" / "pack.json", R"({"name": "Night Sky"})");
  write_file(root / "textures" / "b.png", "png");
  write_file(root / "romfs" / "b.bin", "romfs");
  app.refresh_mods();
  EXPECT_EQ(app.ui.mod_content, (seams::ModContentFlags{.texture_packs = true, .exheader = true}));
  app.dispatch_action(action::MoveLooseMods{});
  EXPECT_EQ(shown(), "Moved into Mod Library: Night Sky, Imported Game Mod.");
  // Textures and RomFS become two separate mods, placed after the one already there.
  EXPECT_EQ(listed(), (std::vector<std::string>{"Road (off)", "Night Sky", "Imported Game Mod"}));
  EXPECT_EQ(app.ui.mod_content, seams::ModContentFlags{});
  // The first run moved the files away, so the second has nothing to find.
  app.dispatch_action(action::MoveLooseMods{});
  EXPECT_EQ(shown(), "No loose mod files found to migrate.");
}

}  // namespace
}  // namespace velmor::app::mod_actions_test
