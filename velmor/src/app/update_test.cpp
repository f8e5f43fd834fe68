// The per-redraw update over real channels: the setup worker's message, the one automatic
// update check, the file picker's answer and the storage workers' results, with the frame
// scheduler stepping a title that is always due.
#include "velmor/src/app/update.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qel-common/src/rom_validation.hpp"
#include "testing/fixtures/http_server.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor/src/saves/save_files.hpp"
#include "velmor/src/storage/format_size.hpp"
#include "velmor/src/updater/updater.hpp"
#include "velmor/testing/app/dispatch_testing.hpp"
#include "velmor/testing/platform/environment_testing.hpp"

namespace velmor::app::update_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using dispatch_testing::Calls;
using dispatch_testing::Rig;
using storage::StorageMode;
using Purpose = FileDialogPurpose;

// A wait clock with no real time behind it. A sleep adds its whole duration at once, so an update
// that waits for the next frame returns immediately and still leaves the clock where a real wait
// would have ended.
class StepClock final : public WaitClock {
 public:
  explicit StepClock(time_point start) : now_(start) {}
  time_point now() override { return now_; }
  void sleep_for(std::chrono::nanoseconds duration) override { now_ += duration; }
  // Each pause has to move the time a little: a loop that pauses until a deadline would otherwise
  // read the same now() forever.
  void pause() override { now_ += 1us; }
  void advance(std::chrono::nanoseconds by) { now_ += by; }

 private:
  time_point now_;
};

// A title that runs whenever asked; the start of each step is written down.
class CountingFrames final : public seams::FrameDriver {
 public:
  explicit CountingFrames(StepClock& clock) : clock_(clock) {}
  // Without has_session the driver reports no session at all, which is different from a session
  // with zero frames.
  std::optional<seams::SessionFrames> session() override {
    if (!has_session) return std::nullopt;
    seams::SessionFrames frames;
    // The recorded steps double as the frame count, so a test that clears steps also sets the
    // reported count back to 0.
    frames.emulated_frames = steps.size();
    return frames;
  }
  void step() override { steps.push_back(clock_.now()); }
  void present(bool /*in_between*/) override {}

  bool has_session = false;
  std::vector<std::chrono::steady_clock::time_point> steps;

 private:
  // Held by reference, so a step is stamped with the time that the update's own waits have
  // reached. The clock must outlive this driver.
  StepClock& clock_;
};

// The rig's application updated on a clock of its own, which starts with the application's.
struct UpdateRig : Rig {
  // Rig is the base class and therefore already built, so its time can be read here. The clock
  // must stay declared before frames, which keeps a reference to it.
  StepClock clock{*t.now};
  CountingFrames frames{clock};

  // Moves both clocks.
  void advance(std::chrono::nanoseconds by) {
    clock.advance(by);
    *t.now += by;
  }
  // Waits inside an update move only the step clock, so the application's time is first brought up
  // to it. If the last update slept to 16 ms while the application stood at 0, it now reads 16 ms.
  // The maximum keeps time from running backwards when a test has set the application's clock
  // further ahead.
  void update() {
    *t.now = std::max(*t.now, clock.now());
    update_app(app, frames, clock);
  }
};

// ---- Setup worker -------------------------------------------------------------------------

TEST(UpdateSetup, TheWorkersMessageEndsTheSetupOnce) {
  enum class Sent : std::uint8_t { failure, nothing, ready };
  struct Case {
    const char* name;
    Sent sent;
    // What the replaced title_boot returns as its error; it matters only in the cases where Ready
    // is sent.
    std::optional<std::string> boot_error;
    std::optional<qel::RomProblem> problem;  // none: done
  };
  const Case cases[] = {
      {"a failure", Sent::failure, std::nullopt,
       qel::RomProblem{.title = "Setup Failed", .paragraphs = {"the copy failed"}}},
      {"a worker gone without its message", Sent::nothing, std::nullopt,
       qel::RomProblem{.title = "AOT Compilation Failed",
                       .paragraphs = {"The background AOT compiler stopped unexpectedly."}}},
      {"ready and booted", Sent::ready, std::nullopt, std::nullopt},
      {"ready but the boot fails", Sent::ready, "no memory",
       qel::RomProblem::could_not_open("dump.cxi", "no memory")},
  };
  const fs::path imported = "/games/imported/dump.cxi";
  for (const Case& c : cases) {
    UpdateRig rig;
    std::vector<std::string> boots;
    // Replaces the real boot: the path is noted and the case decides the outcome, so no title has
    // to exist at the imported path.
    rig.app.title_boot = [&](App&, const fs::path& path, LoadedGame,
                             std::optional<aot::runtime::AotRuntime>) -> base::Status<std::string> {
      boots.push_back(path.string());
      if (c.boot_error) return std::unexpected(*c.boot_error);
      return {};
    };
    auto [sender, receiver] = base::channel<SetupMessage>();
    rig.app.setup = SetupState::Running{std::move(receiver), nullptr};
    rig.app.file_hovered = true;

    // The channel is empty but its sender is still alive, so the setup has to stay Running. Only a
    // closed channel means that the worker is gone.
    rig.update();  // nothing yet
    EXPECT_TRUE(rig.app.setup.is<SetupState::Running>()) << c.name;
    if (c.sent == Sent::failure) sender.send(SetupMessage{SetupMessage::Failed{"the copy failed"}});
    if (c.sent == Sent::ready) {
      SetupMessage::Ready ready;
      ready.path = imported;
      sender.send(SetupMessage{std::move(ready)});
    }
    {
      // Moving the sender into this block destroys it at the closing brace, which closes the
      // channel as an ending worker would. A message sent before that is still queued and must win
      // over the closure; with nothing sent, the closure alone has to produce the problem.
      auto gone = std::move(sender);
    }
    rig.update();
    rig.update();  // the state left Running: nothing is taken twice

    if (c.problem) {
      ASSERT_TRUE(rig.app.setup.is<SetupState::Problem>()) << c.name;
      EXPECT_EQ(std::get<SetupState::Problem>(rig.app.setup.value).problem, *c.problem) << c.name;
    } else {
      EXPECT_TRUE(rig.app.setup.is<SetupState::Done>()) << c.name;
    }
    EXPECT_FALSE(rig.app.file_hovered) << c.name;
    // True for both Ready cases, also the one whose boot fails. The boot is tried exactly once,
    // and the dump's path is remembered even though the user then sees a problem.
    const bool ready = c.sent == Sent::ready;
    EXPECT_EQ(boots,
              ready ? std::vector<std::string>{imported.string()} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(rig.app.settings.rom_path.has_value(), ready) << c.name;
    // Reads the file back, since the path must reach the disk and not only the settings in memory.
    std::ifstream file(rig.data / "settings.toml");
    const std::string saved((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(saved.find("dump.cxi") != std::string::npos, ready) << c.name;
  }
}

TEST(UpdateSetup, GeneralModeLeavesTheSetupAndTheUpdaterAlone) {
  UpdateRig rig;
  rig.app.port_mode = false;
  auto [sender, receiver] = base::channel<SetupMessage>();
  rig.app.setup = SetupState::Running{std::move(receiver), nullptr};
  sender.send(SetupMessage{SetupMessage::Failed{"x"}});
  // A setup message, a toast and ten seconds, more than UPDATE_CHECK_DELAY, are all waiting.
  // Outside port mode update_app polls the library instead of the setup and the updater, so none
  // of them may have an effect.
  rig.updater->toast = "an update is ready";
  rig.advance(10s);
  rig.update();
  EXPECT_TRUE(rig.app.setup.is<SetupState::Running>());
  EXPECT_TRUE(rig.calls->empty());
  EXPECT_FALSE(rig.app.ui.toast.has_value());
}

// ---- Automatic update check ----------------------------------------------------------------

TEST(UpdateCheck, StartsOnceAtLeastFourWholeSecondsAfterTheUpdaterWasMade) {
  struct Case {
    const char* name;
    std::chrono::milliseconds at;  // since the updater was made
    bool busy = false;
    bool setting = true;
    // A running total over the shared rig, not the number of checks that the case itself starts.
    std::size_t checks_so_far;
  };
  // One rig: the cases run in this order on it.
  UpdateRig rig;
  const auto made = rig.app.updater_made_at;
  const std::string check = fmt::format("check false {}", rig.data.string());
  // The order matters. 3.9 s is cut to 3 whole seconds and falls short of 4. The busy and the
  // switched-off case must not mark the check as started, or the plain 4.0 s case could no longer
  // start it. At 9 s the mark is set, so the total stays 1.
  const Case cases[] = {
      {"3.9 s", 3900ms, false, true, 0},
      {"4.0 s while the updater is busy", 4000ms, true, true, 0},
      {"4.0 s with the setting off", 4000ms, false, false, 0},
      {"4.0 s", 4000ms, false, true, 1},
      {"again", 9000ms, false, true, 1},
  };
  for (const Case& c : cases) {
    *rig.t.now = made + c.at;
    rig.updater->status_ =
        c.busy ? updater::UpdateStatus{updater::UpdateStatus::Checking{}} : updater::UpdateStatus{};
    rig.app.settings.check_updates_on_startup = c.setting;
    // Calls the poll directly instead of through update(), so the time written above is exactly
    // what the delay is measured against.
    rig.app.poll_updater();
    EXPECT_EQ(rig.calls->size(), c.checks_so_far) << c.name;
    for (const std::string& call : *rig.calls) EXPECT_EQ(call, check) << c.name;
    // The view is copied on every poll, also when no check starts, so the busy case must show
    // Checking.
    EXPECT_EQ(rig.app.ui.update_view, rig.updater->status()) << c.name;
    rig.updater->status_ = updater::UpdateStatus{};
  }
}

TEST(UpdateCheck, NoneStartsWhileTheLauncherManagesUpdates) {
  struct Case {
    const char* portlight;
    bool checks;
  };
  // Spaces and a line break around the 1 are ignored, but the rest is compared as text: "01" and
  // "1.0" equal one as numbers and still do not count as the launcher.
  const Case cases[] = {{"1", false},   {" 1 ", false}, {"1\n", false},
                        {"true", true}, {"01", true},   {"1.0", true}};
  for (const Case& c : cases) {
    // A new rig for each value, because a started check sets update_check_started and would block
    // the cases after it.
    UpdateRig rig;
    rig.app.platform.environment = std::make_unique<platform::testing::VariablesEnvironment>(
        std::map<std::string, std::string, std::less<>>{{"PORTLIGHT", c.portlight}});
    // The setting is on and the time below is past the delay, so the variable is the only thing
    // left that can hold the check back.
    rig.app.settings.check_updates_on_startup = true;
    *rig.t.now = rig.app.updater_made_at + 5s;
    rig.app.poll_updater();
    EXPECT_EQ(rig.calls->size(), c.checks ? 1U : 0U) << c.portlight;
  }
}

TEST(UpdateCheck, TheUpdatersTextBecomesTheToastAndTheViewIsFresh) {
  UpdateRig rig;
  rig.updater->toast = "Version 2 is out.";
  rig.updater->status_ = updater::UpdateStatus{updater::UpdateStatus::Downloading{{.tag = "2"}}};
  rig.advance(1s);
  rig.update();
  EXPECT_EQ(rig.app.ui.toast, "Version 2 is out.");
  // The toast carries the time read at the start of the poll. The rig brings the application's
  // clock forward only at the next update, so the two are still equal here.
  EXPECT_EQ(rig.app.ui.toast_at, *rig.t.now);
  EXPECT_EQ(rig.app.ui.update_view, rig.updater->status());
  // The poll writes the toast only when there is a text and does not clear an old one. It is
  // emptied by hand to show that the second update does not deliver the same text again.
  rig.app.ui.toast.reset();
  rig.update();
  EXPECT_FALSE(rig.app.ui.toast.has_value());
}

// The program's updater behind the actions: a check against the tests' release host finds the
// newer signed release and announces it; its installation is refused by a build without a key.
TEST(UpdateCheck, TheUpdatersCheckAndInstallationReachTheViewThroughTheActions) {
  using S = updater::UpdateStatus;
  UpdateRig rig;
  // Keeps the automatic check out of the way, so the one dispatched below is the only check.
  rig.app.settings.check_updates_on_startup = false;
  fs::create_directories(rig.dir / "served");
  std::ofstream(rig.dir / "served" / "releases")
      << R"({"tag_name": "v9.0.0", "prerelease": false, "draft": false, "assets": [)"
      << R"({"name": "vigilant-recompiled-linux-x64", "size": 1000, "browser_download_url": ")"
      << "http://127.0.0.1:1/a" << R"("}, {"name": "vigilant-recompiled-linux-x64.sig", )"
      << R"("size": 64, "browser_download_url": "http://127.0.0.1:1/a.sig"}]})";
  const velmor::testing::HttpServer server(rig.dir / "served");
  // A real updater takes the place of the rig's. The variable in its environment points it at the
  // local server, so the check reads the release list written above.
  rig.app.updater = std::make_unique<updater::Updater>(updater::UpdaterParts{
      .context = updater::InstallContext{.executable = rig.dir / "bin" / "velmor"},
      .environment = std::make_shared<platform::testing::VariablesEnvironment>(
          std::map<std::string, std::string, std::less<>>{
              {"QEL_UPDATE_API_URL", server.url("/releases")}}),
      .processes = platform::host_processes()});
  // Updates until the view leaves `from`, for at most 20 s.
  const auto update_while = [&rig](std::size_t from) {
    // The updater works in real time, so each round really sleeps 10 ms and moves the rig's clocks
    // by the same amount; 2000 rounds make the 20 s. Only the kind of status is compared, so a
    // change inside the same kind does not end the loop.
    for (int i = 0; i < 2000 && rig.app.ui.update_view.value.index() == from; ++i) {
      std::this_thread::sleep_for(10ms);
      rig.advance(10ms);
      rig.update();
    }
  };

  rig.app.dispatch_action(action::CheckForUpdates{});
  // Holds before any update has run, because the action itself copies the status into the view.
  ASSERT_EQ(rig.app.ui.update_view, S{S::Checking{}});
  update_while(S{S::Checking{}}.value.index());
  const auto* available = std::get_if<S::Available>(&rig.app.ui.update_view.value);
  ASSERT_NE(available, nullptr) << dispatch_testing::shown(rig.app.ui.update_view);
  // A copy, since available points into the view and later updates assign a new status over it.
  const updater::UpdateOffer offer = available->offer;
  EXPECT_EQ(offer.tag, "v9.0.0");
  EXPECT_EQ(offer.size, 1000U);
  EXPECT_EQ(rig.app.ui.toast,
            "Update available: v9.0.0 \u2014 open Settings \u2192 System to install");

  // Cleared so that the last check of this test can show that a refused installation announces
  // nothing.
  rig.app.ui.toast.reset();
  rig.app.dispatch_action(action::InstallUpdate{});
  ASSERT_EQ(rig.app.ui.update_view, S{S::Downloading{offer}});
  // The total comes from the size of the program in the release list, 1000, not from the 64 of its
  // signature.
  EXPECT_EQ(rig.app.updater->total(), 1000U);
  update_while(S{S::Downloading{}}.value.index());
  EXPECT_EQ(rig.app.ui.update_view, S{S::Failed{std::string(updater::NO_UPDATE_KEY_TEXT)}});
  EXPECT_FALSE(rig.app.ui.toast.has_value());
}

// ---- File picker ---------------------------------------------------------------------------

// A picker on screen: its answer is sent when the test says so.
struct OpenPicker {
  // Puts the receiving end into the application as if a dialog had just been opened, and keeps the
  // sending end. Destroying the picker destroys the sender, so a picker that goes out of scope
  // without an answer looks like a worker that stopped.
  OpenPicker(App& app, Purpose purpose) {
    auto [tx, rx] = base::channel<FileDialogAnswer>();
    sender.emplace(std::move(tx));
    app.file_dialog = PendingFileDialog{std::move(rx), purpose};
  }
  // An empty path is an answer too: the user closed the picker without choosing.
  void answer(std::optional<fs::path> path) {
    sender->send(FileDialogAnswer{FileDialogAnswer::Path{std::move(path)}});
  }
  std::optional<base::Sender<FileDialogAnswer>> sender;
};

TEST(UpdateFileDialog, TenSecondsOnScreenAreNotCaughtUpAfterwards) {
  UpdateRig rig;
  rig.frames.has_session = true;
  OpenPicker picker(rig.app, Purpose::GamesFolder);
  // The picker was opened from the options screen: nothing runs behind it.
  rig.app.ui.options_open = true;
  // Each round is one second with the picker open, far more than a frame, so a scheduler that kept
  // count would owe ten seconds of frames by the end.
  for (int second = 0; second < 10; ++second) {
    rig.advance(1s);
    rig.update();
    EXPECT_TRUE(rig.app.ui.dialog_open) << second;
  }
  rig.advance(150ms);
  picker.answer(std::nullopt);
  rig.app.ui.options_open = false;
  // Drops whatever was recorded so far, so that only steps after the picker has closed are
  // measured.
  rig.frames.steps.clear();
  for (int i = 0; i < 6; ++i) rig.update();

  EXPECT_FALSE(rig.app.ui.dialog_open);
  EXPECT_FALSE(rig.app.file_dialog.has_value());
  ASSERT_EQ(rig.frames.steps.size(), 6U);
  // Six updates give one step each and so five gaps. Catching up would run steps back to back,
  // with gaps shorter than FRAME_NS.
  for (std::size_t i = 1; i < rig.frames.steps.size(); ++i) {
    EXPECT_GE(rig.frames.steps[i] - rig.frames.steps[i - 1], FRAME_NS) << i;
  }
}

TEST(UpdateFileDialog, APickerWhoseWorkerStoppedCountsAsCancelled) {
  UpdateRig rig;
  {
    // Destroyed at the end of the block without answering; the application keeps the receiver of a
    // closed channel.
    OpenPicker gone(rig.app, Purpose::GamesFolder);
  }
  // Set by hand, as no update has run with the picker open; otherwise the flag could not be seen
  // to fall.
  rig.app.ui.dialog_open = true;
  rig.update();
  EXPECT_FALSE(rig.app.ui.dialog_open);
  EXPECT_FALSE(rig.app.file_dialog.has_value());
  EXPECT_FALSE(rig.app.settings.games.has_value());
}

TEST(UpdateFileDialog, APickedModGoesToTheManagerOnlyWithADataFolder) {
  for (const bool data_folder : {false, true}) {
    UpdateRig rig;
    if (!data_folder) rig.without_data_folder();
    // The old text shows which way was taken: handing the archive to the manager clears it, while
    // without a data folder the pick is dropped silently and the text stays.
    rig.app.ui.mods_status = UiStatus{.is_error = true, .text = "old"};
    OpenPicker picker(rig.app, Purpose::ImportModArchive);
    picker.answer(rig.dir / "mod.zip");
    rig.update();
    if (data_folder) {
      EXPECT_EQ(*rig.calls, Calls{"import " + (rig.dir / "mod.zip").string()});
      EXPECT_FALSE(rig.app.ui.mods_status.has_value());
    } else {
      EXPECT_TRUE(rig.calls->empty());
      EXPECT_EQ(rig.app.ui.mods_status->text, "old");
      EXPECT_FALSE(rig.app.ui.notice.has_value());
    }
  }
}

TEST(UpdateFileDialog, ExportedSavesAreCountedAndNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> saves;
    // The log line and the status are patterns whose {} takes the target folder, which is known
    // only once the rig exists. That is why they are formatted through fmt::runtime.
    std::string log;
    std::string status;
  };
  const Case cases[] = {
      {"one save",
       {"00.SAV"},
       "qel: exported 1 save file to {}",
       "Exported 1 save file (00.SAV) to {}"},
      {"two saves",
       {"00.SAV", "01.SAV"},
       "qel: exported 2 save files to {}",
       "Exported 2 save files (00.SAV, 01.SAV) to {}"},
  };
  for (const Case& c : cases) {
    UpdateRig rig;
    const fs::path live = saves::save_dir(rig.data);
    fs::create_directories(live);
    for (const std::string& name : c.saves) std::ofstream(live / name) << "save";
    const fs::path out = rig.dir / "out";
    fs::create_directories(out);
    OpenPicker picker(rig.app, Purpose::ExportSaves);
    picker.answer(out);
    rig.update();
    const std::vector<std::string> lines = rig.lines.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), fmt::format(fmt::runtime(c.log), out.string())),
              lines.end())
        << c.name;
    ASSERT_TRUE(rig.app.ui.saves_status.has_value()) << c.name;
    EXPECT_FALSE(rig.app.ui.saves_status->is_error) << c.name;
    EXPECT_EQ(rig.app.ui.saves_status->text, fmt::format(fmt::runtime(c.status), out.string()))
        << c.name;
    EXPECT_TRUE(fs::exists(out / c.saves.front())) << c.name;
  }
  // Without a data folder there is nothing to export from, and unlike the mod import this is
  // reported as an error.
  UpdateRig rig;
  rig.without_data_folder();
  OpenPicker picker(rig.app, Purpose::ExportSaves);
  picker.answer(rig.dir / "out");
  rig.update();
  EXPECT_EQ(dispatch_testing::shown(rig.app.ui.saves_status),
            "error \"No data directory configured.\"");
}

TEST(UpdateFileDialog, AChangedDumpThatFailsShowsItsProblemWhereItCan) {
  for (const bool running : {true, false}) {
    UpdateRig rig;
    if (running) rig.session();
    const fs::path bad = rig.dir / "bad.cxi";
    std::ofstream(bad) << "not a dump";
    OpenPicker picker(rig.app, Purpose::ChangeDump);
    picker.answer(bad);
    rig.update();
    // Loads the same file directly to obtain the expected problem, so the test does not depend on
    // its wording.
    const auto loaded = load_game(bad, rig.data);
    ASSERT_FALSE(loaded.has_value());
    const qel::RomProblem& problem = loaded.error();
    // A running game is not given up for a dump that fails to load: the problem becomes a notice
    // and the session stays. With no game running, the setup screen shows it.
    if (running) {
      // Builds the notice's layout: title T with paragraphs a and b gives T, an empty line, then a
      // and b on lines of their own.
      std::string text = problem.title + "\n";
      for (const std::string& paragraph : problem.paragraphs) text += "\n" + paragraph;
      EXPECT_EQ(rig.app.ui.notice, text);
      EXPECT_TRUE(rig.app.session.has_value());
    } else {
      ASSERT_TRUE(rig.app.setup.is<SetupState::Problem>());
      EXPECT_EQ(std::get<SetupState::Problem>(rig.app.setup.value).problem, problem);
    }
  }
}

TEST(UpdateFileDialog, AChangedDumpReplacesTheRunningGameThroughTheSetup) {
  UpdateRig rig;
  rig.session();
  rig.app.ui.options_open = true;
  rig.app.ui.settings_open = true;
  std::vector<std::string> boots;
  rig.app.title_boot = [&](App&, const fs::path& path, LoadedGame,
                           std::optional<aot::runtime::AotRuntime>) -> base::Status<std::string> {
    boots.push_back(path.filename().string());
    return {};
  };
  // The dump has to load for real here, so a small but complete title is built around a guest
  // program.
  const base::Bytes code = velmor::testing::guest::title_program_image();
  const velmor::testing::NcchImage title =
      velmor::testing::title_program_ncch(velmor::testing::Bytes(code.begin(), code.end()));
  const fs::path dump = rig.dir / "titles" / "other.cxi";
  fs::create_directories(dump.parent_path());
  std::ofstream(dump, std::ios::binary)
      .write(reinterpret_cast<const char*>(title.bytes.data()),
             static_cast<std::streamsize>(title.bytes.size()));
  OpenPicker picker(rig.app, Purpose::ChangeDump);
  picker.answer(dump);
  // This one update takes the answer, ends the session and closes both screens; the import and the
  // boot come in later updates.
  rig.update();
  EXPECT_FALSE(rig.app.session.has_value());
  EXPECT_FALSE(rig.app.ui.options_open);
  EXPECT_FALSE(rig.app.ui.settings_open);
  // The setup runs on a real worker, so the limit is taken from the real clock. The rig's clock
  // jumps over waits and would say nothing about how long the worker has had.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (rig.app.setup.is<SetupState::Running>() && std::chrono::steady_clock::now() < deadline) {
    rig.update();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(rig.app.setup.is<SetupState::Done>()) << rig.app.setup.value.index();
  // The dump was imported into the data folder first: the copy boots and is remembered.
  const fs::path copy = imported_game_path(rig.data, dump);
  EXPECT_EQ(boots, std::vector<std::string>{copy.filename().string()});
  EXPECT_EQ(rig.app.settings.rom_path, copy);
  EXPECT_TRUE(fs::exists(copy));
}

TEST(UpdateFileDialog, PickedFoldersAndPicturesAreStoredAndSaved) {
  UpdateRig rig;
  const struct {
    Purpose purpose;
    std::string name;
  } picks[] = {{Purpose::GamesFolder, "games"}, {Purpose::LibraryPicture, "back.png"}};
  // Both picks go to the same rig, so the second must leave the folder stored by the first in
  // place.
  for (const auto& pick : picks) {
    OpenPicker picker(rig.app, pick.purpose);
    picker.answer(rig.dir / pick.name);
    rig.update();
  }
  EXPECT_EQ(rig.app.settings.games, rig.dir / "games");
  EXPECT_EQ(rig.app.settings.background, rig.dir / "back.png");
  // Choosing the games folder starts a scan. In port mode update_app does not poll the library, so
  // the scan is still there after the second pick.
  EXPECT_TRUE(rig.app.library.scan.has_value());
  std::ifstream file(rig.data / "settings.toml");
  const std::string saved((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(saved.find("back.png"), std::string::npos);
}

// ---- Storage workers ----------------------------------------------------------------------

TEST(UpdateStorage, TheCleanUpsOutcomeIsToldAndMeasuredAgain) {
  struct Case {
    const char* name;
    // Three outcomes are told apart: a report, an error inside the result, and no result at all.
    std::optional<storage::CleanupResult> result;  // none: the worker ends without one
    std::optional<std::string> status;
  };
  // Skipped files take precedence: the first case also freed 10 bytes, but its text names only the
  // files. A size appears only when something was freed, so the empty report gets the short text.
  const Case cases[] = {
      {"files in use", storage::CleanupReport{.skipped = {"a.log", "b.log"}, .freed = 10},
       "info \"Cleaned up leftover AppData / System folder (2 in-use file(s) skipped: a.log, "
       "b.log).\""},
      {"bytes freed", storage::CleanupReport{.skipped = {}, .freed = 2048},
       fmt::format("info \"Removed leftover AppData / System folder (freed {}).\"",
                   storage::format_size(2048))},
      {"nothing there", storage::CleanupReport{},
       "info \"Removed leftover AppData / System folder.\""},
      {"a failure", storage::CleanupResult(std::unexpected(std::string("access denied"))),
       "error \"access denied\""},
      {"a worker gone without its result", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    UpdateRig rig;
    rig.app.location.mode = StorageMode::Portable;
    rig.app.location.appdata_dir = rig.dir / "appdata";
    rig.running_cleanup();
    rig.app.ui.cleanup_running = true;
    rig.update();
    EXPECT_TRUE(rig.app.ui.cleanup_running) << c.name;
    // The result is sent before the sender is dropped, so it is already queued when the channel
    // closes and must still be taken.
    if (c.result) rig.cleanup_sender->send(*c.result);
    rig.cleanup_sender.reset();
    rig.update();
    EXPECT_FALSE(rig.app.ui.cleanup_running) << c.name;
    EXPECT_FALSE(rig.app.cleanup.has_value()) << c.name;
    EXPECT_EQ(dispatch_testing::shown(rig.app.ui.storage_status), c.status.value_or("none"))
        << c.name;
    // The leftover is measured again only after a clean-up that succeeded, even if it skipped
    // files. An error or a vanished worker starts no scan.
    const bool measured_again = c.result && c.result->has_value();
    EXPECT_EQ(rig.app.leftover_scan.has_value(), measured_again) << c.name;
  }
}

TEST(UpdateStorage, AScanResultIsKeptAndAStoppedScanJustEnds) {
  for (const bool sent : {true, false}) {
    UpdateRig rig;
    auto [tx, rx] = base::channel<storage::LeftoverMeasure>();
    rig.app.size_scan = std::move(rx);
    rig.app.ui.size_scan_running = true;
    rig.update();
    EXPECT_TRUE(rig.app.ui.size_scan_running);
    if (sent) tx.send(storage::LeftoverMeasure{.found = true, .bytes = 77});
    {
      // Closes the channel. With a measure queued, that measure is kept; without one the scan just
      // ends and no result is stored.
      auto gone = std::move(tx);
    }
    rig.update();
    EXPECT_FALSE(rig.app.ui.size_scan_running);
    EXPECT_FALSE(rig.app.size_scan.has_value());
    EXPECT_EQ(rig.app.ui.size_scan_result.has_value(), sent);
    if (sent) {
      EXPECT_EQ(rig.app.ui.size_scan_result->bytes, 77U);
    }
  }
}

TEST(UpdateStorage, AFailedOrStoppedMigrationIsAnErrorAndEndsTheRun) {
  struct Case {
    const char* name;
    std::optional<std::string> failure;  // none: the worker ends without a result
    std::string text;
  };
  const Case cases[] = {
      {"a failure", "the target is full", "the target is full"},
      {"a worker gone without its result", std::nullopt,
       "Storage migration worker stopped unexpectedly."},
  };
  for (const Case& c : cases) {
    UpdateRig rig;
    rig.running_migration();
    rig.app.ui.migration_running = true;
    // Nothing has been sent yet, so this update only copies the worker's progress text into the
    // view.
    rig.update();
    ASSERT_TRUE(rig.app.ui.migration_progress.has_value()) << c.name;
    EXPECT_EQ(*rig.app.ui.migration_progress, rig.app.migration->progress->status_text());
    if (c.failure) rig.migration_sender->send(std::unexpected(*c.failure));
    rig.migration_sender.reset();
    (void)rig.lines.take();
    // The log was emptied just before, so the comparison below covers every line this update
    // writes: the failure and nothing else.
    rig.update();
    EXPECT_FALSE(rig.app.migration.has_value()) << c.name;
    EXPECT_FALSE(rig.app.ui.migration_running) << c.name;
    EXPECT_FALSE(rig.app.ui.migration_progress.has_value()) << c.name;
    EXPECT_EQ(dispatch_testing::shown(rig.app.ui.storage_status), "error \"" + c.text + "\"")
        << c.name;
    EXPECT_EQ(rig.lines.take(), std::vector<std::string>{"storage migration failed: " + c.text})
        << c.name;
    // A failed move must not switch the location, or the application would go on in a folder that
    // was not completely filled.
    EXPECT_EQ(rig.app.location.mode, StorageMode::Standard) << c.name;
  }
}

TEST(UpdateStorage, ADispatchedMoveToPortableCompletesOverLaterUpdates) {
  UpdateRig rig;
  // Only a folder named as the Standard one may be removed after the copy.
  rig.data = rig.dir / "velmor";
  // All the paths point at the one renamed folder, as in an installation that keeps everything in
  // the Standard place.
  rig.app.data_dir = rig.app.location.data_dir = rig.app.location.appdata_dir =
      rig.app.location.system_dir = rig.data;
  rig.app.location.settings_path = rig.data / "settings.toml";
  storage::set_settings_path(rig.data / "settings.toml");
  fs::create_directories(saves::save_dir(rig.data));
  std::ofstream(saves::save_dir(rig.data) / "00.SAV") << "save";
  rig.app.settings.save();
  // A measure from before the move; it no longer describes the folders afterwards and has to be
  // gone at the end.
  rig.app.ui.size_scan_result = storage::LeftoverMeasure{.found = true, .bytes = 1};
  rig.app.dispatch_action(action::SwitchStorage{true, true});
  ASSERT_TRUE(rig.app.ui.migration_running);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The copy runs on a worker while the updates only look for its result, so the loop sleeps in
  // real time and gives up after 30 s.
  while (rig.app.migration && std::chrono::steady_clock::now() < deadline) {
    rig.update();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_FALSE(rig.app.migration.has_value());
  EXPECT_EQ(rig.app.location.mode, StorageMode::Portable);
  EXPECT_EQ(rig.app.data_dir, rig.dir / "bin" / "portable");
  ASSERT_TRUE(rig.app.ui.storage_status.has_value());
  EXPECT_FALSE(rig.app.ui.storage_status->is_error) << rig.app.ui.storage_status->text;
  EXPECT_FALSE(rig.app.ui.storage_status->text.empty());
  EXPECT_FALSE(rig.app.ui.migration_running);
  EXPECT_FALSE(rig.app.ui.size_scan_result.has_value());
  // The save must be in the new folder and the old folder gone: the move copies first and removes
  // afterwards.
  EXPECT_TRUE(fs::exists(saves::save_dir(rig.dir / "bin" / "portable") / "00.SAV"));
  EXPECT_FALSE(fs::exists(rig.data));
  const std::vector<std::string> lines = rig.lines.take();
  const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    // The number of copied files is left open, while no skipped file and no backup are required.
    return line.starts_with("storage migration finished: mode=Portable, copied=") &&
           line.find(", skipped=0, backup=none") != std::string::npos;
  });
  EXPECT_TRUE(logged) << fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace
}  // namespace velmor::app::update_test
