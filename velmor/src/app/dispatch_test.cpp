// The dispatcher over an application with a scratch data folder and recording neighbours:
// every variant with its preconditions met or not, compared field by field with the record
// before, so that a handler changes what it must and nothing else.
#include "velmor/src/app/dispatch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "velmor-core/src/cheats/cheat_list.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"
#include "velmor/testing/app/dispatch_testing.hpp"
#include "velmor/testing/app/gyro_shell_testing.hpp"
#include "velmor/testing/gyro/fake_hid_bus_test_support.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::app::dispatch_test {
namespace {

namespace fs = std::filesystem;
using namespace dispatch_testing;
using storage::StorageMode;
using testing::PORT_TITLE;

// Runs menu actions against an application built by Rig and checks what changed. The functions
// below return tables of rows; a row names a case, holds an action and may add a step that
// prepares the rig and one that edits a Snapshot into the expected record. That record starts as
// the state after the preparation, so a row without the last step demands that nothing changes.
// run_rows carries the tables out, and a separate test checks that together they reach the whole
// variant. The last tests work on a rig directly, where a table row would not do.
const std::string PORT_MODS = "data/mods/00040000000F7E00";

// Gives the part of the "tree" field that a game's mods folder adds, parents before children. For
// data/mods/X it lists data, data/mods, data/mods/X and the romfs and textures folders under X.
std::string mods_folders(const std::string& root) {
  return fmt::format("data data/mods {0} {0}/romfs {0}/textures", root);
}

// Covers booting, recompiling and the file pickers. The rows come in pairs where a precondition
// matters, once met and once not.
std::vector<Row> boot_recompile_and_picker_rows() {
  // Builds the expectation for a picker row: a dialog is pending and has this purpose. The number
  // is the purpose's value in its enum, so reordering that enum fails these rows.
  const auto picker = [](int purpose) {
    // The number is captured by value because this inner function runs long after the outer one
    // has returned.
    return [purpose](Snapshot& s, const Snapshot&, Rig&) {
      s["dialog"] = fmt::format("yes {}", purpose);
    };
  };
  return {
      {"BootPath: the boot's error becomes the notice", action::BootPath{"missing.3ds"},
       [](Rig& rig) { rig.app.port_mode = false; },
       [](Snapshot& s, const Snapshot& after, Rig&) {
         // The wording of the boot error is left open; it just has to name the path. Copying it
         // into the expected record then lets the comparison of the other fields go on.
         EXPECT_NE(after.at("notice").find("missing.3ds"), std::string::npos) << after.at("notice");
         s["notice"] = after.at("notice");
       }},
      {"Recompile: no download", action::Recompile{3}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["calls"] = "recompile 3 false"; }},
      {"RecompileWithDownload", action::RecompileWithDownload{3}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["calls"] = "recompile 3 true"; }},
      {"OpenModsFolderFor: made and shown", action::OpenModsFolderFor{OTHER_TITLE}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         // The title's id appears as 16 hexadecimal digits in the folder's name.
         const std::string root = "data/mods/0004000000055D00";
         s["tree"] = "bin " + mods_folders(root);
         // The opener gets the full path under the scratch folder, while the tree lists paths
         // relative to it.
         s["spawned"] = "xdg-open " + (rig.dir / root).string();
       }},
      {"OpenModsFolderFor without a data folder", action::OpenModsFolderFor{OTHER_TITLE},
       [](Rig& rig) { rig.without_data_folder(); }},
      {"CancelRecompile: no job has the id", action::CancelRecompile{9},
       [](Rig& rig) {
         // Neither job has id 9, and the row has no expectation, so both cancel flags must stay
         // clear.
         rig.add_job(7);
         rig.add_job(8);
       }},
      {"CancelRecompile: both jobs of the id", action::CancelRecompile{7},
       [](Rig& rig) {
         // The two jobs of id 7 stand on both sides of job 8. A loop that stopped at the first
         // match would leave the third one running and fail the row.
         rig.add_job(7);
         rig.add_job(8);
         rig.add_job(7);
       },
       [](Snapshot& s, const Snapshot&, Rig&) { s["jobs"] = "7:yes 8:no 7:yes"; }},
      {"ChooseGamesFolder", action::ChooseGamesFolder{}, [](Rig&) {}, picker(7)},
      {"ChooseLibraryPicture", action::ChooseLibraryPicture{}, [](Rig&) {}, picker(9)},
      {"ChooseCameraPicture", action::ChooseCameraPicture{}, [](Rig&) {}, picker(8)},
      {"ChooseRom", action::ChooseRom{}, [](Rig&) {}, picker(5)},
      {"ChangeRom", action::ChangeRom{}, [](Rig&) {}, picker(6)},
      {"ChooseSaveFiles", action::ChooseSaveFiles{}, [](Rig&) {}, picker(0)},
      {"ChooseSaveFolder", action::ChooseSaveFolder{}, [](Rig&) {}, picker(1)},
      {"ChooseExportFolder", action::ChooseExportFolder{}, [](Rig&) {}, picker(2)},
      {"ChooseExportFolder without a data folder: a status, no picker",
       action::ChooseExportFolder{}, [](Rig& rig) { rig.without_data_folder(); },
       [](Snapshot& s, const Snapshot&, Rig&) {
         // The message is spelt out here instead of taken from NO_DATA_FOLDER, so a change to the
         // constant shows up as a failure. The dialog field is not touched, which also proves that
         // no picker opened.
         s["saves_status"] = "error \"No data directory configured.\"";
       }},
      {"ChooseModArchive", action::ChooseModArchive{}, [](Rig&) {}, picker(3)},
      {"ChooseModFolder", action::ChooseModFolder{}, [](Rig&) {}, picker(4)},
      {"a picker while another is pending: nothing", action::ChooseRom{},
       [](Rig& rig) { rig.app.open_file_picker(FileDialogPurpose::GamesFolder); }},
  };
}

// Covers the actions around a running game, with rows for a missing session that expect no change
// at all.
std::vector<Row> session_rows() {
  return {
      {"SaveState without a session", action::SaveState{}},
      {"SaveState: the slot file, or the snapshot's error", action::SaveState{},
       [](Rig& rig) { rig.session(); },
       [](Snapshot& s, const Snapshot& after, Rig&) {
         // The system may refuse to be snapshotted in the rig's state, and both results are
         // accepted. After a refusal the notice is the one change allowed: the early return leaves
         // the toast and the tree as they were before.
         if (after.at("notice") != "none") {
           // rfind with position 0 looks at the start alone, so this asks whether the text begins
           // with the prefix and leaves the reason after it open.
           EXPECT_EQ(after.at("notice").rfind("\"The state could not be saved, ", 0), 0U);
           s["notice"] = after.at("notice");
           return;
         }
         s["toast"] = "\"Saved to slot 1\"";
         // The time is copied from the result and just has to be present; the calibration row
         // further down compares it exactly.
         s["toast_at"] = after.at("toast_at");
         EXPECT_NE(after.at("toast_at"), "none");
         // The slot's file lies in a folder named after the running title, and both folders above
         // it are made on the way.
         s["tree"] =
             "bin data data/states data/states/00040000000F7E00 "
             "data/states/00040000000F7E00/1.state";
       }},
      {"LoadState without a session", action::LoadState{}},
      {"LoadState of an empty slot", action::LoadState{}, [](Rig& rig) { rig.session(); },
       [](Snapshot& s, const Snapshot&, Rig&) { s["notice"] = "\"Slot 1 has no state saved.\""; }},
      {"Resume", action::Resume{},
       [](Rig& rig) {
         // Pause, buttons and the fire flag are all set beforehand, so that the handler has
         // something to undo. With an idle rig this row would pass even if it did nothing.
         rig.app.ui.paused = true;
         rig.app.held_input.held_buttons = 0x30;
         rig.app.held_input.fire = true;
       },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["paused"] = "no";
         s["held"] = "0 false";
       }},
      {"ResetGame without a session", action::ResetGame{}},
      {"ResetGame: the dump checked again for the setup", action::ResetGame{},
       [](Rig& rig) {
         rig.session();
         // The session's path points at a file that does not exist, so the check of the dump fails
         // and the setup ends in its problem state, not in a new boot.
         rig.app.session->path = rig.dir / "gone.3ds";
         rig.app.ui.options_open = true;
         rig.app.ui.paused = true;
       },
       [](Snapshot& s, const Snapshot&, Rig&) {
         // The menu and the pause go away together with the session, although the dump turned out
         // to be missing.
         s["session"] = "none";
         s["options_open"] = "no";
         s["paused"] = "no";
         s["setup"] = "2";  // the dump's problem
       }},
      {"LeaveGame", action::LeaveGame{},
       [](Rig& rig) {
         rig.session();
         // The setup starts as done, so that its return to the earlier state 1 is visible in the
         // record.
         rig.app.setup = SetupState::Done{};
       },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["session"] = "none";
         s["setup"] = "1";
       }},
      {"RebuildCache without a session or a dump: the setup asks for one", action::RebuildCache{},
       [](Rig&) {}, [](Snapshot& s, const Snapshot&, Rig&) { s["setup"] = "2"; }},
      {"ToggleFullscreen: the choice saved", action::ToggleFullscreen{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         // The expected settings start as a copy of the current ones with two fields set again.
         // The comparison holds just if the action had already set the borderless mode and the
         // fullscreen flag.
         settings::Settings expected = rig.app.settings;
         expected.window_mode = settings::WindowMode::Borderless;
         expected.fullscreen = true;
         EXPECT_EQ(rig.app.settings, expected);
         // The record keeps the settings as file text, so the expected value goes through the same
         // conversion.
         s["settings"] = *expected.to_file_text();
         s["tree"] = "bin data data/settings.toml";
       }},
      {"ApplySettings: saved in the data folder it makes, with the log", action::ApplySettings{},
       [](Rig& rig) { rig.app.held_input.held_buttons = 1; },
       [](Snapshot& s, const Snapshot&, Rig&) {
         // Applying also creates the log next to the settings file, in a data folder that did not
         // exist before.
         s["tree"] = "bin data data/settings.toml data/velmor.log";
         // The button held in the preparation is released, as it is on a resume.
         s["held"] = "0 false";
       }},
      {"KeyboardAnswer without a session", action::KeyboardAnswer{"Fox", 1}},
      {"KeyboardAnswer: the pending request answered", action::KeyboardAnswer{"Fox", 1},
       [](Rig& rig) {
         core::services::Keyboard& keyboard = rig.session().service_states.keyboard;
         // The request offers two buttons, so the index 1 in the action names its second and last
         // one, OK.
         keyboard.request = core::services::Request{.buttons = {"Cancel", "OK"}};
         keyboard.configuration.assign(core::services::KEYBOARD_CONFIGURATION_SIZE, 0);
       },
       [](Snapshot& s, const Snapshot&, Rig&) { s["keyboard"] = "no"; }},
      {"Quit", action::Quit{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["exit"] = "yes"; }},
      {"CalibrateGyro without a reader: the toast all the same", action::CalibrateGyro{},
       [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["toast"] = "\"Gyro calibrated \u2014 hold controller steady for a moment.\"";
         // The rig's clock stands where the test put it, so the toast's time can be compared to
         // the exact count.
         s["toast_at"] = fmt::format("{}", rig.t.now->time_since_epoch().count());
       }},
      {"CopyReport without a session", action::CopyReport{}, [](Rig& rig) { rig.menus(); }},
      {"CopyReport without the menus' GUI", action::CopyReport{}, [](Rig& rig) { rig.session(); }},
      {"CopyReport", action::CopyReport{},
       [](Rig& rig) {
         // Both the session and the menus are needed; the two rows above leave out one each and
         // expect no copy.
         rig.session();
         rig.app.session->name = "Skyward Test";
         rig.menus();
       },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["clipboard"] = "1";
         s["notice"] =
             "\"The game's details and the end of the log are copied. Paste them in your report "
             "and fill in what happens.\"";
         // at throws if nothing was copied, where an index would read past the end.
         const std::string& copied = rig.menu_calls->clipboard.at(0);
         // Just the first two lines are fixed, the name and the title's id. What follows depends
         // on the machine and the log.
         EXPECT_EQ(copied.rfind("Name: Skyward Test\nSerial: 00040000000F7E00\n", 0), 0U) << copied;
       }},
  };
}

// Covers the cheat list of the running session and the file it is saved in.
std::vector<Row> cheat_rows() {
  // Puts one cheat named Old into the session. It starts switched off, as the row that adds a
  // second one shows with "Old:no".
  const auto with_cheat = [](Rig& rig) {
    rig.session().cheats.cheats.push_back(
        core::cheats::Cheat::create("Old", {"00000000 00000000"}, {}));
  };
  const std::string cheats_folder = "bin data data/cheats";
  return {
      {"SetCheatEnabled without a session", action::SetCheatEnabled{0, true}},
      {"SetCheatEnabled: on and saved", action::SetCheatEnabled{0, true}, with_cheat,
       [](Snapshot& s, const Snapshot& after, Rig&) {
         // The tree is copied from the result, because the row does not fix the file's name. It
         // just requires that the running title's id occurs in it, which shows that something was
         // saved.
         s["cheats"] = "Old:yes";
         s["tree"] = after.at("tree");
         EXPECT_NE(after.at("tree").find("00040000000F7E00"), std::string::npos);
       }},
      {"AddCheat without a session", action::AddCheat{"Moon", "00000000 00000000"}},
      {"AddCheat: added on and saved", action::AddCheat{"Moon", "00000000 00000000"}, with_cheat,
       [](Snapshot& s, const Snapshot& after, Rig&) {
         // The new cheat goes to the end of the list and is on from the start, while the old one
         // keeps its state.
         s["cheats"] = "Old:no Moon:yes";
         s["tree"] = after.at("tree");
         EXPECT_NE(after.at("tree").find("00040000000F7E00"), std::string::npos);
       }},
      {"ReloadCheats: the file's list, which is none", action::ReloadCheats{}, with_cheat,
       [](Snapshot& s, const Snapshot&, Rig&) { s["cheats"] = ""; }},
      {"OpenCheatsFolder", action::OpenCheatsFolder{}, with_cheat,
       [](Snapshot& s, const Snapshot& after, Rig& rig) {
         // The folder is worked out from the application's own cheat path, so the row does not
         // repeat how that path is built.
         const auto path = rig.app.cheats_path();
         // A failed ASSERT ends this function alone, which is enough to keep the lines below from
         // reading an empty path.
         ASSERT_TRUE(path.has_value());
         s["spawned"] = "xdg-open " + path->parent_path().string();
         s["tree"] = after.at("tree");
         EXPECT_TRUE(fs::is_directory(path->parent_path()));
       }},
  };
}

// Covers the folder openers and the storage workers. The rows with a worker already running expect
// no change, so a second one must not start.
std::vector<Row> storage_rows() {
  return {
      {"OpenSaveFolder: made with its parents and shown", action::OpenSaveFolder{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         // The save folder lies four levels below the scratch folder, and none of them existed
         // before the action.
         s["tree"] = "bin data data/user data/user/savedata data/user/savedata/00040000000F7E00";
         s["spawned"] = "xdg-open " + (rig.data / "user/savedata/00040000000F7E00").string();
       }},
      {"OpenSaveFolder without a data folder", action::OpenSaveFolder{},
       [](Rig& rig) { rig.without_data_folder(); }},
      {"OpenDataFolder: made and shown", action::OpenDataFolder{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["tree"] = "bin data";
         s["spawned"] = "xdg-open " + rig.data.string();
       }},
      {"OpenDataFolder: a folder that cannot be made is shown all the same",
       action::OpenDataFolder{}, [](Rig& rig) { storage::testing::write_file(rig.data, "a file"); },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         // A plain file sits where the data folder belongs, so making the folder fails. The tree
         // is not edited here, because the file was there before the action and must remain.
         s["spawned"] = "xdg-open " + rig.data.string();
       }},
      {"OpenDataFolder without a data folder", action::OpenDataFolder{},
       [](Rig& rig) { rig.without_data_folder(); }},
      {"SetPortable refused: the error kept, the location unchanged", action::SetPortable{true},
       [](Rig& rig) {
         // A custom folder that is also marked as forced makes the switch refuse, so no marker is
         // written and the record keeps the old location.
         rig.app.location.mode = StorageMode::Custom;
         rig.app.location.forced = true;
       },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["portable_error"] = "\"Storage folder is set via --data and cannot be toggled here.\"";
         // The same refusal goes to the log with its own prefix, besides the text for the screen.
         EXPECT_EQ(rig.lines.take(),
                   (std::vector<std::string>{"portable toggle failed: Storage folder is set via "
                                             "--data and cannot be toggled here."}));
       }},
      {"MeasureStorage", action::MeasureStorage{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["size_scan"] = "yes running yes result no"; }},
      {"SwitchStorage while a migration runs", action::SwitchStorage{true, true},
       [](Rig& rig) { rig.running_migration(); }},
      {"SwitchStorage with no other mode to go to", action::SwitchStorage{true, false},
       [](Rig& rig) {
         // A custom folder has no other mode to move to. The older message is there to show that
         // the error replaces it.
         rig.app.location.mode = StorageMode::Custom;
         rig.app.ui.storage_status = UiStatus{.is_error = false, .text = "old"};
       },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["storage_status"] = "error \"Storage mode cannot be switched here.\"";
       }},
      {"CleanLeftovers while a clean-up runs", action::CleanLeftovers{},
       [](Rig& rig) { rig.running_cleanup(); }},
      {"CleanLeftovers while a migration runs", action::CleanLeftovers{},
       [](Rig& rig) { rig.running_migration(); }},
      {"CleanLeftovers: the worker started", action::CleanLeftovers{},
       [](Rig& rig) { rig.app.ui.storage_status = UiStatus{.is_error = true, .text = "old"}; },
       [](Snapshot& s, const Snapshot&, Rig&) {
         // The worker counts as running at once, and the error left from before is cleared when it
         // starts.
         s["cleanup"] = "yes running yes";
         s["storage_status"] = "none";
       }},
  };
}

std::vector<Row> updater_rows() {
  // An installed update with a program to start, plus a session, so that the row can see the
  // session end.
  const auto installed = [](Rig& rig) {
    rig.session();
    rig.updater->status_ = updater::UpdateStatus{updater::UpdateStatus::Installed{
        {.tag = "1.4.0", .message = "", .relaunch_target = rig.dir / "bin" / "velmor.new"}}};
  };
  return {
      {"CheckForUpdates with pre-releases", action::CheckForUpdates{},
       [](Rig& rig) { rig.app.settings.update_prereleases = true; },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         // The flag after "check" repeats the pre-release setting, followed by the data folder.
         s["calls"] = fmt::format("check true {}", rig.data.string());
         s["update_view"] = "checking";
       }},
      {"CheckForUpdates without a data folder", action::CheckForUpdates{},
       [](Rig& rig) { rig.without_data_folder(); },
       [](Snapshot& s, const Snapshot&, Rig&) {
         // A missing data folder does not stop the check; it is passed on as none.
         s["calls"] = "check false none";
         s["update_view"] = "checking";
       }},
      {"InstallUpdate", action::InstallUpdate{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["calls"] = fmt::format("install {}", rig.data.string());
         s["update_view"] = "installing 1.4.0";
       }},
      {"RelaunchAfterUpdate: the installed program, after the session",
       action::RelaunchAfterUpdate{}, installed,
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         // The program started is the target named by the installed status, not the one now
         // running.
         s["calls"] = fmt::format("relaunch {}", (rig.dir / "bin" / "velmor.new").string());
         s["session"] = "none";
         s["exit"] = "yes";
       }},
      {"RelaunchAfterUpdate failing: the notice, no exit", action::RelaunchAfterUpdate{},
       [](Rig& rig) {
         // No installed status is set, so the relaunch is asked for without a target, which the
         // record shows as none.
         rig.session();
         rig.updater->relaunch_error = "not found";
       },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         s["calls"] = "relaunch none";
         // The session has ended before the start is tried, so it is gone even though the start
         // failed. The exit field is left alone and must still say no.
         s["session"] = "none";
         s["notice"] =
             "\"Update is installed, but automatic relaunch failed: not found\n\nClose and reopen "
             "the app to use the new version.\"";
         EXPECT_EQ(rig.lines.take(),
                   (std::vector<std::string>{"updater: relaunch failed: not found"}));
       }},
  };
}

// Covers rooms and Download Play. Texts that include a reason from the system are compared at
// their start, since that reason can differ between machines.
std::vector<Row> room_rows() {
  // Fills all four places a room can occupy: the host, the client, the session's link and the
  // guest. Leaving must empty them together.
  const auto in_a_room = [](Rig& rig) {
    rig.session();
    rig.app.room_host = std::make_unique<HeldRoomHost>();
    rig.app.room = std::make_unique<RecordingRoom>(rig.calls);
    rig.app.session->system->room = std::make_unique<core::RoomLink>();
    rig.guest();
  };
  // One offer from a host, and a skipped library file with the same title id. The id is what ties
  // the offer to the path that gets remembered.
  const auto offering = [](Rig& rig) {
    rig.guest().offers_.push_back({.title_id = OTHER_TITLE, .node = {0x11, 0x22}});
    rig.app.library.skipped.push_back(
        {.path = "/games/child.cia", .reason = "Download Play", .title_id = OTHER_TITLE});
  };
  // Holds a port open so that the room cannot bind to it. The pointer is shared because the row's
  // functions keep copies, and the port must stay taken until they have run.
  auto busy = std::make_shared<BusyPort>();
  return {
      {"OpenRoom on a port that is taken: the notice names it", action::OpenRoom{},
       [busy](Rig& rig) { rig.app.settings.room_port = busy->port; },
       [busy](Snapshot& s, const Snapshot& after, Rig&) {
         const std::string start =
             fmt::format("\"The room could not be opened on port {}, ", busy->port);
         EXPECT_EQ(after.at("notice").rfind(start, 0), 0U) << after.at("notice");
         s["notice"] = after.at("notice");
       }},
      {"JoinRoom at the address of the settings", action::JoinRoom{},
       [](Rig& rig) { rig.app.settings.room_address = fmt::format("127.0.0.1:{}", closed_port()); },
       [](Snapshot& s, const Snapshot& after, Rig&) {
         const std::string& notice = after.at("notice");
         EXPECT_EQ(notice.rfind("\"Could not join the room, ", 0), 0U) << notice;
         // The text must end in a full stop before the closing quote of the record, whatever the
         // reason in front of it.
         EXPECT_EQ(notice.substr(notice.size() - 2), ".\"");
         s["notice"] = notice;
       }},
      {"LeaveRoom: guest, client, host and the session's link all dropped", action::LeaveRoom{},
       in_a_room,
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["rooms"] = "host no client no guest no linked no";
       }},
      {"JoinDownloadPlay: the host asked, the library's copy kept", action::JoinDownloadPlay{0},
       offering,
       [](Snapshot& s, const Snapshot&, Rig&) {
         // The node's two words form one 64-bit number with the second on top: 0x11 and 0x22 print
         // as 0000002200000011.
         s["calls"] = "ask 0000002200000011 true";
         s["dlp_pending_path"] = "/games/child.cia";
       }},
      {"JoinDownloadPlay past the offers", action::JoinDownloadPlay{1}, offering},
      {"LeaveDownloadPlay: the guest leaves", action::LeaveDownloadPlay{},
       [](Rig& rig) {
         rig.guest();
         // The path is set in this row and in the next one, which has no guest, because it must be
         // forgotten in both.
         rig.app.dlp_pending_path = "/games/child.cia";
       },
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "leave";
         s["dlp_pending_path"] = "none";
       }},
      {"LeaveDownloadPlay without a guest still forgets the path", action::LeaveDownloadPlay{},
       [](Rig& rig) { rig.app.dlp_pending_path = "/games/child.cia"; },
       [](Snapshot& s, const Snapshot&, Rig&) { s["dlp_pending_path"] = "none"; }},
      {"RescanLibrary without a games folder", action::RescanLibrary{}},
      {"RescanLibrary", action::RescanLibrary{},
       [](Rig& rig) { rig.app.settings.games = rig.dir / "games"; },
       [](Snapshot& s, const Snapshot&, Rig&) { s["library_scan"] = "yes"; }},
  };
}

// Covers the mods of the port's title. The mod manager is replaced by one that records its calls
// in order, separated by semicolons.
std::vector<Row> mod_rows() {
  // An open catalogue item with two files, so that index 1 is its second file, b.zip.
  const auto opened = [](Rig& rig) {
    rig.manager->opened = testing::resolved_choice("Sky", {"a.zip", "b.zip"});
  };
  // The call that reads the list again. It must come after a change, or the screen would show the
  // list from before.
  const std::string refreshed = "manifest 00040000000F7E00";
  return {
      {"FetchModLink", action::FetchModLink{"https://mods.invalid/7"},
       [](Rig& rig) { rig.app.ui.mods_status = UiStatus{.is_error = true, .text = "old"}; },
       [](Snapshot& s, const Snapshot&, Rig&) {
         // The old error is cleared when the fetch starts, so it cannot be taken for the result of
         // the new one.
         s["calls"] = "fetch 00040000000F7E00 https://mods.invalid/7";
         s["mods_status"] = "none";
       }},
      {"FetchModLink without a data folder", action::FetchModLink{"https://mods.invalid/7"},
       [](Rig& rig) { rig.without_data_folder(); },
       [](Snapshot& s, const Snapshot&, Rig&) {
         // The calls field is not edited, so the missing folder must stop the fetch before the
         // manager hears of it.
         s["mods_status"] = "error \"No data directory configured.\"";
       }},
      {"InstallCatalogMod", action::InstallCatalogMod{1}, opened,
       [](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "catalog install 00040000000F7E00 Sky 1";
       }},
      {"InstallCatalogMod with no item open", action::InstallCatalogMod{1}},
      {"CloseModDetails of an open item", action::CloseModDetails{}, opened,
       [](Snapshot& s, const Snapshot&, Rig&) { s["calls"] = "close item"; }},
      {"CloseModDetails while the item loads", action::CloseModDetails{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["calls"] = "cancel item fetch"; }},
      {"LoadCatalogPage", action::LoadCatalogPage{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig&) { s["calls"] = "catalog page"; }},
      {"OpenModsFolder", action::OpenModsFolder{}, [](Rig&) {},
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         // The folder of the running title also gets a library folder, which the opener for
         // another title does not make.
         s["tree"] =
             fmt::format("bin data data/mods {0} {0}/library {0}/romfs {0}/textures", PORT_MODS);
         s["spawned"] = "xdg-open " + (rig.dir / PORT_MODS).string();
       }},
      {"OpenModFolder", action::OpenModFolder{"pack"},
       [](Rig& rig) { fs::create_directories(rig.dir / PORT_MODS / "library" / "pack"); },
       [](Snapshot& s, const Snapshot&, Rig& rig) {
         // The mod's folder was made in the preparation, so the tree stays the same and just the
         // opener's call is new.
         s["spawned"] = "xdg-open " + (rig.dir / PORT_MODS / "library" / "pack").string();
       }},
      {"SetModEnabled", action::SetModEnabled{"pack", false}, [](Rig&) {},
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "enable pack false; " + refreshed;
         // The status shows the mod's display name, Night Sky, although the action names it by its
         // id, pack.
         s["mods_status"] = "info \"Disabled 'Night Sky'.\"";
         s["mods"] = "pack reset no";
       }},
      {"MoveMod", action::MoveMod{"pack", 2}, [](Rig&) {},
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         // Moving a mod sets no status; the new order in the list is the answer.
         s["calls"] = "move pack 2; " + refreshed;
         s["mods"] = "pack reset no";
       }},
      {"RemoveMod", action::RemoveMod{"pack"}, [](Rig&) {},
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "remove pack; " + refreshed;
         s["mods_status"] = "info \"Removed 'Night Sky'.\"";
         s["mods"] = "pack reset no";
       }},
      {"MoveLooseMods", action::MoveLooseMods{}, [](Rig&) {},
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = "loose; " + refreshed;
         // Finding nothing to move is reported as information, not as an error, and the list is
         // still read again.
         s["mods_status"] = "info \"No loose mod files found to migrate.\"";
         s["mods"] = "pack reset no";
       }},
      {"OpenModsPage from page 2, cancelling a key rebinding", action::OpenModsPage{},
       [](Rig& rig) {
         // Page, fade and rebinding start away from the values expected below, so a step left out
         // of the handler shows up.
         rig.app.ui.menu_page = 2;
         rig.app.ui.menu_fade = 1.0F;
         rig.app.ui.key_rebind = 3;
       },
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = refreshed;
         s["mods"] = "pack reset no";
         // Leaving page 2 for page 4 goes to a higher number, hence the slide of 1.
         s["menu"] = "page 4 slide 1 fade 0 keys none pads none";
       }},
      {"OpenModsPage while it is shown slides forward", action::OpenModsPage{},
       [](Rig& rig) {
         // The page shown is already 4. The comparison is strict, so 4 against 4 counts as
         // forward, and the pad's rebinding is dropped as the key's was in the row before.
         rig.app.ui.menu_page = 4;
         rig.app.ui.pad_rebind = 1;
       },
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = refreshed;
         s["mods"] = "pack reset no";
         s["menu"] = "page 4 slide 1 fade 0 keys none pads none";
       }},
      {"OpenModsPage from page 5 slides back", action::OpenModsPage{},
       [](Rig& rig) { rig.app.ui.menu_page = 5; },
       [refreshed](Snapshot& s, const Snapshot&, Rig&) {
         s["calls"] = refreshed;
         s["mods"] = "pack reset no";
         // Coming from page 5 the number goes down, so the slide is -1.
         s["menu"] = "page 4 slide -1 fade 0 keys none pads none";
       }},
  };
}

TEST(DispatchingActions, BootRecompileAndPickerActions) {
  run_rows(boot_recompile_and_picker_rows());
}

TEST(DispatchingActions, SessionActions) {
  run_rows(session_rows());
}

TEST(DispatchingActions, CheatActions) {
  run_rows(cheat_rows());
}

TEST(DispatchingActions, StorageActions) {
  run_rows(storage_rows());
}

TEST(DispatchingActions, UpdaterActions) {
  run_rows(updater_rows());
}

TEST(DispatchingActions, RoomAndDownloadPlayActions) {
  run_rows(room_rows());
}

TEST(DispatchingActions, ModActions) {
  run_rows(mod_rows());
}

// Fails when an action is added to the variant without a row in a table.
TEST(DispatchingActions, TheTablesCoverEveryVariant) {
  std::vector<bool> seen(std::variant_size_v<UiAction>, false);
  // The tables are built afresh here and just read for the types of their actions; nothing is
  // dispatched. A new table function has to be added to this list as well, or its rows do not
  // count.
  for (const auto& rows : {boot_recompile_and_picker_rows(), session_rows(), cheat_rows(),
                           storage_rows(), updater_rows(), room_rows(), mod_rows()}) {
    for (const Row& row : rows) seen[row.action.index()] = true;
  }
  // The positions are collected before the check so that one failure names the missing actions
  // together.
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) missing.push_back(i);
  }
  EXPECT_TRUE(missing.empty()) << fmt::format("{}", fmt::join(missing, " "));
}

// Quitting sets a flag and does not cut off the actions that follow in the same list, so the game
// is also resumed.
TEST(DispatchingActions, ALaterActionRunsAfterQuit) {
  Rig rig;
  rig.app.ui.paused = true;
  const std::vector<UiAction> list = {action::Quit{}, action::Resume{}};
  for (const UiAction& a : list) rig.app.dispatch_action(a);
  EXPECT_TRUE(rig.app.exit_requested_flag);
  EXPECT_FALSE(rig.app.ui.paused);
}

// The reader's rotation so far is thrown away at once; the reader on a scripted bus.
TEST(DispatchingActions, CalibrateGyroAsksTheRunningReader) {
  // Declared before the rig and so destroyed after it, because the rig's reader works on this bus.
  gyro::testing::FakeHidBus bus;
  Rig rig;
  rig.app.start_gyro(bus.backend());
  bus.add_device(testing::shell_dualsense_info());
  // Waits until the reader has taken the device and sits idle; without it the script could race
  // with the reader's start.
  ASSERT_TRUE(bus.wait_parked(testing::SHELL_DUALSENSE));
  bus.script(testing::SHELL_DUALSENSE, testing::shell_reports(0, 40));  // calibrated while still
  bus.script(testing::SHELL_DUALSENSE, testing::shell_reports(59, 10));
  ASSERT_TRUE(bus.wait_parked(testing::SHELL_DUALSENSE));
  // Proves that the scripted reports do produce a rotation. Taking the delta also empties it.
  EXPECT_NE(rig.app.gyro->take_delta()[1], 0.0F);  // it turns

  // A second turn builds up new rotation after the delta was taken. Without it the zero below
  // would prove nothing about the calibration.
  bus.script(testing::SHELL_DUALSENSE, testing::shell_reports(59, 10));
  ASSERT_TRUE(bus.wait_parked(testing::SHELL_DUALSENSE));
  rig.app.dispatch_action(action::CalibrateGyro{});
  // Both axes must read zero straight after the action, with no further report from the device.
  EXPECT_EQ(rig.app.gyro->take_delta(), (std::array<float, 2>{}));
  EXPECT_EQ(rig.app.ui.toast, std::string(GYRO_CALIBRATED));
  // The stop is requested before the bus is released, so that the reader finds it when it wakes.
  rig.app.gyro->request_stop();
  bus.release();
}

TEST(DispatchingActions, ARecompileOfAnIndexPastTheLibraryStartsNothing) {
  Rig rig;
  seams::LibraryEntry entry;
  entry.path = rig.dir / "game.3ds";
  entry.title_id = OTHER_TITLE;
  rig.app.library.entries.push_back(entry);
  // Called directly because the rig records the application's own recompile call instead of
  // running it. The library has one entry, at index 0, so index 1 is the first one past the end.
  start_library_recompile(rig.app, 1, true);
  EXPECT_TRUE(rig.app.recompile_jobs.empty());
  EXPECT_FALSE(rig.app.ui.notice.has_value());
  // The download was allowed by the last argument, so this also shows that the index is checked
  // before a download is put on hold.
  EXPECT_FALSE(rig.app.pending_download.has_value());
}

}  // namespace
}  // namespace velmor::app::dispatch_test
