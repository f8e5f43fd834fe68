// The updater's front end with stand-in worker bodies: its transitions, its notices, the
// launcher's switch and the old executable's clean-up.
#include "velmor/src/updater/updater.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor/src/platform/platform.hpp"
#include "velmor/testing/platform/environment_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::updater::updater_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = UpdateStatus;
using platform::testing::VariablesEnvironment;

// What the stand-in workers were given; each keeps its sender until the test sends or drops it.
struct Workers {
  // The worker bodies write every field but keep_sender under this lock. A wait_for that returns
  // true took the same lock after them, so the test may then read what that worker stored.
  std::mutex mutex;
  std::condition_variable started;
  int checks = 0;
  int installs = 0;
  // Holds the latest worker's sender only. send() empties it, so one worker run answers at most
  // once.
  std::optional<base::Sender<UpdateWorkerMessage>> sender;
  std::optional<ReleaseCheckRequest> request;
  // The test stores byte counts through this handle in place of a real download. It is set once an
  // install body has run.
  DownloadProgress progress;
  std::optional<fs::path> data_dir;
  bool keep_sender = true;  // false: the body returns without sending

  // `count` is `checks` or `installs` of this same object. The sender is stored before the count
  // rises, both under one lock, so whoever sees the new count also finds the sender. With
  // keep_sender false, `s` dies with the call and the updater is left with a worker that ended
  // silently.
  void started_one(base::Sender<UpdateWorkerMessage> s, int& count) {
    std::lock_guard lock(mutex);
    if (keep_sender) sender = std::move(s);
    ++count;
    started.notify_all();
  }
  // Waits until `n` workers of the kind ran; false after a second.
  bool wait_for(const int& count, int n) {
    // `count` is read again at each wake-up, so pass the member itself and not a copy. `n` is a
    // total since the fixture was made, not the number of new workers.
    std::unique_lock lock(mutex);
    return started.wait_for(lock, 1s, [&] { return count >= n; });
  }
  void send(UpdateWorkerMessage message) {
    std::lock_guard lock(mutex);
    // A failed assertion here leaves only send(), not the calling test, which goes on without an
    // answer delivered.
    ASSERT_TRUE(sender.has_value());
    sender->send(std::move(message));
    // Dropped straight after its message, as happens when a worker's body returns. The message
    // already sent must still reach poll().
    sender.reset();
  }
};

// The updater's log lines, "<level> <message>".
std::vector<std::string>& updater_lines() {
  // Never deleted, as is the mutex: the tap stays registered, and a line logged late in the
  // process's exit must still find both.
  static auto* lines = new std::vector<std::string>;
  static std::mutex* mutex = new std::mutex;
  // The tap is added once, by the first call; lines logged before that are not recorded. SetUp's
  // clear() makes that call before a test builds its updater.
  static const bool tapped = [] {
    log::add_tap([](log::Level level, std::string_view target, std::string_view message) {
      if (target != "velmor::updater") return;
      std::lock_guard lock(*mutex);
      // Every level other than Warn is recorded as "info ", so the prefix tells warnings from the
      // rest and no more.
      lines->push_back((level == log::Level::Warn ? "warn " : "info ") + std::string(message));
    });
    return true;
  }();
  static_cast<void>(tapped);
  return *lines;
}

// Equal arguments give equal offers, so a test can build the expected status anew instead of
// keeping the one it sent. The size of 4096 is what total() must report during the download.
UpdateOffer offer(const std::string& tag, const std::string& time = "2024-05-01T10:20:30Z",
                  bool test_build = false) {
  return UpdateOffer{.tag = tag,
                     .title = tag,
                     .asset_name = std::string(LINUX_ASSET_NAME),
                     .asset_updated_at = time,
                     .size = 4096,
                     .test_build = test_build};
}

UpdateWorkerMessage available(const UpdateOffer& o) {
  return UpdateWorkerMessage(ReleaseCheckResult{ReleaseCheckResult::Available{o}});
}

// Each test gets its own folder and its own Workers, so the worker counts start at 0; the log
// lines are shared by the whole process.
class UpdaterFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = scratch.path();
    fs::create_directories(folder / "bin");
    exe = folder / "bin" / "velmor";
    data = folder / "data";
    fs::create_directories(data);
    // Lines of the test before would otherwise still be in the list.
    updater_lines().clear();
  }
  void TearDown() override { fs::remove_all(folder); }

  // Builds an updater whose two worker bodies only record their arguments. Every updater made in
  // one test shares the same Workers, so counts add up across them. `exe` is only a path here: no
  // such file is created.
  std::unique_ptr<Updater> make(std::map<std::string, std::string, std::less<>> env = {}) {
    return std::make_unique<Updater>(UpdaterParts{
        .context = InstallContext{.executable = exe},
        .environment = std::make_shared<VariablesEnvironment>(std::move(env)),
        .processes = platform::host_processes(),
        .check =
            [w = workers](base::Sender<UpdateWorkerMessage> sender, ReleaseCheckRequest request) {
              {
                // The inner block frees the mutex before started_one takes it again; std::mutex is
                // not recursive, so holding on would deadlock. The request is stored before the
                // count rises, so a successful wait_for guarantees it is there.
                std::lock_guard lock(w->mutex);
                w->request = std::move(request);
              }
              w->started_one(std::move(sender), w->checks);
            },
        .install =
            [w = workers](base::Sender<UpdateWorkerMessage> sender, UpdateOffer /*offer*/,
                          fs::path data_dir, DownloadProgress progress) {
              {
                // As in the check body: stored first, unlocked, then counted.
                std::lock_guard lock(w->mutex);
                w->progress = std::move(progress);
                w->data_dir = std::move(data_dir);
              }
              w->started_one(std::move(sender), w->installs);
            }});
  }

  // Polls until the status leaves `from` or a second passes; the notices seen.
  std::vector<std::string> poll_while(Updater& u, const UpdateStatus& from) {
    // Polls at least once, and keeps the notice before looking at the status, so a notice that
    // comes with the transition itself is not lost. On a timeout it returns what it has, and the
    // caller's own status check shows the failure.
    std::vector<std::string> notices;
    const auto until = std::chrono::steady_clock::now() + 1s;
    do {
      if (auto notice = u.poll()) notices.push_back(*notice);
      if (u.status() != from) break;
      std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < until);
    return notices;
  }

  // A check started and answered with `offer`; the notices it gave.
  std::vector<std::string> check_offering(Updater& u, const UpdateOffer& o) {
    // Taken before the check starts, since the count carries over from earlier checks of the test.
    const int before = workers->checks;
    u.spawn_check(false, data);
    // EXPECT and not ASSERT: gtest's fatal assertions need a function returning void.
    EXPECT_TRUE(workers->wait_for(workers->checks, before + 1));
    workers->send(available(o));
    return poll_while(u, S{S::Checking{}});
  }

  velmor::storage::testing::ScratchFolder scratch;
  fs::path folder;
  fs::path exe;
  fs::path data;
  // The worker bodies hold copies of this pointer, so one that runs late still writes to live
  // memory after the fixture is gone.
  std::shared_ptr<Workers> workers = std::make_shared<Workers>();
};

// Follows one updater from its initial status through Checking, Available, Downloading, Installing
// and Installed, back to Checking. At each busy stage it also tries the calls that must have no
// effect.
TEST_F(UpdaterFlow, ACheckOffersThenTheInstallationDownloadsInstallsAndBusyStatesIgnoreChecks) {
  auto u = make();
  EXPECT_EQ(u->status(), S{});
  EXPECT_EQ(u->poll(), std::nullopt);

  u->spawn_check(true, data);
  EXPECT_EQ(u->status(), S{S::Checking{}});
  ASSERT_TRUE(workers->wait_for(workers->checks, 1));
  EXPECT_TRUE(workers->request->include_test_builds);
  EXPECT_EQ(workers->request->data_dir, data);
  EXPECT_EQ(workers->request->executable, exe);
  EXPECT_EQ(workers->request->asset_name, LINUX_ASSET_NAME);
  EXPECT_EQ(u->poll(), std::nullopt);  // the worker has not answered
  EXPECT_EQ(u->status(), S{S::Checking{}});
  u->spawn_check(false, data);  // ignored while checking
  // A worker that must not start cannot be waited for; the pause gives a wrongly started one time
  // to raise the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(workers->checks, 1);

  workers->send(available(offer("1.4.0")));
  EXPECT_EQ(poll_while(*u, S{S::Checking{}}),
            std::vector<std::string>{"Update available: 1.4.0 \u2014 open Settings \u2192 System "
                                     "to install"});
  EXPECT_EQ(u->status(), S{S::Available{offer("1.4.0")}});

  u->spawn_install(data);
  EXPECT_EQ(u->status(), S{S::Downloading{offer("1.4.0")}});
  EXPECT_EQ(u->downloaded(), 0U);
  // Taken from the offer's size, before the worker has reported anything.
  EXPECT_EQ(u->total(), 4096U);
  ASSERT_TRUE(workers->wait_for(workers->installs, 1));
  EXPECT_EQ(workers->data_dir, data);
  u->spawn_check(false, data);  // ignored while downloading
  u->spawn_install(data);       // not from Downloading
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(workers->checks, 1);
  EXPECT_EQ(workers->installs, 1);

  // A byte count moves downloaded() alone: the status still equals the same Downloading value.
  workers->progress->store(300);
  EXPECT_EQ(u->poll(), std::nullopt);
  EXPECT_EQ(u->status(), S{S::Downloading{offer("1.4.0")}});
  EXPECT_EQ(u->downloaded(), 300U);
  EXPECT_EQ(u->total(), 4096U);
  // This value is a marker, not a byte count. The next poll() turns it into Installing, with no
  // notice and before the worker has sent its result.
  workers->progress->store(DOWNLOAD_COMPLETE);
  EXPECT_EQ(u->poll(), std::nullopt);
  EXPECT_EQ(u->status(), S{S::Installing{"1.4.0"}});
  u->spawn_check(false, data);  // ignored while installing
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(workers->checks, 1);

  const InstalledUpdate installed{
      .tag = "1.4.0", .message = installed_message("1.4.0"), .relaunch_target = exe};
  workers->send(UpdateWorkerMessage(UpdateWorkerMessage::InstallFinished{installed}));
  EXPECT_EQ(poll_while(*u, S{S::Installing{"1.4.0"}}), std::vector<std::string>{});
  EXPECT_EQ(u->status(), S{S::Installed{installed}});
  // The exact list also proves that the ignored calls and the progress steps log nothing.
  EXPECT_EQ(updater_lines(),
            (std::vector<std::string>{
                "info updater: Update available: 1.4.0 \u2014 open Settings \u2192 System to "
                "install",
                "info updater: installed 1.4.0 (relaunch_target=Some(\"" + exe.string() + "\"))"}));
  // Installed: no further installation, a check again.
  u->spawn_install(data);
  EXPECT_EQ(u->status(), S{S::Installed{installed}});
  u->spawn_check(false, data);
  EXPECT_EQ(u->status(), S{S::Checking{}});
  EXPECT_TRUE(workers->wait_for(workers->checks, 2));
}

// Each case runs one check worker and lets it send the given message. The installation outcomes go
// through that check worker too, since the updater acts on the message and not on which worker was
// started.
TEST_F(UpdaterFlow, TheWorkersOutcomesAndFailuresBecomeTheStatusAndTheLog) {
  struct Case {
    const char* what;
    std::optional<UpdateWorkerMessage> message;  // none: the worker ends without one
    UpdateStatus status;
    std::vector<std::string> lines;
  };
  const std::string failed = "Release check failed (HTTP 500)";
  const std::string refused(SIGNATURE_MISMATCH_TEXT);
  const Case cases[] = {
      {"up to date",
       UpdateWorkerMessage(ReleaseCheckResult{ReleaseCheckResult::UpToDate{"Up to date (v0.3.3)"}}),
       S{S::UpToDate{"Up to date (v0.3.3)"}},
       {}},
      {"the check failed",
       UpdateWorkerMessage(ReleaseCheckResult{ReleaseCheckResult::Failed{failed}}),
       S{S::Failed{failed}},
       {"warn updater: check failed: " + failed}},
      {"no message", std::nullopt, S{S::Failed{"Update worker stopped unexpectedly."}}, {}},
      {"the installation failed",
       UpdateWorkerMessage(UpdateWorkerMessage::InstallFinished{
           base::Result<InstalledUpdate, std::string>(std::unexpected(refused))}),
       S{S::Failed{refused}},
       {"warn updater: install failed: " + refused}},
      {"installed with no target",
       UpdateWorkerMessage(UpdateWorkerMessage::InstallFinished{
           InstalledUpdate{.tag = "1.4.0", .message = "m", .relaunch_target = std::nullopt}}),
       S{S::Installed{{.tag = "1.4.0", .message = "m", .relaunch_target = std::nullopt}}},
       {"info updater: installed 1.4.0 (relaunch_target=None)"}},
  };
  for (const Case& c : cases) {
    auto u = make();
    updater_lines().clear();
    // Set before the check starts, because the body reads it as it runs.
    workers->keep_sender = c.message.has_value();
    const int before = workers->checks;
    // A check needs no data folder; only the installation does.
    u->spawn_check(false, std::nullopt);
    ASSERT_TRUE(workers->wait_for(workers->checks, before + 1)) << c.what;
    // Without a message there is nothing to do here: the body has already dropped its sender, and
    // poll() must report the stopped worker.
    if (c.message) workers->send(*c.message);
    EXPECT_EQ(poll_while(*u, S{S::Checking{}}), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(u->status(), c.status) << c.what;
    EXPECT_EQ(updater_lines(), c.lines) << c.what;
    EXPECT_EQ(u->poll(), std::nullopt) << c.what;  // the receiver is gone
    EXPECT_EQ(u->status(), c.status) << c.what;
    // No installation from any of these.
    u->spawn_install(data);
    EXPECT_EQ(u->status(), c.status) << c.what;
  }
  EXPECT_EQ(workers->installs, 0);
}

// Installing from the initial status changes nothing. Only with an offer at hand does the missing
// folder matter, and then the status is Failed right after the call, with no worker started and no
// poll needed.
TEST_F(UpdaterFlow, AnInstallationWithoutADataFolderFailsAtOnceAndAFreshUpdaterInstallsNothing) {
  auto u = make();
  u->spawn_install(data);
  EXPECT_EQ(u->status(), S{});
  ASSERT_TRUE(check_offering(*u, offer("1.4.0")).size() == 1);
  u->spawn_install(std::nullopt);
  EXPECT_EQ(u->status(), S{S::Failed{"No data directory configured for update download."}});
  EXPECT_EQ(workers->installs, 0);
}

TEST_F(UpdaterFlow, AReleaseIsAnnouncedOncePerTagAndAssetTime) {
  const std::string ending = " \u2014 open Settings \u2192 System to install";
  auto u = make();
  EXPECT_EQ(check_offering(*u, offer("1.4.0", "t1")),
            std::vector<std::string>{"Update available: 1.4.0" + ending});
  // The second find is silent, yet the status becomes Available as before, so it can still be
  // installed.
  EXPECT_EQ(check_offering(*u, offer("1.4.0", "t1")), std::vector<std::string>{});
  EXPECT_EQ(u->status(), S{S::Available{offer("1.4.0", "t1")}});
  // A new asset time under the same tag counts as a new release; the test build flag changes the
  // wording.
  EXPECT_EQ(check_offering(*u, offer("1.4.0", "t2", true)),
            std::vector<std::string>{"Test build available (1.4.0)" + ending});
  // A failure in between forgets nothing.
  workers->keep_sender = true;
  u->spawn_check(false, data);
  // Three offers came before, so this is the fourth check.
  ASSERT_TRUE(workers->wait_for(workers->checks, 4));
  workers->send(UpdateWorkerMessage(ReleaseCheckResult{ReleaseCheckResult::Failed{"x"}}));
  poll_while(*u, S{S::Checking{}});
  EXPECT_EQ(check_offering(*u, offer("1.4.0", "t2", true)), std::vector<std::string>{});
  // Announced again although "t1" was announced first: only the last announced pair is remembered,
  // and that is now "t2".
  EXPECT_EQ(check_offering(*u, offer("1.4.0", "t1")),
            std::vector<std::string>{"Update available: 1.4.0" + ending});
}

TEST_F(UpdaterFlow, TheLauncherKeepsTheOldExecutableAndStartsNoWorkerElseItIsRemovedAtStart) {
  // `+=` extends the file name to "velmor.old" in the same folder, where `/=` would name an entry
  // below the executable.
  const fs::path old = fs::path(exe) += ".old";
  std::ofstream(old) << "old";
  {
    // Constructing the updater is what cleans up, so the file must survive this line already.
    auto u = make({{"PORTLIGHT", "1"}});
    EXPECT_TRUE(fs::exists(old));
    u->spawn_check(false, data);
    EXPECT_EQ(u->status(), S{});
    u->spawn_install(data);
    EXPECT_EQ(u->poll(), std::nullopt);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(workers->checks, 0);
  }
  // The value counts, not mere presence: "0" behaves as if the launcher were absent.
  auto u = make({{"PORTLIGHT", "0"}});
  // symlink_status does not follow links, so even a dangling link left behind would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(old)));

  // A link goes as the link; what it points to stays.
  const fs::path elsewhere = folder / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::create_symlink(elsewhere, old);
  // The temporary is destroyed at once; its construction alone does the removal.
  make();
  EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
  EXPECT_TRUE(fs::is_regular_file(elsewhere));
  // Nothing there, or no path known: nothing happens.
  make();
  remove_old_executable(std::nullopt);
  EXPECT_TRUE(fs::exists(exe.parent_path()));
}

}  // namespace
}  // namespace velmor::updater::updater_test
