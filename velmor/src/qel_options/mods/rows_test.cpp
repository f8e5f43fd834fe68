// The mods rows over headless frames: the catalogue's and the files' texts, which buttons are
// greyed, the link field's submits, the texture-pack row, the installed-mod cards and their
// two-step removal, and the cards' actions carried out by the application.
#include "velmor/src/qel_options/mods/rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/mod_actions.hpp"
#include "velmor/testing/app/seams/mod_library_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/qel_options/mods/mods_rig_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::qel_options::mods::rows_test {
namespace {

namespace action = app::action;
using app::seams::CatalogEntry;
using app::seams::ModEntry;
using app::seams::RemoteFile;
using testing::catalog_entry;
using testing::ModsRig;
using testing::remote_file;

// Tests the mods rows by drawing them into a ModsRig and reading back the items they log and the
// actions they append. A rig's body is a lambda that holds the test's variables by reference, so a
// test changes a variable and the next frame shows it. Clicks add to one UiActions vector across
// frames, which is why the tests clear it between steps. The last test hands such a vector to a
// real App whose mod library has been given recording functions.
ModEntry named_mod(std::string id, std::string name) {
  ModEntry mod;
  mod.id = std::move(id);
  mod.name = std::move(name);
  return mod;
}

// The cards as the Mods category lays them out: the text, then the buttons to the row's end.
void cards(const std::vector<ModEntry>& mods, std::optional<std::string>& pending,
           UiActions& actions) {
  for (std::size_t i = 0; i < mods.size(); ++i) {
    // The index scopes the ids, since the cards share the labels "X", "Dir", "v" and "^"; without
    // it ImGui would take the same button on two cards for one item.
    ImGui::PushID(static_cast<int>(i));
    installed_mod_text(mods[i]);
    ImGui::SameLine();
    // The width is read after SameLine, so it is what remains to the right of the text, and the
    // buttons are laid out back from that edge.
    installed_mod_actions(mods[i], i, mods.size(), ImGui::GetContentRegionAvail().x, pending,
                          actions);
    ImGui::PopID();
  }
}

TEST(ModCatalogRows, LinesOfEntriesAndFiles) {
  // The line expected for a category and a like count, the author being "A" throughout.
  struct Entry {
    std::string category;
    std::uint64_t likes;
    const char* line;
  };
  // The cases cover both optional parts, neither, and each alone: an empty category or 0 likes
  // drops its part together with the separator, and 1 like still reads "1 likes".
  for (const Entry& c :
       {Entry{"", 0, "by A"}, Entry{"Skins", 3, "by A \u00B7 Skins \u00B7 3 likes"},
        Entry{"", 1, "by A \u00B7 1 likes"}, Entry{"Skins", 0, "by A \u00B7 Skins"}}) {
    EXPECT_EQ(catalog_mod_line(catalog_entry("N", "A", c.category, c.likes)), c.line);
  }
  // An unknown size leaves the brackets out, while a known size of 0 is shown; 2048 bytes give
  // 2048 / 1024 = 2 KB.
  EXPECT_EQ(catalog_file_title(remote_file("x.zip")), "x.zip");
  EXPECT_EQ(catalog_file_title(remote_file("x.zip", 2048)), "x.zip (2 KB)");
  EXPECT_EQ(catalog_file_title(remote_file("x.zip", 0)), "x.zip (0 B)");

  // Drawn: the name and line as they are, a description only when not blank.
  ModsRig rig;
  UiActions actions;
  rig.body = [&] {
    // ImGui cuts a label at "##" and a format call would expand "%s", so these texts come out
    // whole only if they are drawn as plain text.
    catalog_mod_row(catalog_entry("50% ##x", "%s", "Skins", 3), false, actions);
    catalog_file_line(remote_file("a.zip", std::nullopt, " \t "));
    catalog_file_line(remote_file("b.zip", std::nullopt, "Night sky"));
  };
  rig.frame();
  EXPECT_TRUE(rig.has("50% ##x"));
  EXPECT_TRUE(rig.has("by %s \u00B7 Skins \u00B7 3 likes"));
  EXPECT_TRUE(rig.has("Night sky"));
  // Tabs count as blank as well as spaces, so the first file draws just its title.
  EXPECT_FALSE(rig.has(" \t "));
}

TEST(ModCatalogRows, BusyGreysEveryCatalogueInstallButNeverAFiles) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    ModsRig rig;
    UiActions actions;
    rig.body = [&] {
      // Both buttons are labelled "Install", so each gets an id scope of its own; nth then tells
      // them apart by drawing order, 0 for the entry and 1 for the file.
      ImGui::PushID("entry");
      catalog_mod_row(catalog_entry("Sky", "A", "", 0, "https://gb/mods/1"), busy, actions);
      ImGui::PopID();
      ImGui::PushID("file");
      catalog_file_install_button(1, actions);
      ImGui::PopID();
    };
    rig.frame();
    EXPECT_EQ(rig.nth("Install", 0).enabled, !busy);
    EXPECT_TRUE(rig.nth("Install", 1).enabled);
    // Clicked in both rounds, to show that the greyed button appends nothing and does not merely
    // look disabled.
    rig.click("Install", 0);
    if (busy) {
      EXPECT_TRUE(actions.empty());
    } else {
      EXPECT_EQ(actions, UiActions{action::FetchModLink{"https://gb/mods/1"}});
    }
    actions.clear();
    rig.click("Install", 1);
    // The index passed when the button was drawn comes back unchanged in the action, whether busy
    // is set or not.
    EXPECT_EQ(actions, UiActions{action::InstallCatalogMod{1}});
  }
  ModsRig rig;
  UiActions actions;
  rig.body = [&] { mod_download_cancel_button(actions); };
  rig.click("Cancel");
  EXPECT_EQ(actions, UiActions{action::CloseModDetails{}});
}

TEST(ModLinkField, EnterOrTheButtonSubmitsTheTrimmedLinkAndKeepsTheField) {
  ModsRig rig;
  UiActions actions;
  std::string link;
  bool busy = false;
  float avail = 0;
  rig.body = [&] {
    // Measured before the field is drawn, while the cursor still stands at the row's start,
    // because the field's width is checked against the whole row.
    avail = ImGui::GetContentRegionAvail().x;
    mod_link_field(link, busy, "gamebanana.com", actions);
  };
  rig.frame();
  EXPECT_FALSE(rig.item("Fetch & Install").enabled);
  const auto& field = rig.item("mod link").rect;
  // The field gives up 132 of the row: the button's 122 and 10 more.
  EXPECT_FLOAT_EQ(field[2] - field[0], avail - 132);
  const auto& button = rig.item("Fetch & Install").rect;
  EXPECT_FLOAT_EQ(button[2] - button[0], 122);
  EXPECT_FLOAT_EQ(button[3] - button[1], 26);

  // Blanks only: the button stays greyed and Enter submits nothing.
  rig.type_and_enter("mod link", "   ");
  EXPECT_EQ(link, "   ");
  EXPECT_FALSE(rig.item("Fetch & Install").enabled);
  EXPECT_TRUE(actions.empty());

  // Drops the three blanks typed above, so that the exact comparison below sees the new text
  // alone.
  link.clear();
  rig.type_and_enter("mod link", "  https://a/b  ");
  EXPECT_EQ(link, "  https://a/b  ");
  // The trimming happens on the way into the action; the outer spaces stay in the field.
  EXPECT_EQ(actions, UiActions{action::FetchModLink{"https://a/b"}});
  actions.clear();
  // Enter left the link in place, so the button can submit the same text a second time.
  rig.click("Fetch & Install");
  EXPECT_EQ(actions, UiActions{action::FetchModLink{"https://a/b"}});
  EXPECT_EQ(link, "  https://a/b  ");

  // Busy: the whole row greyed.
  actions.clear();
  // The link is still filled in, so it is the flag alone that greys the button here, not a blank
  // text.
  busy = true;
  rig.frame();
  EXPECT_FALSE(rig.item("mod link").enabled);
  EXPECT_FALSE(rig.item("Fetch & Install").enabled);
  rig.click("Fetch & Install");
  EXPECT_TRUE(actions.empty());
}

TEST(ModImportRows, ImportButtonsTexturePacksAndTheLibraryButtons) {
  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    ModsRig rig;
    UiActions actions;
    rig.body = [&] {
      mod_import_buttons(disabled, actions);
      catalog_refresh_button(disabled, actions);
      move_to_library_button(disabled, actions);
    };
    rig.frame();
    for (const char* label :
         {"Import Archive...", "Import Folder...", "Refresh", "Move to Mod Library"}) {
      EXPECT_EQ(rig.item(label).enabled, !disabled) << label;
    }
    rig.click("Import Archive...");
    rig.click("Import Folder...");
    rig.click("Refresh");
    rig.click("Move to Mod Library");
    if (disabled) {
      EXPECT_TRUE(actions.empty());
    } else {
      // The actions stand in the order of the clicks, so this list also ties each label to its own
      // action.
      EXPECT_EQ(actions, (UiActions{action::ChooseModArchive{}, action::ChooseModFolder{},
                                    action::LoadCatalogPage{}, action::MoveLooseMods{}}));
    }
  }

  // One state of the texture-pack row, and whether the count of textures is drawn with it.
  struct Case {
    bool rasterizer, packs;
    std::uint64_t count;
    bool count_shown;
  };
  // The count depends on packs being on and on more than 0 textures, not on the rasterizer: the
  // second case greys the box and still shows "3 textures".
  for (const Case& c : {Case{true, true, 3, true}, Case{false, true, 3, true},
                        Case{true, false, 3, false}, Case{true, true, 0, false}}) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.rasterizer, c.packs, c.count));
    ModsRig rig;
    UiActions actions;
    // A copy, because the box edits it in place and the case must keep the starting value for the
    // comparison below.
    bool packs = c.packs;
    rig.body = [&] { texture_packs_row(packs, c.rasterizer, c.count, actions); };
    rig.frame();
    EXPECT_EQ(rig.item("Texture packs").enabled, c.rasterizer);
    EXPECT_EQ(rig.has(fmt::format("{} textures", c.count)), c.count_shown);
    rig.click("Texture packs");
    EXPECT_EQ(packs, c.rasterizer ? !c.packs : c.packs);
    // The link to the mods page acts in each case, also beside a greyed box.
    rig.click("Manage Mods ->");
    EXPECT_EQ(actions, UiActions{action::OpenModsPage{}});
  }
}

TEST(InstalledModCards, DetailsLinesAndNamesAsTheyAre) {
  ModEntry full = named_mod("m", "50% ##x");
  // The "v" is put before the version whatever it holds, so "beta" becomes "vbeta".
  full.version = "beta";
  full.author = "A";
  full.file_count = 3;
  full.size_bytes = 2048;
  EXPECT_EQ(installed_mod_details(full), "vbeta \u00B7 by A \u00B7 3 files \u00B7 2 KB");
  ModEntry bare = named_mod("b", "Bare");
  EXPECT_EQ(installed_mod_details(bare), "");
  ModEntry some = bare;
  // With no version and no file count their parts vanish without a stray separator, and 512 is
  // below 1024, so the size stays in bytes.
  some.author = "A";
  some.size_bytes = 512;
  EXPECT_EQ(installed_mod_details(some), "by A \u00B7 512 B");

  bare.has_textures = bare.has_exefs = true;
  // A disabled mod adds no text of its own, which the count of items at the end confirms.
  bare.enabled = false;
  ModsRig rig;
  rig.body = [&] {
    installed_mod_text(full);
    installed_mod_text(bare);
  };
  rig.frame();
  EXPECT_TRUE(rig.has("50% ##x"));
  EXPECT_TRUE(rig.has("vbeta \u00B7 by A \u00B7 3 files \u00B7 2 KB"));
  EXPECT_TRUE(rig.has("Textures"));
  EXPECT_TRUE(rig.has("Code"));
  EXPECT_FALSE(rig.has("RomFS"));
  // Only the two names, two badges and one details line were drawn as text.
  EXPECT_EQ(rig.ui.items().size(), 5U);
}

TEST(InstalledModCards, ArrowsMovesAndTheTwoStepRemoval) {
  ModsRig rig;
  UiActions actions;
  std::optional<std::string> pending;
  // A lone card has nowhere to move, so both arrows are greyed, while "Dir" does not depend on the
  // number of cards.
  std::vector<ModEntry> mods{named_mod("a", "A")};
  rig.body = [&] { cards(mods, pending, actions); };
  rig.frame();
  EXPECT_FALSE(rig.item("v").enabled);
  EXPECT_FALSE(rig.item("^").enabled);
  EXPECT_TRUE(rig.item("Dir").enabled);
  // Read from left to right: "^", "v", "Dir", "X", ending at the row's end.
  const float right = rig.item("X").rect[2];
  // The name starts at the row's left end, so the buttons must end 660 - 16 = 644 to the right of
  // it.
  const float row_end = rig.item("A").rect[0] + 660 - 16;
  EXPECT_LT(rig.item("^").rect[2], rig.item("v").rect[0]);
  EXPECT_LT(rig.item("v").rect[2], rig.item("Dir").rect[0]);
  EXPECT_LT(rig.item("Dir").rect[2], rig.item("X").rect[0]);
  EXPECT_NEAR(right, row_end, 0.5F);

  mods = {named_mod("a", "A"), named_mod("b", "B"), named_mod("c", "C")};
  rig.frame();
  // The first card can move down but not up, and the last one up but not down.
  EXPECT_TRUE(rig.nth("v", 0).enabled);
  EXPECT_FALSE(rig.nth("^", 0).enabled);
  EXPECT_FALSE(rig.nth("v", 2).enabled);
  EXPECT_TRUE(rig.nth("^", 2).enabled);
  // The actions are gathered and not carried out in this test, so card "b" stays at index 1
  // through all three clicks.
  rig.click("v", 1);
  rig.click("^", 1);
  rig.click("Dir", 1);
  // A move names the target index and not a direction: from index 1, "v" asks for 2 and "^" for 0.
  EXPECT_EQ(actions, (UiActions{action::MoveMod{"b", 2}, action::MoveMod{"b", 0},
                                action::OpenModFolder{"b"}}));
  actions.clear();

  rig.click("X", 0);
  EXPECT_EQ(pending, "a");
  rig.click("X", 0);  // the second card's "X": the first card's is gone
  // The second "X" replaces the waiting id, so one removal waits at a time and card "a" gets its
  // buttons back.
  EXPECT_EQ(pending, "b");
  // When the click reached the second card, the first had already been drawn with "Confirm"; a
  // whole new frame is needed for the cards to agree on the new id.
  rig.frame();
  EXPECT_TRUE(rig.has("Confirm"));
  EXPECT_EQ(rig.nth("X", 0).rect[1], rig.nth("Dir", 0).rect[1]);
  EXPECT_LT(rig.nth("X", 0).rect[1], rig.item("Confirm").rect[1]);  // A's row is above
  EXPECT_GT(rig.nth("X", 1).rect[1], rig.item("Confirm").rect[1]);  // C's row is below
  const auto& confirm = rig.item("Confirm").rect;
  EXPECT_FLOAT_EQ(confirm[2] - confirm[0], 66);
  EXPECT_LT(rig.item("Keep").rect[2], confirm[0]);
  // Marking two cards in turn has asked the application for nothing; the action comes with
  // "Confirm".
  EXPECT_TRUE(actions.empty());
  rig.click("Keep");
  EXPECT_FALSE(pending);
  // "Keep" brought the three "X" buttons back, so index 1 is card "b" again.
  rig.click("X", 1);
  rig.click("Confirm");
  EXPECT_FALSE(pending);
  EXPECT_EQ(actions, UiActions{action::RemoveMod{"b"}});
  // An id that matches no card leaves them all as they are.
  pending = "gone";
  rig.frame();
  EXPECT_FALSE(rig.has("Confirm"));
}

// The cards' actions handed to the application's dispatcher, over a mod library that records
// what it is asked.
TEST(InstalledModCards, TheirActionsReachTheModLibraryThroughTheApplication) {
  // Declared before the application, whose data lies inside it, so that it is destroyed after it.
  const storage::testing::ScratchFolder dir;
  app::testing::TestApp t{dir / "data"};
  app::App& app = *t.app;
  std::vector<std::string> calls;
  // A read-only library is the base; loading, moving and removing are replaced below.
  app.mod_library = app::seams::testing::read_only_mod_library();
  app.mod_library.load_manifest = [](const std::filesystem::path&, std::uint64_t) {
    // The manifest is the same at each load, so the order stays "a", "b", "../x" even after a move
    // has reported success, and the indices below keep their meaning.
    return app::seams::ModManifest{
        .mods = {named_mod("a", "A"), named_mod("b", "B"), named_mod("../x", "Outside")}};
  };
  app.mod_library.move_to = [&](const std::filesystem::path&, std::uint64_t, std::string_view id,
                                std::uint64_t to) -> base::Result<bool, std::string> {
    calls.push_back(fmt::format("move {} {}", id, to));
    return true;
  };
  // Taken out before the member is replaced, so the recorder can pass the call on; calling the
  // member from inside the lambda would call the lambda itself without end.
  const auto refusing_remove = app.mod_library.remove;
  app.mod_library.remove = [&](const std::filesystem::path& d, std::uint64_t title,
                               std::string_view id) {
    calls.push_back(fmt::format("remove {}", id));
    return refusing_remove(d, title, id);
  };
  // Holds the id of the waiting removal, which the body reads through this pointer, so it must be
  // set before the first frame.
  app.ui.mods = std::make_unique<app::seams::NoModManager>();
  app.refresh_mods();
  // The odd id "../x" is listed like the others; it is turned away later, when one of its actions
  // is carried out.
  ASSERT_EQ(app.ui.installed_mods.size(), 3U);

  ModsRig rig;
  UiActions actions;
  rig.body = [&] { cards(app.ui.installed_mods, app.ui.mods->pending_removal(), actions); };
  const auto run = [&] {
    // Each action is moved into the dispatcher, so the vector is cleared before it is used again.
    for (app::UiAction& a : actions) app.dispatch_action(std::move(a));
    actions.clear();
  };
  rig.click("^", 1);
  run();
  EXPECT_EQ(calls, std::vector<std::string>{"move b 0"});
  rig.click("X", 1);
  rig.click("Confirm");
  run();
  EXPECT_EQ(calls, (std::vector<std::string>{"move b 0", "remove b"}));
  ASSERT_TRUE(app.ui.mods_status);
  EXPECT_TRUE(app.ui.mods_status->is_error);
  // The expected text comes from the kept function, called directly, so the call is not recorded
  // and the wording is not repeated here.
  EXPECT_EQ(app.ui.mods_status->text, refusing_remove(dir / "data", 0, "b").error());
  // An id that names something outside the library never reaches it.
  calls.clear();
  // Index 2 is "../x", which would climb out of the library's folder if it were joined to its
  // path.
  rig.click("X", 2);
  rig.click("Confirm");
  rig.click("^", 2);
  rig.click("Dir", 2);
  run();
  EXPECT_TRUE(calls.empty());
  // The status has changed from the library's refusal to the application's own message.
  EXPECT_EQ(app.ui.mods_status->text, app::MOD_FOLDER_GONE);
}

}  // namespace
}  // namespace velmor::qel_options::mods::rows_test
