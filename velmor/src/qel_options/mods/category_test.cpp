// The Mods category over headless frames with a mod manager whose job, catalogue and fields the
// test sets: what a running job greys, the job cards, the browser's first load and its body,
// the status line, the texture row's chips, the notices and the installed list.
#include "velmor/src/qel_options/mods/category.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/settings/settings.hpp"
#include "velmor/testing/qel_options/mods/mods_rig_test_support.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::qel_options::mods::category_test {
namespace {

namespace action = app::action;
using app::seams::CatalogEntry;
using app::seams::ModEntry;
using app::seams::ModJob;
using app::seams::ModProgress;
using app::seams::ResolvedMod;
using app::seams::UiActions;
using testing::catalog_entry;
using testing::ModsRig;
using testing::remote_file;

// Only the title is set; the bytes, fraction and detail stay at their defaults until a test fills
// them in.
ModProgress progress(std::string title) {
  ModProgress p;
  p.title = std::move(title);
  return p;
}

// A manager whose state the test writes.
class ShownManager final : public app::seams::ModManager {
 public:
  // None of these overrides changes a field, so a state a test sets holds from frame to frame.
  // What the page can change here is the text and the pending id, through the two references
  // below.
  std::vector<app::seams::ModEvent> poll() override { return {}; }
  void clear_current_install() override {}
  void start_import(const std::filesystem::path&, std::uint64_t,
                    const std::filesystem::path&) override {}
  void start_link_fetch(const std::filesystem::path&, std::uint64_t, std::string) override {}
  void start_catalog_install(const std::filesystem::path&, std::uint64_t, ResolvedMod,
                             std::uint64_t) override {}
  void request_catalog_page() override {}
  [[nodiscard]] const ResolvedMod* open_item() const override { return nullptr; }
  void close_item() override {}
  void cancel_item_fetch() override {}
  // A mutable reference, so the page edits the link in place and a test can plant text through the
  // same call.
  [[nodiscard]] std::string& link_input() override { return link; }
  [[nodiscard]] std::optional<std::string>& pending_removal() override { return pending; }
  [[nodiscard]] const ModJob& job() const override { return job_state; }
  // An unset optional means no page has been loaded; a set but empty vector is a page that arrived
  // with nothing in it. The browser tests depend on the two being told apart.
  [[nodiscard]] const std::optional<std::vector<CatalogEntry>>& catalog() const override {
    return entries;
  }
  [[nodiscard]] const std::optional<std::string>& catalog_error() const override { return error; }
  [[nodiscard]] bool catalog_loading() const override { return loading; }

  ModJob job_state;
  std::optional<std::vector<CatalogEntry>> entries;
  std::optional<std::string> error;
  bool loading = false;
  std::string link;
  std::optional<std::string> pending;
};

// A page with its own state, settings and action list, drawn by the headless rig. It has to stay
// where it was built, because the body lambda captures `this`. Clicks only append to `actions`;
// nothing here carries them out, so a test must write the resulting state itself.
struct CategoryRig {
  ModsRig rig;
  app::UiState ui;
  settings::Settings s;
  UiActions actions;
  ShownManager* manager = nullptr;
  int redraws = 0;  // frames the page asked for

  CategoryRig() {
    auto owned = std::make_unique<ShownManager>();
    // The pointer is taken before the move, which leaves `owned` null. `ui.mods` owns the manager
    // from then on, so `manager` is valid only while `ui` keeps it.
    manager = owned.get();
    ui.mods = std::move(owned);
    ui.menu_page = 4;
    rig.body = [this] {
      // The state, settings and actions are the rig's own members, so what a test changes between
      // two frames shows in the next one. The last argument counts the page's requests for another
      // frame.
      show_page({ui, s, actions, nullptr, 600, 0, nullptr, [this] { ++redraws; }});
    };
  }
  void frame() { rig.frame(); }
  [[nodiscard]] bool has(const std::string& label) const { return rig.has(label); }
  [[nodiscard]] bool enabled(const std::string& label) const { return rig.item(label).enabled; }
};

// Everything but the id, name and switch keeps its default.
ModEntry listed(std::string id, std::string name, bool enabled = true) {
  ModEntry mod;
  mod.id = std::move(id);
  mod.name = std::move(name);
  mod.enabled = enabled;
  return mod;
}

// Both rounds make the same checks, and `working` flips only those that depend on the job. The
// setup puts each control on the page at once: a catalogue entry, loose content and two installed
// mods.
TEST(ModsCategory, AWorkingJobGreysTheStartsButNotCancelTheFolderOrTheList) {
  for (const bool working : {false, true}) {
    SCOPED_TRACE(working);
    CategoryRig c;
    if (working) c.manager->job_state.state = ModJob::Working{progress("Importing")};
    // The catalogue is filled before the browser opens, so opening it requests no page and the
    // action list is still empty below.
    c.manager->entries = std::vector<CatalogEntry>{catalog_entry("Sky", "A")};
    c.ui.mod_content.exheader = true;
    // Two mods are needed: the last card's "v" is greyed by its position, so with a single mod the
    // check on the first "v" would fail whatever the job does.
    c.ui.installed_mods = {listed("a", "A"), listed("b", "B")};
    c.rig.click("qel_mods_gb_browser");
    ASSERT_TRUE(c.ui.mod_browser_open);
    EXPECT_TRUE(c.actions.empty());  // a page is held
    // One more frame with the browser open, so the labels checked next come from a full drawing of
    // its body.
    c.frame();
    for (const char* label :
         {"Import Archive...", "Import Folder...", "mod link", "Install", "Move to Mod Library"}) {
      EXPECT_EQ(c.enabled(label), !working) << label;
    }
    EXPECT_TRUE(c.enabled("Open Mods Folder"));
    EXPECT_TRUE(c.enabled("Refresh"));
    EXPECT_TRUE(c.enabled("X"));
    EXPECT_TRUE(c.rig.nth("v", 0).enabled);
    EXPECT_TRUE(c.enabled("mod enabled"));
    EXPECT_EQ(c.has("Cancel"), working);
    c.rig.click("Open Mods Folder");
    if (working) c.rig.click("Cancel");
    // Cancel on a running job queues CloseModDetails, the same action as Cancel on the file
    // choice. The order is that of the clicks.
    const UiActions expected = working
                                   ? UiActions{action::OpenModsFolder{}, action::CloseModDetails{}}
                                   : UiActions{action::OpenModsFolder{}};
    EXPECT_EQ(c.actions, expected);
  }
  // A picker still open greys the imports alone.
  CategoryRig c;
  // `dialog_open` is set with no job running, so what is greyed here comes from the picker and not
  // from a job.
  c.ui.dialog_open = true;
  c.frame();
  EXPECT_FALSE(c.enabled("Import Archive..."));
  EXPECT_FALSE(c.enabled("Import Folder..."));
  EXPECT_TRUE(c.enabled("mod link"));
}

// A running job or a catalogue page on its way asks for the next frame, so their progress moves
// without input; an idle page, or one waiting for the user's choice of file, asks for none.
TEST(ModsCategory, ARunningJobOrCatalogueLoadAsksForFrames) {
  struct Case {
    const char* name;
    ModJob job;
    bool loading;
    int redraws;
  };
  const std::vector<Case> cases = {
      {"idle", ModJob{}, false, 0},
      {"working", ModJob{ModJob::Working{progress("Importing")}}, false, 1},
      {"choosing a file", ModJob{ModJob::ChooseFile{}}, false, 0},
      {"loading the catalogue", ModJob{}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CategoryRig rig;
    rig.manager->job_state = c.job;
    rig.manager->loading = c.loading;
    // Exactly one frame is drawn, so the count is also the number of requests within a frame: a
    // page that asked twice while working would give 2 and fail.
    rig.frame();
    EXPECT_EQ(rig.redraws, c.redraws);
  }
}

TEST(ModsCategory, TheWorkingCardsProgressLines) {
  // `fraction` and `expected` are optional separately, since a job can know one without the other.
  struct Case {
    std::optional<float> fraction;
    std::optional<std::uint64_t> expected;
    std::uint64_t done;
    const char* text;
    bool bar;
  };
  // The percentage comes from the fraction and not from the bytes: 1.7 is held to 1 and reads 100%
  // although 2048 of 4096 bytes are done, and -1 reads 0%. Without an expected size the bytes are
  // left out, even when 2048 are done. Without a fraction the expected size goes unused, and the
  // text depends on whether any bytes are done.
  const Case cases[] = {
      {1.7F, 4096, 2048, "2 KB / 4 KB (100%)", true},
      {0.5F, std::nullopt, 2048, "50%", true},
      {-1.0F, std::nullopt, 0, "0%", true},
      {std::nullopt, std::nullopt, 0, "Working...", false},
      {std::nullopt, 4096, 2048, "2 KB processed...", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    CategoryRig c;
    ModProgress shown = progress("Downloading");
    shown.expected_bytes = k.expected;
    shown.detail = "sky.zip";
    shown.fraction = k.fraction;
    shown.bytes_done = k.done;
    c.manager->job_state.state = ModJob::Working{shown};
    c.frame();
    EXPECT_TRUE(c.has(k.text));
    EXPECT_TRUE(c.has("Downloading"));
    EXPECT_TRUE(c.has("sky.zip"));
    // Bar and spinner exclude each other: a known fraction draws the bar, an unknown one the
    // spinner.
    EXPECT_EQ(c.has("job progress"), k.bar);
    EXPECT_EQ(c.has("job spinner"), !k.bar);
    if (k.bar) {
      // Index 2 of a rect is its right edge, so the bar must end where Cancel ends, to within half
      // a pixel.
      const auto& bar = c.rig.item("job progress").rect;
      const auto& cancel = c.rig.item("Cancel").rect;
      EXPECT_NEAR(bar[2], cancel[2], 0.5F);  // the full width of the card's inside
    }
  }
}

TEST(ModsCategory, TheChooseFileCardListsTheFilesAndWarnsAboutAnotherGame) {
  struct Case {
    bool for_this_game;
    std::string game;
    bool warned;
  };
  // The note needs both conditions: the mod is not for this game, and there is a game name to
  // quote. With an empty name it is left out even though the mod is not for this game.
  for (const Case& k :
       {Case{false, "Other Game", true}, Case{false, "", false}, Case{true, "Other Game", false}}) {
    SCOPED_TRACE(k.game);
    CategoryRig c;
    ResolvedMod mod;
    mod.name = "Sky";
    mod.author = "A";
    mod.version = "2";
    mod.category = "Skins";
    mod.game_name = k.game;
    // One file with a size and one without, to cover both forms of the title: "a.zip (2 KB)" and
    // plain "b.zip".
    mod.files = {remote_file("a.zip", 2048), remote_file("b.zip")};
    mod.for_this_game = k.for_this_game;
    c.manager->job_state.state = ModJob::ChooseFile{mod};
    c.frame();
    EXPECT_TRUE(c.has("Choose a file to install: Sky"));
    EXPECT_TRUE(c.has("by A \u00B7 v2 \u00B7 Skins"));
    EXPECT_EQ(c.has("Note: Listed under 'Other Game' (not Cinderwing: Vigilant). Install only if "
                    "you are sure."),
              k.warned);
    EXPECT_TRUE(c.has("a.zip (2 KB)"));
    EXPECT_TRUE(c.has("b.zip"));
    // The files' "Install" works whatever runs; the second is the second file's.
    c.rig.click("Install", 1);
    c.rig.click("Cancel");
    // The index counts from 0 in the order of `mod.files`, so 1 is b.zip.
    EXPECT_EQ(c.actions, (UiActions{action::InstallCatalogMod{1}, action::CloseModDetails{}}));
  }
}

TEST(ModsCategory, TheBrowserLoadsItsFirstPageOnceAndShowsOneStatus) {
  CategoryRig c;
  // A frame with the browser closed comes first: it must draw no "Refresh" and must not request a
  // page by itself.
  c.frame();
  EXPECT_FALSE(c.ui.mod_browser_open);
  EXPECT_FALSE(c.has("Refresh"));
  c.rig.click("qel_mods_gb_browser");
  EXPECT_TRUE(c.ui.mod_browser_open);
  // The request is only recorded. The test then sets `loading` by hand, as a manager that had
  // started the load would report it.
  EXPECT_EQ(c.actions, (UiActions{action::LoadCatalogPage{}}));
  // Kept open: nothing more; while it loads "Refresh" is greyed and the spinner shows.
  c.manager->loading = true;
  c.frame();
  // The second frame catches a page that repeats its request on every frame while the catalogue is
  // still unset.
  c.frame();
  EXPECT_EQ(c.actions.size(), 1U);
  EXPECT_FALSE(c.enabled("Refresh"));
  EXPECT_TRUE(c.has("Loading GameBanana mods..."));
  // The page arrived: closed and opened again, nothing is asked.
  c.manager->loading = false;
  // An empty vector still counts as a loaded page. If the browser took it for "not loaded",
  // reopening would queue a second request and the size check below would fail.
  c.manager->entries = std::vector<CatalogEntry>{};
  c.rig.click("qel_mods_gb_browser");
  EXPECT_FALSE(c.ui.mod_browser_open);
  c.rig.click("qel_mods_gb_browser");
  EXPECT_TRUE(c.ui.mod_browser_open);
  EXPECT_EQ(c.actions.size(), 1U);
  EXPECT_TRUE(c.has("0 downloadable mod(s) found"));
  EXPECT_TRUE(c.has("No downloadable mods returned."));
  // Refresh asks again although a page is held, unlike reopening the browser.
  c.rig.click("Refresh");
  EXPECT_EQ(c.actions, (UiActions{action::LoadCatalogPage{}, action::LoadCatalogPage{}}));

  // Sky has no category and no likes, while Sea has both, so Sea's line shows all three parts:
  // author, category and likes.
  c.manager->entries =
      std::vector<CatalogEntry>{catalog_entry("Sky", "A", "", 0, "https://gb/1"),
                                catalog_entry("Sea", "B", "Skins", 3, "https://gb/2")};
  c.frame();
  EXPECT_TRUE(c.has("2 downloadable mod(s) found"));
  EXPECT_TRUE(c.has("by B \u00B7 Skins \u00B7 3 likes"));
  c.actions.clear();
  // The second row's button. The action carries that entry's page link rather than its position,
  // so it does not depend on the order of the list.
  c.rig.click("Install", 1);
  EXPECT_EQ(c.actions, (UiActions{action::FetchModLink{"https://gb/2"}}));
  // An error wins over the page; the status line in its two colours.
  c.manager->error = "Catalog request failed";
  // The first member is `is_error`; false gives the green line, and the same text turns red once
  // it is set to true.
  c.ui.mods_status = app::UiStatus{false, "Removed 'Sky'."};
  c.frame();
  EXPECT_TRUE(c.has("Catalog request failed"));
  EXPECT_FALSE(c.has("2 downloadable mod(s) found"));
  EXPECT_TRUE(c.rig.ui.bounds(IM_COL32(0x1E, 0x6B, 0x3A, 0xFF)).has_value());
  c.ui.mods_status->is_error = true;
  // With the catalogue error gone, the red looked for below cannot be that message's.
  c.manager->error.reset();
  c.frame();
  const auto status = c.rig.item("Removed 'Sky'.").rect;
  const auto red = c.rig.ui.bounds(IM_COL32(0xDE, 0x20, 0x24, 0xFF));
  ASSERT_TRUE(red);
  EXPECT_FALSE(c.rig.ui.bounds(IM_COL32(0x1E, 0x6B, 0x3A, 0xFF)).has_value());
  // Ties the red to the status line: its top edge must not lie below the bottom edge of that text.
  EXPECT_LE((*red)[1], status[3]);
}

TEST(ModsCategory, TextureChipsTheResetCardAndTheLooseNotice) {
  // The two chip texts are null where no chip may appear.
  struct Case {
    bool rasterizer, packs;
    std::uint64_t textures;
    core::mods::LayerStats layers;
    const char* textures_chip;
    const char* romfs_chip;
  };
  // The texture chip follows the packs switch and a count above zero; the second row keeps it with
  // the rasterizer off, and the third hides it although 3 textures are counted. For RomFS, layers
  // of 1 and 2 show as 3 active, a lone 4 shows as 4, and all zeros draw no chip.
  const Case cases[] = {
      {true, true, 3, {1, 0, 2, 0}, "3 textures active", "RomFS: 3 active"},
      {false, true, 3, {0, 0, 0, 0}, "3 textures active", nullptr},
      {true, false, 3, {0, 4, 0, 0}, nullptr, "RomFS: 4 active"},
      {true, true, 0, {0, 0, 0, 0}, nullptr, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", k.rasterizer, k.packs, k.textures));
    CategoryRig c;
    c.s.hardware_rasterizer = k.rasterizer;
    c.s.texture_packs = k.packs;
    c.ui.texture_count = k.textures;
    c.ui.mod_layers = k.layers;
    c.frame();
    EXPECT_EQ(c.enabled("Enable texture packs (live hot-reload)"), k.rasterizer);
    // Both figures used in the table are tried in each case, so a chip with the other figure fails
    // as well as a missing one.
    for (const std::uint64_t n : {3, 4}) {
      const std::string textures = fmt::format("{} textures active", n);
      const std::string romfs = fmt::format("RomFS: {} active", n);
      // The null check has to come first: comparing a std::string with a null pointer is
      // undefined, and `&&` stops before it.
      EXPECT_EQ(c.has(textures), k.textures_chip != nullptr && textures == k.textures_chip);
      EXPECT_EQ(c.has(romfs), k.romfs_chip != nullptr && romfs == k.romfs_chip);
    }
  }

  CategoryRig c;
  c.frame();
  EXPECT_FALSE(c.has("Apply & Reset Game"));
  EXPECT_FALSE(c.has("Move to Mod Library"));
  // The click on the next line draws the page again, so the card appears without a separate frame.
  // It is still there afterwards, because the click only queues ResetGame and leaves this flag as
  // it was.
  c.ui.mods_need_reset = true;
  c.rig.click("Apply & Reset Game");
  EXPECT_TRUE(c.has("RomFS or code mods changed \u2014 reset the game to apply."));
  EXPECT_EQ(c.actions, (UiActions{action::ResetGame{}}));
  struct Loose {
    bool textures, game;
    const char* text;
  };
  // An exheader alone counts as game content, and the text then names both folders, "romfs/ or
  // exefs/", since it describes the kind and not the file found.
  for (const Loose& l : {Loose{true, false, "textures/"}, Loose{false, true, "romfs/ or exefs/"},
                         Loose{true, true, "textures/ & romfs/ or exefs/"}}) {
    c.ui.mod_content.texture_packs = l.textures;
    c.ui.mod_content.exheader = l.game;
    c.frame();
    EXPECT_TRUE(c.has(
        fmt::format("Loose files detected in {} (still active at lowest priority).", l.text)));
  }
  // Drops the ResetGame queued above, so the comparison sees the move alone.
  c.actions.clear();
  c.rig.click("Move to Mod Library");
  EXPECT_EQ(c.actions, (UiActions{action::MoveLooseMods{}}));
}

TEST(ModsCategory, TheInstalledListShowsTheStoredValueAndEachCardsActions) {
  CategoryRig c;
  c.frame();
  EXPECT_TRUE(c.has(
      "No managed mods installed yet. Import a .zip or folder above, paste a GameBanana link, or "
      "browse GameBanana mods."));
  // The priority hint and the empty-list text exclude each other; each is checked once present and
  // once absent.
  EXPECT_FALSE(
      c.has("Top entry has highest priority when two mods replace the same file or texture."));
  EXPECT_FALSE(c.has("mod enabled"));

  // One mod on and one off, so both card fills and both directions of the switch are covered.
  c.ui.installed_mods = {listed("a", "A"), listed("b", "B", false)};
  c.frame();
  EXPECT_TRUE(
      c.has("Top entry has highest priority when two mods replace the same file or texture."));
  EXPECT_FALSE(c.has(
      "No managed mods installed yet. Import a .zip or folder above, paste a GameBanana link, or "
      "browse GameBanana mods."));
  // The enabled card on cream, the other on the darker fill.
  EXPECT_TRUE(c.rig.ui.bounds(IM_COL32(0xEA, 0xE0, 0xCF, 0xFF)).has_value());
  c.rig.click("mod enabled", 0);
  c.frame();
  // The action carries the wanted value, the opposite of the stored one, and not a request to
  // toggle.
  EXPECT_EQ(c.actions, (UiActions{action::SetModEnabled{"a", false}}));
  // Until the application saved it and refreshed the list, the box shows it on.
  EXPECT_TRUE(c.ui.installed_mods[0].enabled);
  c.actions.clear();
  c.rig.click("mod enabled", 1);
  // The second card is at index 1, so raising it asks for position 0.
  c.rig.click("^", 1);
  // X queues nothing; it only marks "a" as pending, which puts Confirm on that card. That is why
  // three actions follow from four clicks.
  c.rig.click("X", 0);
  c.rig.click("Confirm");
  EXPECT_EQ(c.actions, (UiActions{action::SetModEnabled{"b", true}, action::MoveMod{"b", 0},
                                  action::RemoveMod{"a"}}));
  // Confirm has also withdrawn the question, though the list still holds "a" here.
  EXPECT_FALSE(c.manager->pending_removal());
  // The link field keeps the manager's text between frames.
  c.manager->link_input() = "https://a/b";
  c.actions.clear();
  c.rig.click("Fetch & Install");
  EXPECT_EQ(c.actions, (UiActions{action::FetchModLink{"https://a/b"}}));
}

}  // namespace
}  // namespace velmor::qel_options::mods::category_test
