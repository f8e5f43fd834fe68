// The mods page's jobs through the application with the real mod manager, tools and curl: a mod
// dropped on the running game with the program's own neighbours, an archive picked through a
// stand-in zenity, and links to the tests' HTTP server on 127.0.0.1.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/fixtures/child_processes.hpp"
#include "testing/fixtures/http_server.hpp"
#include "velmor-base/src/child_process.hpp"
#include "velmor-base/testing/thread_attributes_testing.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor-core/src/mods/mod_manifest.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/neighbours.hpp"
#include "velmor/src/app/poll_results.hpp"
#include "velmor/src/mod_manager/mod_manager_seam.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/platform/zenity_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::app::mod_jobs_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::mods::ModManifest;
using mod_manager::ModJob;
using mod_manager::ModManagerSeam;
using storage::testing::ScratchFolder;
using storage::testing::write_file;
using testing::PORT_TITLE;
using testing::TestApp;

// `7z a` of the named entries of `folder` into the archive.
void pack(const fs::path& folder, const fs::path& archive, const std::vector<std::string>& entries,
          const std::vector<std::string>& switches = {}) {
  // With {"-tzip"} the whole call reads: 7z a -bd -tzip <archive> romfs. The switches stand before
  // the archive's name, and -bd turns the progress display off.
  std::vector<std::string> arguments{"a", "-bd"};
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  arguments.push_back(archive.string());
  arguments.insert(arguments.end(), entries.begin(), entries.end());
  // Runs inside `folder`, so the entries are stored with relative names and the archive has romfs
  // at its top level. The archive's path has to be absolute for the same reason.
  auto child =
      base::ChildProcess::start("7z", arguments, {.folder = folder, .discard_output = true});
  ASSERT_TRUE(child) << child.error();
  // A 7z that doesn't end in time fails like one with a bad exit code. The ASSERT leaves only this
  // helper; the calling test goes on.
  const auto exit = child->wait_for(120s);
  ASSERT_TRUE(exit && exit->code == 0) << "7z failed";
}

// The picker's answer and the mod events taken, frame by frame, until the condition holds.
void pump_until(App& app, const std::function<bool()>& done) {
  // After 30 seconds this records a failure and returns as usual, so a caller that needs the
  // condition has to check it again before relying on it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Both polls run before the condition is looked at, so it sees the state after at least one
    // full frame.
    app.poll_file_dialog(std::chrono::steady_clock::now());
    app.poll_mods();
    if (done()) return;
    // Leaves time to the import thread and the child processes instead of spinning.
    std::this_thread::sleep_for(2ms);
  }
  ADD_FAILURE() << "the application never got there";
}

// The prefix makes an error with the same wording differ from an information text.
std::string status_of(const App& app) {
  if (!app.ui.mods_status) return "none";
  return fmt::format("{} {}", app.ui.mods_status->is_error ? "error" : "info",
                     app.ui.mods_status->text);
}

std::vector<std::string> temporaries(const fs::path& root) {
  std::vector<std::string> names;
  // With the error code, a folder that doesn't exist yields an empty list instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".download-")) names.push_back(name);
  }
  return names;
}

// The manager the program's own neighbours make installs what is dropped on the running game:
// the stand-in that installs nothing fails here.
TEST(ModJobsOfTheApp, AModDroppedOnTheRunningGameIsInstalledByTheProgramsManager) {
  ScratchFolder dir;
  const fs::path data = dir / "data";
  write_file(dir / "pack" / "romfs" / "road.bin", "road");
  pack(dir / "pack", dir / "Road Mod.7z", {"romfs"});
  TestApp t{data};
  App& app = *t.app;
  // The session and the finished setup come before the drop, because the file is meant to be taken
  // as a mod for the running game.
  t.start_session(PORT_TITLE);
  app.setup = SetupState::Done{};
  // Replaces the manager TestApp came with by the one the program itself would use.
  app.ui.mods = neighbours_without_updater().make_mod_manager();

  app.handle_dropped_file(dir / "Road Mod.7z");
  EXPECT_TRUE(app.ui.options_open);
  // The status appears when the job has ended, well or badly. Status_of() in the next check then
  // shows the reason if no mod was installed.
  pump_until(app, [&app] { return app.ui.mods_status.has_value(); });
  const ModManifest manifest = ModManifest::load(data, PORT_TITLE);
  ASSERT_EQ(manifest.mods.size(), 1U) << status_of(app);
  const seams::ModEntry& entry = manifest.mods.front();
  EXPECT_EQ(status_of(app), fmt::format("info Installed '{}' ({} files).{}", entry.name,
                                        entry.file_count, MOD_NEEDS_RESET));
  EXPECT_EQ(entry.file_count, 1U);
  EXPECT_TRUE(entry.has_romfs);
  EXPECT_TRUE(app.ui.mods_need_reset);
  EXPECT_EQ(app.ui.toast, "Mod installed: " + entry.name);
  // The page's list was refreshed along with the status, without a call from the test.
  ASSERT_EQ(app.ui.installed_mods.size(), 1U);
  EXPECT_EQ(app.ui.installed_mods.front().id, entry.id);
  EXPECT_TRUE(fs::exists(core::mods::mods_root(data, PORT_TITLE) / "library" / entry.id / "romfs" /
                         "road.bin"));
}

// Holds the import at its first "Extracting" record until the test has seen it in the job.
struct Probe {
  // Guards the fields below, which the import thread and the test's thread share.
  std::mutex mutex;
  std::condition_variable changed;
  std::string thread;
  bool held = false;
  bool released = false;

  void hold() {
    std::unique_lock lock(mutex);
    held = true;
    // Waits 20 seconds at most, less than pump_until() allows, so the import goes on by itself if
    // the test never lets it go. The predicate also covers a release that came before the wait.
    changed.wait_for(lock, 20s, [this] { return released; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(ModJobsOfTheApp, AnArchiveFromThePickerIsExtractedOnTheImportThreadAndListedFirst) {
  ScratchFolder dir;
  const fs::path data = dir / "data";
  const fs::path root = core::mods::mods_root(data, PORT_TITLE);
  // A mod that is already installed, so that the new one's place in front of it can be seen.
  write_file(root / "library" / "old" / "textures" / "a.png", "png");
  write_file(root / "mods.json", R"({"mods": [{"id": "old", "name": "Old"}]})");
  write_file(dir / "pack" / "romfs" / "a.bin", "a");
  write_file(dir / "pack" / "romfs" / "b.bin", "b");
  pack(dir / "pack", dir / "Sky Pack.7z", {"romfs"});
  platform::testing::StandInZenity zenity;
  // The answer ends with a newline, like a line printed by the program it stands for. It is set
  // before the picker is opened.
  zenity.answer((dir / "Sky Pack.7z").string() + "\n");

  // Shared by the test and the wrapped install function, which lives in the manager and may run on
  // another thread.
  auto probe = std::make_shared<Probe>();
  mod_manager::ModOperations operations = mod_manager::real_mod_operations();
  // The original function is copied into `real` before the assignment replaces it, so the wrapper
  // calls the real install and not itself.
  operations.install = [probe, real = operations.install](
                           const fs::path& data_dir, std::uint64_t title_id, const fs::path& source,
                           const mod_manager::ProgressSink& progress,
                           const mod_manager::CancelFlag& cancel) {
    {
      // The lock ends with this block. Held any longer, it would block the hold() below, which
      // takes the same mutex on this thread.
      const std::lock_guard lock(probe->mutex);
      probe->thread = velmor::testing::current_thread_attributes().name;
    }
    bool first = true;
    const mod_manager::ProgressSink watched = [&](mod_manager::ModProgress p) {
      // Worked out before `p` is moved on. The exchange runs only for an "Extracting" record, so
      // earlier records don't use up `first` and later ones don't stop the thread again.
      const bool extracting = p.title == "Extracting" && std::exchange(first, false);
      // Passed on before the thread is held; the other way round the job wouldn't show
      // "Extracting" while the test waits for it.
      progress(std::move(p));
      if (extracting) probe->hold();
    };
    return real(data_dir, title_id, source, watched, cancel);
  };
  auto owned = std::make_unique<ModManagerSeam>(std::move(operations));
  // Taken before the move. The object itself stays where it is, now owned by the application.
  const ModManagerSeam& mods = *owned;
  TestApp t{data};
  App& app = *t.app;
  app.ui.mods = std::move(owned);

  app.dispatch_action(action::ChooseModArchive{});
  ASSERT_TRUE(app.file_dialog);
  bool extracting = false;
  // Serves the picker and the job alike: the polls first take the archive's path, then the import
  // starts and reaches the held record.
  pump_until(app, [&] {
    const auto* working = mods.manager().job().get<ModJob::Working>();
    extracting = working != nullptr && working->progress.title == "Extracting";
    return extracting;
  });
  EXPECT_TRUE(extracting);
  // The import still stands at the probe, so no result can have been reported.
  EXPECT_FALSE(app.ui.mods_status);
  probe->release();
  pump_until(app, [&app] { return app.ui.mods_status.has_value(); });

  const ModManifest manifest = ModManifest::load(data, PORT_TITLE);
  ASSERT_EQ(manifest.mods.size(), 2U) << status_of(app);
  // A new mod goes to the front of the manifest and "old" moves to the back.
  const seams::ModEntry& entry = manifest.mods.front();
  EXPECT_EQ(manifest.mods.back().id, "old");
  EXPECT_EQ(entry.file_count, 2U);
  EXPECT_EQ(status_of(app),
            fmt::format("info Installed '{}' (2 files).{}", entry.name, MOD_NEEDS_RESET));
  const std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->thread, "qel-mod-import");
}

// ---- Links to the tests' server --------------------------------------------------------------

class ModLinksOfTheApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each archive holds one file named after it, a.bin or b.bin, so the installed content tells
    // which one was picked.
    for (const std::string name : {"a", "b"}) {
      write_file(dir / name / "romfs" / (name + ".bin"), name);
      pack(dir / name, dir / "served" / "files" / (name + ".zip"), {"romfs"}, {"-tzip"});
    }
    // The manager does real work but looks for mods at the test server's addresses.
    app.ui.mods = std::make_unique<ModManagerSeam>(mod_manager::real_mod_operations(sites));
  }
  // A mod of the site whose second file is served at `second`.
  void serve_item(int id, const std::string& second) const {
    // The path mirrors the request below the site's base: item 7 is the file
    // served/site/apiv11/Mod/7/ProfilePage. The doubled braces come out of fmt as single ones, as
    // JSON needs them.
    write_file(dir / "served" / "site" / "apiv11" / "Mod" / std::to_string(id) / "ProfilePage",
               fmt::format(R"({{"_sName": "Two Files", "_aSubmitter": {{"_sName": "Ann"}},
                  "_aFiles": [{{"_sDownloadUrl": "{}", "_sFile": "a.zip"}},
                              {{"_sDownloadUrl": "{}", "_sFile": "b.zip"}}]}})",
                           server.url("/files/a.zip"), server.url(second)));
  }
  // The link fetched through the dispatcher, up to the file choice.
  void fetch_until_choice(const std::string& link) {
    app.dispatch_action(action::FetchModLink{link});
    pump_until(app, [this] { return app.ui.mods->open_item() != nullptr; });
    // Needed after the wait, which also returns when time runs out; the lines below read through
    // the pointer.
    ASSERT_NE(app.ui.mods->open_item(), nullptr) << status_of(app);
    ASSERT_EQ(app.ui.mods->open_item()->files.size(), 2U);
    EXPECT_EQ(app.ui.mods->open_item()->files[0].file_name, "a.zip");
    EXPECT_EQ(app.ui.mods->open_item()->files[1].file_name, "b.zip");
  }
  [[nodiscard]] const mod_manager::ModManager& manager() const {
    // A cast to a reference throws if app.ui.mods holds another kind of manager, so a wrong setup
    // can't pass unnoticed.
    return dynamic_cast<const ModManagerSeam&>(*app.ui.mods).manager();
  }

  ScratchFolder dir;
  velmor::testing::HttpServer server{dir / "served"};
  mod_manager::ModSites sites{.mod_site_base = server.url("/site/"),
                              .release_api_base = server.url("/api/"),
                              .release_web_base = "https://github.com/"};
  fs::path data = dir / "data";
  TestApp t{data};
  App& app = *t.app;
};

TEST_F(ModLinksOfTheApp, ALinkWithTwoFilesOffersThemAndInstallsThePickedOne) {
  serve_item(7, "/files/b.zip");
  app.ui.mods_status = UiStatus{.is_error = true, .text = "earlier"};
  fetch_until_choice("gb:mods:7");
  EXPECT_FALSE(app.ui.mods_status) << "cleared when the job started";
  EXPECT_TRUE(manager().job().is<ModJob::ChooseFile>());

  // Index 1 is the second file, b.zip. The choice closes at once, before the download has
  // finished.
  app.dispatch_action(action::InstallCatalogMod{1});
  EXPECT_EQ(app.ui.mods->open_item(), nullptr);
  pump_until(app, [this] { return app.ui.mods_status.has_value(); });
  const ModManifest manifest = ModManifest::load(data, PORT_TITLE);
  ASSERT_EQ(manifest.mods.size(), 1U) << status_of(app);
  const seams::ModEntry& entry = manifest.mods.front();
  EXPECT_EQ(status_of(app),
            fmt::format("info Installed '{}' (1 files).{}", entry.name, MOD_NEEDS_RESET));
  // b.bin exists only in the second archive, so this shows which file was installed.
  EXPECT_TRUE(fs::exists(core::mods::mods_root(data, PORT_TITLE) / "library" / entry.id / "romfs" /
                         "b.bin"));
  const std::string requests = server.requests();
  // The blank after the name marks the end of the path in the request line. The first file must
  // not have been asked for at all.
  EXPECT_NE(requests.find("GET /files/b.zip "), std::string::npos) << requests;
  EXPECT_EQ(requests.find("GET /files/a.zip "), std::string::npos) << requests;
}

TEST_F(ModLinksOfTheApp, ClosingTheDetailsDuringASlowDownloadCancelsIt) {
  serve_item(8, "/slow/b.zip");
  fetch_until_choice("gb:mods:8");
  app.dispatch_action(action::InstallCatalogMod{1});
  // Waits until bytes have arrived, so the cancel meets a running download and not a job that has
  // yet to start.
  pump_until(app, [this] {
    const auto* working = manager().job().get<ModJob::Working>();
    return working != nullptr && working->progress.bytes_done > 0;
  });
  EXPECT_FALSE(app.ui.mods_status);
  // No item is open any more after the install began, so closing the details cancels the running
  // job.
  app.dispatch_action(action::CloseModDetails{});
  pump_until(app, [this] { return app.ui.mods_status.has_value(); });
  // A cancel by the user is reported as information, not as an error.
  EXPECT_EQ(status_of(app), "info Import cancelled.");
  EXPECT_TRUE(manager().job().is<ModJob::Idle>());
  // The partly written download is gone, and the manifest below has gained no entry.
  EXPECT_TRUE(temporaries(core::mods::mods_root(data, PORT_TITLE)).empty());
  EXPECT_TRUE(ModManifest::load(data, PORT_TITLE).mods.empty());
  // The status alone wouldn't show a curl left running, so the process's children are searched for
  // one.
  for (const std::string& child : velmor::testing::child_processes()) {
    EXPECT_EQ(child.find("(curl)"), std::string::npos) << child;
  }
}

}  // namespace
}  // namespace velmor::app::mod_jobs_test
