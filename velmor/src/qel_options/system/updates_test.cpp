// The UPDATES section over headless frames: each status's element and buttons, the greyed check
// while busy, the pre-release box's check, and the launcher's line.
#include "velmor/src/qel_options/system/updates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor/src/menus/look/palette.hpp"
#include "velmor/src/qel_options/system/page_text.hpp"
#include "velmor/src/updater/status.hpp"
#include "velmor/testing/qel_options/system/system_test_rig.hpp"

namespace velmor::qel_options {
namespace {

using system_testing::SystemRig;
using S = updater::UpdateStatus;
namespace action = app::action;

// Puts an update status on a SystemRig, draws frames and compares the logged texts, colours,
// buttons and queued actions with the values each test lists. The status goes in through
// state.update_view, the byte counts, version and launcher flag through view, and the two check
// boxes are read back from the settings. Offers share one fixed tag, which is why the expected
// texts can spell out v1.0.0.
updater::UpdateOffer offer(bool test_build, std::uint64_t size, std::string notes) {
  return {.tag = "v1.0.0", .notes = std::move(notes), .size = size, .test_build = test_build};
}

// Available and Installed come twice. test_build decides between the two opening words of an
// offer, and a restart button is expected only for an installed update whose relaunch target isn't
// empty. Sizes are bytes over 1'048'576, so 12'582'912 reads 12.0 MiB.
TEST(UpdatesSection, EachStatusShowsItsElementInItsColourAndItsButtons) {
  const std::filesystem::path target = "/opt/velmor/velmor";
  struct Case {
    S status;
    std::vector<std::string> shown;
    ImU32 colour;       // 0: not checked
    const char* extra;  // the primary button, if any
    bool busy;
  };
  const std::vector<Case> cases = {
      {S{}, {"Not checked yet."}, menus::look::MUTED, nullptr, false},
      {S{S::Checking{}}, {"Checking GitHub Releases..."}, menus::look::MUTED, nullptr, true},
      {S{S::UpToDate{"Up to date (v0.3.3)"}},
       {"Up to date (v0.3.3)"},
       SUCCESS_COLOUR,
       nullptr,
       false},
      {S{S::Available{offer(true, 12'582'912, "")}},
       {"Test build available: v1.0.0 (12.0 MiB)"},
       WARNING_COLOUR,
       "Download & Install",
       false},
      {S{S::Available{offer(false, 1'048'576, "Faster boots.")}},
       {"Release available: v1.0.0 (1.0 MiB)", "Faster boots."},
       WARNING_COLOUR,
       "Download & Install",
       false},
      {S{S::Installing{"v1.0.0"}}, {"Installing v1.0.0..."}, menus::look::INK, nullptr, true},
      {S{S::Installed{
           {.tag = "v1.0.0", .message = "Installed v1.0.0.", .relaunch_target = target}}},
       {"Installed v1.0.0."},
       SUCCESS_COLOUR,
       "Restart Now",
       false},
      {S{S::Installed{{.tag = "v1.0.0", .message = "Installed v1.0.0.", .relaunch_target = {}}}},
       {"Installed v1.0.0."},
       SUCCESS_COLOUR,
       nullptr,
       false},
      {S{S::Failed{"Release check failed (timeout)"}},
       {"Release check failed (timeout)"},
       ERROR_COLOUR,
       nullptr,
       false},
  };
  for (const Case& c : cases) {
    SystemRig rig;
    rig.state.update_view = c.status;
    rig.frame();
    for (const std::string& text : c.shown) EXPECT_NE(rig.find(text), nullptr) << text;
    EXPECT_FALSE(rig.ui.triangles(c.colour).empty()) << c.shown.front();
    EXPECT_NE(rig.find("v0.3.3"), nullptr);
    EXPECT_EQ(rig.item("Check for Updates").enabled, !c.busy) << c.shown.front();
    for (const char* button : {"Download & Install", "Restart Now"}) {
      // Both buttons are looked up in every case, so one that shows under the wrong status fails
      // just like a missing one.
      const bool expected = c.extra != nullptr && std::string(c.extra) == button;
      EXPECT_EQ(rig.find(button) != nullptr, expected) << c.shown.front() << " " << button;
    }
    rig.click("Check for Updates");
    // While busy the click must queue nothing; otherwise it queues exactly one action.
    EXPECT_EQ(rig.actions.size(), c.busy ? 0u : 1u) << c.shown.front();
    if (c.extra != nullptr) {
      // Drops the check's own action, which would otherwise make the count below 2.
      rig.actions.clear();
      rig.click(c.extra);
      ASSERT_EQ(rig.actions.size(), 1u);
      EXPECT_EQ(rig.actions.front(), std::string(c.extra) == "Restart Now"
                                         ? app::UiAction{action::RelaunchAfterUpdate{}}
                                         : app::UiAction{action::InstallUpdate{}});
    }
  }
}

// With no total the text names only the bytes so far and the bar stays at 0.000. 1 of 2 MiB gives
// 50% and 0.500. 3 of 2 MiB keeps its real figures in the text, while the percentage and the bar
// are held at 100% and 1.000.
TEST(UpdatesSection, TheDownloadBarWithAndWithoutATotal) {
  struct Case {
    std::uint64_t done, total;
    std::string text, bar;
  };
  for (const Case& c : {Case{0, 0, "Downloading v1.0.0 \u2014 0.0 MiB", "update bar 0.000"},
                        Case{1'048'576, 2'097'152, "Downloading v1.0.0 \u2014 1.0 / 2.0 MiB (50%)",
                             "update bar 0.500"},
                        Case{3'145'728, 2'097'152, "Downloading v1.0.0 \u2014 3.0 / 2.0 MiB (100%)",
                             "update bar 1.000"}}) {
    SystemRig rig;
    // The offer's own size is 0 here, so the expected figures can come only from the view's
    // update_done and update_total.
    rig.state.update_view = S{S::Downloading{offer(false, 0, "")}};
    rig.view.update_done = c.done;
    rig.view.update_total = c.total;
    rig.frame();
    EXPECT_NE(rig.find(c.text), nullptr) << c.text;
    EXPECT_NE(rig.find(c.bar), nullptr) << c.bar;
    EXPECT_FALSE(rig.item("Check for Updates").enabled);
  }
}

// The settings have to change whether busy or not; only the check that follows the pre-release box
// depends on it. The boxes start out opposite, pre-release off and startup on, so one click turns
// the first on and the second off.
TEST(UpdatesSection, ThePreReleaseBoxChecksOnlyWhileIdleAndTheStartupBoxNever) {
  for (const bool busy : {false, true}) {
    SystemRig rig;
    if (busy) rig.state.update_view = S{S::Downloading{offer(false, 0, "")}};
    rig.click("Include pre-release test builds");
    EXPECT_TRUE(rig.s.update_prereleases);
    EXPECT_EQ(rig.actions,
              busy ? app::seams::UiActions{} : app::seams::UiActions{action::CheckForUpdates{}});
    rig.actions.clear();
    rig.click("Check on startup");
    EXPECT_FALSE(rig.s.check_updates_on_startup);
    EXPECT_TRUE(rig.actions.empty());
  }
}

TEST(UpdatesSection, TheLauncherManagedSectionIsTheVersionLineAlone) {
  SystemRig rig;
  rig.view.launcher_managed = true;
  rig.view.version = "9.8.7";
  // An offer is pending as well, so that a missing "Download & Install" is owed to
  // launcher_managed and not to a status without that button. The version is set without its "v",
  // which the expected text adds.
  rig.state.update_view = S{S::Available{offer(false, 1, "")}};
  rig.frame();
  EXPECT_NE(rig.find("v9.8.7"), nullptr);
  EXPECT_NE(rig.find("\u2014 Portlight keeps this app up to date."), nullptr);
  for (const char* gone : {"Check for Updates", "Download & Install", "Check on startup",
                           "Include pre-release test builds"}) {
    EXPECT_EQ(rig.find(gone), nullptr) << gone;
  }
}

}  // namespace
}  // namespace velmor::qel_options
