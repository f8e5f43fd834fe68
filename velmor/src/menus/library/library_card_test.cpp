// Library cards over headless frames: a problem in place of tags and buttons, the tags' texts,
// the buttons from the right as the job stands, their actions, the icon texture kept, and the
// fill behind a picture.
#include "velmor/src/menus/library/library_card.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <string>
#include <string_view>
#include <vector>

#include "testing/ui/ui_harness.hpp"
#include "velmor/src/app/ui_action.hpp"

namespace velmor::menus::library {
namespace {

namespace action = app::action;
using velmor::testing::UiHarness;

// Checks the library cards by drawing them in a headless window and reading back the items,
// triangles, textures and actions of each frame. CardFrames holds what the cards need from one
// frame to the next: a test fills its entries and jobs, calls frame or click, and then asks for
// items by label. FakeJob stands in for a recompile with a fixed status and uses the title as its
// id. jobs holds plain pointers, so a test declares its jobs before the frames that use them.
class FakeJob final : public app::seams::RecompileJob {
 public:
  FakeJob(std::uint64_t title, recompile::RecompileStatus status)
      : title_(title), status_(std::move(status)) {}
  [[nodiscard]] std::uint64_t id() const override { return title_; }
  void cancel() override {}
  [[nodiscard]] bool finished() const override { return recompile::is_finished(status_); }
  [[nodiscard]] app::seams::RecompileOutcome outcome() const override { return {}; }
  [[nodiscard]] recompile::RecompileStatus status() const override { return status_; }
  [[nodiscard]] std::chrono::steady_clock::duration elapsed() const override {
    return std::chrono::seconds(65);
  }

 private:
  std::uint64_t title_;
  recompile::RecompileStatus status_;
};

// Sets only the path, title id, title and publisher; /games/a.3ds gives the title "Game a".
app::seams::LibraryEntry library_game(std::string path, std::uint64_t title_id) {
  app::seams::LibraryEntry entry;
  entry.path = std::move(path);
  entry.title_id = title_id;
  entry.title = "Game " + entry.path.stem().string();
  entry.publisher = "Publisher";
  return entry;
}

struct CardFrames {
  UiHarness ui{ImVec2(1280, 720), false};
  std::vector<app::seams::LibraryEntry> entries;
  std::vector<const app::seams::RecompileJob*> jobs;  // per entry
  bool background = false;
  LibraryIcons icons;
  kit::TextureStore textures;
  app::seams::UiActions actions;
  std::size_t loaded = 0;
  std::vector<std::uint64_t> frees;
  double t = 0;

  void frame() {
    // Time moves on by 0.02 with each frame, and the actions are emptied first, so they hold only
    // this frame's.
    ui.now = t += 0.02;
    actions.clear();
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1280, 720));
      ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // jobs may be shorter than entries; an entry past its end has no job.
        const LibraryCard card{.entry = entries[i],
                               .index = i,
                               .job = i < jobs.size() ? jobs[i] : nullptr,
                               .background = background};
        show_library_entry(card, icons, textures, actions);
      }
      ImGui::End();
    });
    std::vector<velmor::present::OverlayTextureUpdate> updates;
    // Taken after the frame, so loaded counts up over all frames the textures the cards asked for.
    textures.take(updates, frees);
    loaded += updates.size();
  }
  // The items under the label, in the order drawn.
  [[nodiscard]] std::vector<kit::LoggedItem> all(std::string_view label) const {
    // An exact match of the label, so "Recompile" does not find "Recompile again"; with one card
    // after another, the n-th hit is the n-th card that shows the item.
    std::vector<kit::LoggedItem> found;
    for (const kit::LoggedItem& item : ui.items()) {
      if (item.label == label) found.push_back(item);
    }
    return found;
  }
  [[nodiscard]] bool shows(std::string_view label) const { return ui.item(label) != nullptr; }
  // The n-th item under the label: over, down, up; the release frame's actions.
  app::seams::UiActions click(std::string_view label, std::size_t n = 0) {
    // A first frame lays the items out, so the rectangle is that of the current entries and jobs.
    frame();
    const auto found = all(label);
    EXPECT_GT(found.size(), n) << label;
    // EXPECT_GT only records the failure; this return keeps found[n] in range.
    if (found.size() <= n) return {};
    const auto& r = found[n].rect;
    // Hover, press and release each get a frame of their own; ImGui's button reports the click on
    // release, at the same item it was pressed on.
    ui.mouse = ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    frame();
    ui.mouse_down = true;
    frame();
    ui.mouse_down = false;
    frame();
    // Copied before the last frame, which empties actions; that frame moves the mouse away so that
    // no hover is left for the next click.
    app::seams::UiActions clicked = actions;
    ui.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
    return clicked;
  }
  // The labels' left edges run right to left.
  void expect_from_the_right(const std::vector<std::string>& labels) const {
    float right = FLT_MAX;
    for (const std::string& label : labels) {
      const kit::LoggedItem* item = ui.item(label);
      ASSERT_NE(item, nullptr) << label;
      EXPECT_LT(item->rect[0], right) << label;
      right = item->rect[0];
    }
  }
};

TEST(LibraryCard, AProblemShowsInPlaceOfTheTagsAndButtons) {
  CardFrames f;
  auto entry = library_game("/games/bad.3ds", 0);
  entry.problem = "This dump is encrypted.";
  // Set to show that the problem hides even the tag and button text of an installed game.
  entry.installed = true;
  f.entries = {entry};
  f.frame();
  EXPECT_TRUE(f.shows("title"));
  EXPECT_TRUE(f.shows("publisher"));
  EXPECT_TRUE(f.shows("This dump is encrypted."));
  for (const char* gone :
       {"0000000000000000", "rurodiriro", "\u25B6 Play", "Recompile again", "Mods"}) {
    EXPECT_FALSE(f.shows(gone)) << gone;
  }
  EXPECT_FALSE(f.ui.triangles(IM_COL32(0xE6, 0xA0, 0x50, 0xFF)).empty());
  // The icon's place is kept.
  const auto& title = f.ui.item("title")->rect;
  const auto& card = f.ui.item("card 0")->rect;
  // The card's margin of 6 and the icon's side of 48, even though the entry has no icon.
  EXPECT_GE(title[0] - card[0], 6 + 48);
}

TEST(LibraryCard, TheTagsTellTitleIdUpdateAndTheRest) {
  // 0xFFFF fills every bit field: 6 bits give 63, 6 more give 63 and the last 4 give 15.
  for (const auto& [version, text] : std::vector<std::pair<std::uint16_t, std::string>>{
           {1040, "update 1.1.0"}, {0, "update 0.0.0"}, {0xFFFF, "update 63.63.15"}}) {
    EXPECT_EQ(update_tag(version), text);
  }
  CardFrames f;
  auto plain = library_game("/games/a.cci", 0x12AB);
  plain.publisher.clear();
  auto rich = library_game("/games/b.3ds", 0x0004000000055D00);
  rich.installed = true;
  rich.mods = true;
  rich.update = app::seams::AddOnFile{.path = "/games/u.cia", .title_id = 1, .version = 1040};
  // An empty add-on is enough, since the card asks only whether the list has any.
  rich.dlc = {app::seams::AddOnFile{}};
  f.entries = {plain, rich};
  f.frame();
  EXPECT_EQ(f.all("publisher").size(), 1U);  // left out when empty
  EXPECT_TRUE(f.shows("00000000000012AB"));
  EXPECT_TRUE(f.shows("0004000000055D00"));
  EXPECT_EQ(f.all("rurodiriro").size(), 1U);
  EXPECT_EQ(f.all("mods").size(), 1U);
  EXPECT_TRUE(f.shows("update 1.1.0"));
  EXPECT_TRUE(f.shows("DLC"));
  EXPECT_EQ(f.all("Recompile").size(), 1U);
  EXPECT_EQ(f.all("Recompile again").size(), 1U);
  // Tags left to right.
  EXPECT_LT(f.ui.item("rurodiriro")->rect[0], f.ui.item("mods")->rect[0]);
  EXPECT_LT(f.ui.item("mods")->rect[0], f.ui.item("update 1.1.0")->rect[0]);
  EXPECT_LT(f.ui.item("update 1.1.0")->rect[0], f.ui.item("DLC")->rect[0]);
}

TEST(LibraryCard, TheButtonsFromTheRightFollowTheJob) {
  // The three kinds of status the buttons tell apart: running, failed, and finished without a
  // failure.
  const FakeJob running(0x10, recompile::Compiling{.done = 3, .total = 8});
  const FakeJob failed(0x10, recompile::Failed{.text = "no compiler"});
  const FakeJob done(0x10, recompile::Done{});
  {
    CardFrames f;
    f.entries = {library_game("/games/a.3ds", 0x10)};
    f.jobs = {&running};
    f.frame();
    f.expect_from_the_right({"\u25B6 Play", "Cancel", "progress", "Mods"});
    EXPECT_FALSE(f.shows("Recompile"));
  }
  {
    CardFrames f;
    f.entries = {library_game("/games/a.3ds", 0x10)};
    f.jobs = {&failed};
    f.frame();
    f.expect_from_the_right({"\u25B6 Play", "Recompile", "failed, no compiler", "Mods"});
    EXPECT_FALSE(f.shows("Cancel"));
    EXPECT_FALSE(f.ui.triangles(IM_COL32(0xFF, 0x80, 0x80, 0xFF)).empty());
  }
  {
    CardFrames f;
    f.entries = {library_game("/games/a.3ds", 0x10)};
    f.entries[0].installed = true;
    f.jobs = {&done};
    f.frame();
    // A finished job leaves nothing of its own on the card; the label comes from installed alone.
    f.expect_from_the_right({"\u25B6 Play", "Recompile again", "Mods"});
    EXPECT_FALSE(f.shows("Cancel"));
    EXPECT_FALSE(f.shows("progress"));
  }
}

TEST(LibraryCard, ClicksGiveTheirActionsAndTwoDumpsOfATitleShareItsJob) {
  const FakeJob running(0x0004000000055D00, recompile::Downloading{.fraction = 0.5F});
  CardFrames f;
  f.entries = {library_game("/games/other.3ds", 0x77),
               library_game("/games/a.3ds", 0x0004000000055D00),
               library_game("/games/a copy.cci", 0x0004000000055D00)};
  f.jobs = {nullptr, &running, &running};
  EXPECT_EQ(f.click("\u25B6 Play", 1), app::seams::UiActions{action::BootPath{"/games/a.3ds"}});
  // Only the first card shows Recompile, the other two have a running job, so hit 0 is entry 0.
  EXPECT_EQ(f.click("Recompile", 0), app::seams::UiActions{action::Recompile{0}});
  EXPECT_EQ(f.click("Mods", 2),
            app::seams::UiActions{action::OpenModsFolderFor{0x0004000000055D00}});
  EXPECT_EQ(f.all("progress").size(), 2U);
  // Either card's Cancel names the shared job: its id is the title.
  EXPECT_EQ(f.click("Cancel", 1),
            app::seams::UiActions{action::CancelRecompile{0x0004000000055D00}});
}

TEST(LibraryCard, TheIconTextureIsMadeOnceAndMadeAgainAfterTheMapEmpties) {
  CardFrames f;
  auto entry = library_game("/games/a.3ds", 1);
  entry.icon = std::vector<std::uint8_t>(48 * 48 * 4, 0x80);
  f.entries = {entry, library_game("/games/b.3ds", 2)};
  // Three frames but one upload, as the later frames find the texture in the map; the game without
  // an icon adds no entry.
  for (int i = 0; i < 3; ++i) f.frame();
  EXPECT_EQ(f.loaded, 1U);
  ASSERT_EQ(f.icons.size(), 1U);
  const std::uint64_t key = f.icons.begin()->second.key();
  const auto& icon = f.ui.item("icon")->rect;
  EXPECT_FLOAT_EQ(icon[2] - icon[0], 48);
  EXPECT_FLOAT_EQ(icon[3] - icon[1], 48);
  f.icons.clear();
  f.frame();
  EXPECT_EQ(f.loaded, 2U);
  EXPECT_EQ(f.frees, std::vector<std::uint64_t>{key});
}

TEST(LibraryCard, TheFillIsThePanelsAtEightyFivePercentOnlyBehindAPicture) {
  CardFrames f;
  f.entries = {library_game("/games/a.3ds", 1)};
  f.frame();
  // The style is read outside a frame, so the harness's context is made current by hand.
  ImGui::SetCurrentContext(f.ui.context());
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  // Rounds to a byte before scaling, as the card scales the panel colour's bytes; one step on the
  // float could differ by one.
  const auto scaled = [](float c) {
    return static_cast<ImU32>(std::floor(std::round(c * 255.0F) * 0.85F + 0.5F));
  };
  const ImU32 fill = IM_COL32(scaled(bg.x), scaled(bg.y), scaled(bg.z), scaled(bg.w));
  EXPECT_TRUE(f.ui.triangles(fill).empty());
  f.background = true;
  f.frame();
  const auto box = f.ui.bounds(fill);
  ASSERT_TRUE(box.has_value());
  const auto& card = f.ui.item("card 0")->rect;
  EXPECT_FLOAT_EQ((*box)[0], card[0]);
  EXPECT_FLOAT_EQ((*box)[2], card[2]);
}

}  // namespace
}  // namespace velmor::menus::library
