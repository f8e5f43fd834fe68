// The STORAGE section over headless frames: the switch button or the locked notes, the switch
// panel's choices and its action, the migration's progress, the sizes, and the leftover card.
#include "velmor/src/qel_options/system/storage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "velmor/src/qel_options/system/page_text.hpp"
#include "velmor/testing/qel_options/system/system_test_rig.hpp"

namespace velmor::qel_options {
namespace {

using storage::StorageMode;
using system_testing::SystemRig;
namespace action = app::action;

// Checks the STORAGE section by setting a rig's state, drawing a frame or clicking an item by its
// text, and comparing the items found, the state and the queued actions. State and actions carry
// over from one click to the next within a test, so the order of steps matters and the action list
// is cleared where a later check must stand alone. These constants are the exact texts looked up,
// so a change of wording has to be made here too.
constexpr const char* TO_PORTABLE = "Switch to Portable / Local Mode...";
constexpr const char* TO_STANDARD = "Switch to Standard Mode...";
constexpr const char* COPY_BOX = "Copy existing saves, ROM, settings & cache to new folder";
constexpr const char* CLEAN_BOX = "Clean up old AppData / System folder after moving";

// The "Destination:" and "Old folder:" lines expected by the tests below are built from these two
// paths.
void standard(SystemRig& rig) {
  rig.state.storage.mode = StorageMode::Standard;
  rig.state.storage.data_dir = "/home/me/.local/share/velmor";
  rig.state.storage.portable_dir = "/opt/velmor/portable";
}

TEST(StorageSection, TheSwitchButtonOrTheNoteOfALockedMode) {
  struct Case {
    StorageMode mode;
    bool forced;
    const char* shown;  // the switch button or the note
  };
  // A forced mode expects its note and no switch button; an unforced one expects the button that
  // leads to the other mode.
  for (const Case& c : {Case{StorageMode::Custom, true, "Set via --data for this launch."},
                        Case{StorageMode::Portable, true, "Forced via --portable for this launch."},
                        Case{StorageMode::Portable, false, TO_STANDARD},
                        Case{StorageMode::Standard, false, TO_PORTABLE}}) {
    SystemRig rig;
    rig.state.storage.mode = c.mode;
    rig.state.storage.forced = c.forced;
    rig.frame();
    EXPECT_NE(rig.find(c.shown), nullptr) << c.shown;
    const bool button = !c.forced;
    // Looks for both buttons, so a forced case fails whichever of them appears.
    EXPECT_EQ(rig.find(TO_PORTABLE) != nullptr || rig.find(TO_STANDARD) != nullptr, button)
        << c.shown;
    EXPECT_NE(rig.find(storage::label(c.mode).data()), nullptr);
  }
  // The Portable badge is green; the others neutral.
  SystemRig portable;
  // The badge is recognised by its fill colour alone, so a change of that green must be repeated
  // in both checks.
  portable.state.storage.mode = StorageMode::Portable;
  portable.frame();
  EXPECT_TRUE(portable.ui.bounds(IM_COL32(0xE4, 0xF3, 0xE8, 0xFF)).has_value());
  SystemRig plain;
  plain.frame();
  EXPECT_FALSE(plain.ui.bounds(IM_COL32(0xE4, 0xF3, 0xE8, 0xFF)).has_value());
  // Without a data folder.
  EXPECT_NE(plain.find("Not configured"), nullptr);
  // The button is expected to queue its action even though no data folder is set.
  plain.click("Open Folder");
  EXPECT_EQ(plain.actions, (app::seams::UiActions{action::OpenDataFolder{}}));
}

TEST(StorageSection, OpeningThePanelResetsItsChoicesAndMeasuresEachTime) {
  SystemRig rig;
  standard(rig);
  // A leftover error, there to check that opening the panel clears it.
  rig.state.storage_status = app::UiStatus{.is_error = true, .text = "Old failure."};
  // Round 0 closes the panel with the clean-up box still ticked, so finding it unticked in round 1
  // shows that the reset belongs to opening and not to closing.
  for (int round = 0; round < 2; ++round) {
    rig.click(TO_PORTABLE);
    EXPECT_TRUE(rig.state.storage.switch_open);
    EXPECT_TRUE(rig.state.storage.copy_data);
    EXPECT_FALSE(rig.state.storage.clean_up_old);
    EXPECT_FALSE(rig.state.storage_status.has_value());
    EXPECT_NE(rig.find("Destination: /opt/velmor/portable"), nullptr);
    EXPECT_NE(rig.find("Switch & Move"), nullptr);
    if (round == 0) {
      rig.click(CLEAN_BOX);
      EXPECT_TRUE(rig.state.storage.clean_up_old);
      // Set by hand while the panel is open and checked only after the loop, once the panel has
      // been closed and opened again.
      rig.state.storage.confirm_leftover = true;
      rig.click(TO_PORTABLE);  // closes: nothing more
      EXPECT_FALSE(rig.state.storage.switch_open);
      EXPECT_TRUE(rig.state.storage.clean_up_old);
      EXPECT_EQ(rig.find("Switch & Move"), nullptr);
    }
  }
  // Two openings and one closing: exactly two measurements, so closing must queue none.
  EXPECT_EQ(rig.actions,
            (app::seams::UiActions{action::MeasureStorage{}, action::MeasureStorage{}}));
  EXPECT_FALSE(rig.state.storage.confirm_leftover);

  rig.actions.clear();
  rig.click(CLEAN_BOX);
  rig.click("Switch & Move");
  // Copying is on from the panel's opening and the clean-up was ticked just now, hence both flags
  // are true.
  EXPECT_EQ(rig.actions,
            (app::seams::UiActions{action::SwitchStorage{.copy_files = true, .remove_old = true}}));
  // The panel is expected to stay open after the request, and the clicks that follow depend on
  // that.
  EXPECT_TRUE(rig.state.storage.switch_open);
  // Copy off: the clean-up box is greyed and unticked, and nothing is removed.
  rig.actions.clear();
  rig.click(COPY_BOX);
  EXPECT_FALSE(rig.state.storage.copy_data);
  EXPECT_FALSE(rig.item(CLEAN_BOX).enabled);
  // With copying off the confirm button is looked up under another text, "Switch Mode" in place of
  // "Switch & Move".
  rig.click("Switch Mode");
  EXPECT_EQ(
      rig.actions,
      (app::seams::UiActions{action::SwitchStorage{.copy_files = false, .remove_old = false}}));
  rig.actions.clear();
  rig.click("Cancel");
  EXPECT_FALSE(rig.state.storage.switch_open);
  EXPECT_TRUE(rig.actions.empty());
}

TEST(StorageSection, TheOldFoldersSizeAndPath) {
  struct Case {
    bool sizing;
    std::optional<storage::LeftoverMeasure> measured;
    bool data_dir;
    std::string line;
  };
  // A running scan shows as calculating, a finished one as its size (1536 / 1024 = 1.5 KB), and no
  // result as empty. The last case removes the data folder, which turns the path into "Unknown".
  for (const Case& c :
       {Case{true, std::nullopt, true,
             "Old folder: /home/me/.local/share/velmor (calculating size...)"},
        Case{false, storage::LeftoverMeasure{.found = true, .bytes = 1536}, true,
             "Old folder: /home/me/.local/share/velmor (~1.5 KB)"},
        Case{false, std::nullopt, true, "Old folder: /home/me/.local/share/velmor (empty)"},
        Case{false, std::nullopt, false, "Old folder: Unknown (empty)"}}) {
    SystemRig rig;
    standard(rig);
    if (!c.data_dir) rig.state.storage.data_dir.reset();
    rig.state.storage.switch_open = true;
    rig.state.size_scan_running = c.sizing;
    rig.state.size_scan_result = c.measured;
    rig.frame();
    EXPECT_NE(rig.find(c.line), nullptr) << c.line;
  }
  // Portable: the backup note without the clean-up.
  SystemRig portable;
  portable.state.storage.mode = StorageMode::Portable;
  portable.state.storage.switch_open = true;
  portable.frame();
  EXPECT_NE(portable.find("Old portable/ folder will be preserved as portable_backup/ so Standard "
                          "mode stays active."),
            nullptr);
  EXPECT_EQ(portable.find("Destination: "), nullptr);
}

TEST(StorageSection, AMigrationShowsOnlyItsProgressAndGreysTheSwitch) {
  struct Case {
    std::uint64_t done, total;
    const char* bar;
  };
  // A total of 0 gives no ratio and expects the empty bar; 512 of 1024 is 50%; 4096 of 1024 would
  // be 400% and is expected to stop at 100%.
  for (const Case& c :
       {Case{0, 0, "migration bar empty"}, Case{512, 1024, "50%"}, Case{4096, 1024, "100%"}}) {
    SystemRig rig;
    standard(rig);
    int redraws = 0;
    rig.view.request_redraw = [&] { ++redraws; };
    // Opened on purpose: the missing "Switch & Move" below must then come from the migration and
    // not from a closed panel.
    rig.state.storage.switch_open = true;
    rig.state.migration_running = true;
    rig.state.migration_progress =
        storage::MigrationStatus{.text = "Copying files...", .done = c.done, .total = c.total};
    // Clicks the greyed button to check that nothing is queued.
    rig.click(TO_PORTABLE);
    EXPECT_TRUE(rig.actions.empty());
    EXPECT_FALSE(rig.item(TO_PORTABLE).enabled);
    EXPECT_NE(rig.find("Copying files..."), nullptr);
    EXPECT_NE(rig.find(c.bar), nullptr) << c.bar;
    EXPECT_EQ(rig.find("Switch & Move"), nullptr);
    // A lower bound, so the test asks for repeated redraw requests during a migration without
    // fixing their exact number.
    EXPECT_GE(redraws, 5);
  }
  SystemRig cleaning;
  standard(cleaning);
  // A clean-up alone, with no migration running, must grey the switch as well.
  cleaning.state.cleanup_running = true;
  cleaning.frame();
  EXPECT_FALSE(cleaning.item(TO_PORTABLE).enabled);
}

TEST(StorageSection, TheLeftoverCardAsksBeforeItDeletes) {
  SystemRig rig;
  rig.state.storage.mode = StorageMode::Portable;
  rig.state.storage.appdata_dir = "/home/me/.local/share/velmor";
  // 1536 bytes are the "~1.5 KB" in the offer and in the question that follows it.
  rig.state.leftover_result = storage::LeftoverMeasure{.found = true, .bytes = 1536};
  rig.state.storage_status = app::UiStatus{.is_error = false, .text = "Switched."};
  const std::string offer = "Clean up leftover AppData folder (~1.5 KB)";
  rig.frame();
  EXPECT_FALSE(rig.ui.triangles(SUCCESS_COLOUR).empty());
  // The first click may only ask: it sets the confirmation and clears the old status, while the
  // action list stays empty until "Confirm Delete".
  rig.click(offer);
  EXPECT_TRUE(rig.state.storage.confirm_leftover);
  EXPECT_FALSE(rig.state.storage_status.has_value());
  rig.frame();
  EXPECT_NE(rig.find("Delete leftover AppData / System folder (~1.5 KB)?"), nullptr);
  rig.click("Cancel");
  EXPECT_FALSE(rig.state.storage.confirm_leftover);
  EXPECT_TRUE(rig.actions.empty());
  // Cancelling must bring the offer back, or this second click would have nothing to hit.
  rig.click(offer);
  rig.click("Confirm Delete");
  EXPECT_FALSE(rig.state.storage.confirm_leftover);
  // The list was not cleared since the start, so this also shows that the offer and "Cancel"
  // queued nothing.
  EXPECT_EQ(rig.actions, (app::seams::UiActions{action::CleanLeftovers{}}));
  rig.state.cleanup_running = true;
  rig.frame();
  EXPECT_NE(rig.find("Cleaning up leftover AppData / System folder..."), nullptr);
  EXPECT_EQ(rig.find(offer), nullptr);
  // Not offered outside Portable mode, nor once the offer was withdrawn.
  rig.state.cleanup_running = false;
  // The measured leftover is still in the state and the clean-up flag is off again, so only the
  // withdrawn offer can account for the missing button.
  rig.state.leftover_offer = false;
  rig.frame();
  EXPECT_EQ(rig.find(offer), nullptr);
}

}  // namespace
}  // namespace velmor::qel_options
