// The update's result steps over recording neighbours: mod events and their texts, recompile
// ends with the library switch of the running title, the room's loss and Download Play's
// outcomes (a received game checked, stored privately and booted), and presence sent on change.
#include "velmor/src/app/poll_results.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/native/library_writer.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/app/dlp_game.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/room_fakes_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::app::poll_results_test {
namespace {

namespace stdfs = std::filesystem;
using storage::testing::ScratchFolder;
using testing::PORT_TITLE;
using testing::TestApp;
using testing::VelmorLines;
using ModKind = seams::ModEvent::Kind;

// The stored file is named after this id in 16 hex digits, 0004000100042A00.cia, which the tests
// below spell out.
constexpr std::uint64_t CHILD_TITLE = 0x0004000100042A00;
constexpr std::uint64_t OTHER_TITLE = 0x0004000100031300;
// Five bytes are set and the other eleven are zero; the boot test compares all sixteen with the
// system's configuration.
constexpr std::array<std::uint8_t, 16> HOST_DETAILS = {9, 8, 7, 6, 5};

// lstat judges a link itself instead of its target. The mask drops the file type, leaving values
// such as 0600, and the value for a failed call lies outside the mask, so it can't pass for a real
// mode.
std::uint32_t mode_of(const stdfs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFF;
}

// ---- Mod events -------------------------------------------------------------------------

class QueuedManager final : public seams::ModManager {
 public:
  // The counter belongs to the test, which can still read it after the manager has moved into the
  // app.
  explicit QueuedManager(int& clears) : clears_(clears) {}
  // Handing out the queue empties it, so a second poll without new events gives nothing.
  std::vector<seams::ModEvent> poll() override { return std::exchange(events, {}); }
  void clear_current_install() override { ++clears_; }
  void start_import(const stdfs::path&, std::uint64_t, const stdfs::path&) override {}
  void start_link_fetch(const stdfs::path&, std::uint64_t, std::string) override {}
  void start_catalog_install(const stdfs::path&, std::uint64_t, seams::ResolvedMod,
                             std::uint64_t) override {}
  void request_catalog_page() override {}
  [[nodiscard]] const seams::ResolvedMod* open_item() const override { return nullptr; }
  void close_item() override {}
  void cancel_item_fetch() override {}
  std::string& link_input() override { return link_; }
  std::optional<std::string>& pending_removal() override { return pending_; }

  std::vector<seams::ModEvent> events;

 private:
  std::string link_;
  std::optional<std::string> pending_;
  int& clears_;
};

// Runs an install through poll_mods for different mixes of content and checks the status, the
// toast, the texture reload and the reset flag together.
TEST(PollMods, AnInstalledModNamesWhatItNeedsAndReloadsTexturesLive) {
  struct Case {
    const char* name;
    bool textures, romfs, code;
    const char* status;
    bool reloads;
    bool needs_reset;
  };
  // In the mixed case, textures with RomFS, the reload happens and the reset is still asked for,
  // so reloads and needs_reset are both true.
  const std::vector<Case> cases = {
      {"texture-only", true, false, false, "Installed 'Sky' (3 files). Applied live!", true, false},
      {"code only", false, false, true,
       "Installed 'Sky' (3 files). Click 'Apply & Reset Game' to load RomFS/code changes.", false,
       true},
      {"textures and RomFS", true, true, false,
       "Installed 'Sky' (3 files). Click 'Apply & Reset Game' to load RomFS/code changes.", true,
       true},
      {"nothing the game sees", false, false, false, "Installed 'Sky' (3 files).", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t(std::nullopt);
    t.start_session(PORT_TITLE);
    int clears = 0;
    auto manager = std::make_unique<QueuedManager>(clears);
    manager->events.push_back({.kind = ModKind::installed,
                               .text = "Sky",
                               .files = 3,
                               .has_textures = c.textures,
                               .has_romfs = c.romfs,
                               .has_code = c.code});
    t.app->ui.mods = std::move(manager);
    // Set up before the poll, because the texture reload is seen only through the line it logs.
    VelmorLines lines;
    t.app->poll_mods();

    EXPECT_EQ(clears, 1);
    ASSERT_TRUE(t.app->ui.mods_status);
    EXPECT_FALSE(t.app->ui.mods_status->is_error);
    EXPECT_EQ(t.app->ui.mods_status->text, c.status);
    EXPECT_EQ(t.app->ui.toast, "Mod installed: Sky");
    // The app runs on the test's clock, so the toast's time can be compared exactly.
    EXPECT_EQ(t.app->ui.toast_at, *t.now);
    const std::vector<std::string> logged = VelmorLines::take();
    // Exactly one such line counts as a reload: none means that it was left out, and two would
    // fail a case that expects it.
    const bool reloaded = std::count(logged.begin(), logged.end(),
                                     "mods: live-reloaded texture packs (0 textures active)") == 1;
    EXPECT_EQ(reloaded, c.reloads);
    EXPECT_EQ(t.app->ui.mods_need_reset, c.needs_reset);
  }
}

TEST(PollMods, CatalogueStatusAndErrorEventsSetTheStatusLineInOrder) {
  TestApp t(std::nullopt);
  int clears = 0;
  auto manager = std::make_unique<QueuedManager>(clears);
  // Taken before the move. The object stays where it is when its unique_ptr changes hands, so the
  // reference remains good for queueing more events.
  QueuedManager& queued = *manager;
  t.app->ui.mods = std::move(manager);
  struct Case {
    seams::ModEvent event;
    std::optional<UiStatus> status;
  };
  const std::vector<Case> cases = {
      {{.kind = ModKind::catalog_failed, .text = "timed out"},
       UiStatus{true, "GameBanana catalog failed: timed out"}},
      {{.kind = ModKind::status, .text = "Downloading 40%"}, UiStatus{false, "Downloading 40%"}},
      {{.kind = ModKind::error, .text = "Mod worker stopped unexpectedly."},
       UiStatus{true, "Mod worker stopped unexpectedly."}},
  };
  for (const Case& c : cases) {
    // Each round queues a single event, and its status has to replace the one left by the round
    // before.
    queued.events = {c.event};
    t.app->poll_mods();
    ASSERT_TRUE(t.app->ui.mods_status);
    EXPECT_EQ(t.app->ui.mods_status->is_error, c.status->is_error);
    EXPECT_EQ(t.app->ui.mods_status->text, c.status->text);
  }
  // A catalogue update leaves the line alone; several events in one update apply in order.
  queued.events = {{.kind = ModKind::catalog_updated},
                   {.kind = ModKind::error, .text = "first"},
                   {.kind = ModKind::status, .text = "second"}};
  t.app->poll_mods();
  // The error from the same update is overwritten by the plain status after it, both its text and
  // its error mark.
  EXPECT_EQ(t.app->ui.mods_status->text, "second");
  EXPECT_FALSE(t.app->ui.mods_status->is_error);
  // Dropping the current install and showing a toast belong to the installed event, which this
  // test never queues.
  EXPECT_EQ(clears, 0);
  EXPECT_FALSE(t.app->ui.toast);
}

// ---- Recompile jobs -----------------------------------------------------------------------

class SetJob final : public seams::RecompileJob {
 public:
  // The name is a member of the base class, so it is assigned in the body and not in the
  // initializer list.
  SetJob(std::string job_name, std::uint64_t title, seams::RecompileOutcome outcome)
      : title_(title), outcome_(std::move(outcome)) {
    name = std::move(job_name);
  }
  // The id is the title id, which poll_recompile_jobs compares with the running session's title.
  [[nodiscard]] std::uint64_t id() const override { return title_; }
  void cancel() override {}
  [[nodiscard]] bool finished() const override {
    return outcome_.kind != seams::RecompileOutcome::Kind::running;
  }
  [[nodiscard]] seams::RecompileOutcome outcome() const override { return outcome_; }
  // Any status will do here, since the polling reads only the name, the id, the outcome and the
  // reported flag.
  [[nodiscard]] recompile::RecompileStatus status() const override {
    return recompile::FindingCode{};
  }
  [[nodiscard]] std::chrono::steady_clock::duration elapsed() const override { return {}; }
  // Lets a job that was still running at one update have ended by the next.
  void set(seams::RecompileOutcome outcome) { outcome_ = std::move(outcome); }

 private:
  std::uint64_t title_;
  seams::RecompileOutcome outcome_;
};

seams::RecompileOutcome done() {
  return {.kind = seams::RecompileOutcome::Kind::done};
}
// The text is what the notice shows as the reason; with "cancelled" it makes a cancelled job.
seams::RecompileOutcome failed(std::string text) {
  return {.kind = seams::RecompileOutcome::Kind::failed, .text = std::move(text)};
}

// The install folder of recompiled libraries under a scratch XDG_DATA_HOME, and an app whose
// running session may take an installed library.
class RecompileEnds : public ::testing::Test {
 protected:
  // The variable has to point into the scratch folder before a library is built or looked up, so
  // that the tests never meet the user's own libraries.
  RecompileEnds() : xdg_("XDG_DATA_HOME", (scratch_ / "xdg").c_str()) {
    stdfs::create_directories(install_dir());
    app.library.entries.resize(2);
    app.library.entries[0].title_id = PORT_TITLE;
    app.library.entries[1].title_id = OTHER_TITLE;
    // Marked as installed with no library on disk, so a refresh has to clear the mark.
    app.library.entries[1].installed = true;
  }

  [[nodiscard]] stdfs::path install_dir() const { return scratch_ / "xdg" / "castforge"; }

  // A library of the title installed as a recompile leaves it, digest file and all.
  stdfs::path install(std::uint64_t title) {
    // The library holds one piece of code, at 0x100000, and is named after the title in 16 hex
    // digits. If the build fails, the test is marked as failed and gets an empty path.
    velmor::testing::native::TestLibrary spec;
    spec.entries = {{.address = 0x100000, .code = 1}};
    auto built =
        velmor::testing::native::build_library(spec, install_dir(), fmt::format("{:016X}", title));
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return built ? *built : stdfs::path{};
  }

  // Starts the title so that it may take an installed library, with its text placed at 0x100000,
  // the address of the test library's one entry.
  core::System& run_port_title() {
    core::System& system = t.start_session(PORT_TITLE);
    system.config.use_installed_library = true;
    system.image->exheader.text.address = 0x100000;
    system.image->exheader.text.pages = 4;
    return system;
  }

  // Jobs are appended, so the indexes used in the tests follow the order of these calls.
  void add_job(std::string name, std::uint64_t title, seams::RecompileOutcome outcome) {
    app.recompile_jobs.push_back(std::make_unique<SetJob>(std::move(name), title, outcome));
  }

  // The order of these members matters: xdg_ needs the path of scratch_, and the app is built
  // last, with the variable already changed.
  ScratchFolder scratch_;
  velmor::testing::ScopedEnv xdg_;
  TestApp t{std::nullopt};
  App& app = *t.app;
};

// Follows a finished job through to the running system, which has to end up with a code source
// that knows the library's address.
TEST_F(RecompileEnds, TheRunningTitleSwitchesToItsNewLibrary) {
  core::System& system = run_port_title();
  install(PORT_TITLE);
  add_job("Cinderwing", PORT_TITLE, done());
  app.poll_recompile_jobs();

  EXPECT_EQ(app.ui.notice, "Cinderwing is recompiled, and it runs on the new code now.");
  // A fatal check, since the next line reads through the pointer.
  ASSERT_NE(system.code_source, nullptr);
  EXPECT_TRUE(system.code_source->has_code(0x100000));
  EXPECT_TRUE(app.library.entries[0].installed);
  // Nothing was installed for this title, so the refresh took away the mark the fixture had set.
  EXPECT_FALSE(app.library.entries[1].installed);
  EXPECT_TRUE(app.recompile_jobs.front()->reported);

  // Reported once: the next update says nothing more.
  app.ui.notice.reset();
  // The job is still in the list with the outcome done; only its reported flag keeps the notice
  // from coming back.
  app.poll_recompile_jobs();
  EXPECT_FALSE(app.ui.notice);
}

// The library is still found under its name, so the code gets as far as the switch and fails
// there, not at the lookup before it.
TEST_F(RecompileEnds, ALibraryThatFailsItsCheckAsksForAReset) {
  core::System& system = run_port_title();
  const stdfs::path library = install(PORT_TITLE);
  // Changed after its digest was written.
  stdfs::resize_file(library, stdfs::file_size(library) + 1);
  add_job("Cinderwing", PORT_TITLE, done());
  VelmorLines lines;
  app.poll_recompile_jobs();

  EXPECT_EQ(app.ui.notice,
            "Cinderwing is recompiled. Reset it from the menu, Esc, to run it on the new code.");
  const std::vector<std::string> logged = VelmorLines::take();
  // One failed switch logs one warning, which names the job and carries the loader's reason.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("could not switch Cinderwing to its new code, could not load "))
      << logged[0];
  // The failed switch leaves the session without a code source, just as it was before.
  EXPECT_EQ(system.code_source, nullptr);
}

TEST_F(RecompileEnds, EndsOfOtherTitlesCancelsAndFailures) {
  run_port_title();
  install(OTHER_TITLE);
  // An empty outcome counts as running, so this job is passed over until the test gives it an end.
  add_job("Running", PORT_TITLE, {});
  add_job("Other", OTHER_TITLE, done());
  app.poll_recompile_jobs();
  // Another title's recompile refreshes the library and shows nothing.
  EXPECT_FALSE(app.ui.notice);
  EXPECT_TRUE(app.library.entries[1].installed);
  EXPECT_FALSE(app.recompile_jobs[0]->reported);
  EXPECT_TRUE(app.recompile_jobs[1]->reported);

  // The cast reaches the fake behind the interface to end the job that was left running above.
  dynamic_cast<SetJob&>(*app.recompile_jobs[0]).set(failed("cancelled"));
  app.poll_recompile_jobs();
  EXPECT_FALSE(app.ui.notice);
  // A cancel is silent but still marked as reported, so it isn't looked at again.
  EXPECT_TRUE(app.recompile_jobs[0]->reported);

  add_job("Broken", OTHER_TITLE, failed("the compiler stopped with exit code 1"));
  app.poll_recompile_jobs();
  EXPECT_EQ(app.ui.notice, "Recompiling Broken failed, the compiler stopped with exit code 1");
  // Reported jobs aren't removed: the cancelled, the finished and the failed one are all still
  // there.
  EXPECT_EQ(app.recompile_jobs.size(), 3u);
}

// ---- Room and Download Play ---------------------------------------------------------------

// A CIA whose first content is a runnable title program of the given title.
velmor::testing::Bytes game_cia(std::uint64_t title) {
  const base::Bytes code = velmor::testing::guest::title_program_image();
  velmor::testing::NcchFields fields =
      velmor::testing::title_program_fields(velmor::testing::Bytes(code.begin(), code.end()));
  // The id is written into the program's header, its extended header and the CIA itself, so that
  // the file agrees with itself whichever of them is checked.
  fields.program_id = title;
  fields.exheader.program_id = title;
  velmor::testing::CiaFields cia;
  cia.title_id = title;
  velmor::testing::CiaContent content;
  content.data = velmor::testing::ncch_image(fields).bytes;
  cia.contents.push_back(std::move(content));
  return velmor::testing::cia_image(cia).bytes;
}

class DownloadPlay : public ::testing::Test {
 protected:
  // Joins a room through the recording services, then clears the record, so a test sees only the
  // events it causes itself.
  DownloadPlay() {
    app.port_mode = false;
    app.room_services = testing::recorded_room_services(record);
    app.join_room("10.0.0.7:24873");
    app.dlp_joined_title = CHILD_TITLE;
    record.events.clear();
  }

  // The outcome is set before the poll, so a single update both makes the guest, if there is none,
  // and handles the arrival.
  void arrive(std::optional<velmor::testing::Bytes> cia) {
    record.guest_outcome =
        seams::DlpGameArrived{.cia = std::move(cia), .host_details = HOST_DETAILS};
    app.poll_room();
  }

  [[nodiscard]] stdfs::path data() const { return scratch_ / "data"; }
  // The place a received game is expected at: a dlp folder inside the data folder, with the title
  // id as the file name.
  [[nodiscard]] stdfs::path stored() const { return data() / "dlp" / "0004000100042A00.cia"; }

  ScratchFolder scratch_;
  // Declared before the app and so destroyed after it, because the app's room and guest still
  // write to the record as they go.
  testing::RoomRecord record;
  TestApp t{data()};
  App& app = *t.app;
};

// Follows the bytes from the guest to a running session, and checks the stored file, its
// permissions and the host's details on the way.
TEST_F(DownloadPlay, TheOfferedGameIsStoredPrivatelyAndBooted) {
  arrive(game_cia(CHILD_TITLE));
  ASSERT_TRUE(app.session) << app.ui.notice.value_or("");
  EXPECT_EQ(app.session->path, stored());
  // The details that came with the game have reached the booted system, and the app's own copy is
  // used up, as the next check shows.
  EXPECT_EQ(app.session->system->config.apt_bytes, HOST_DETAILS);
  EXPECT_FALSE(app.dlp_booted);
  // The file is open to its owner only, and so is the folder around it.
  EXPECT_EQ(mode_of(stored()), 0600u);
  EXPECT_EQ(mode_of(stored().parent_path()), 0700u);
  EXPECT_EQ(velmor::storage::testing::read_file(stored()).size(), game_cia(CHILD_TITLE).size());
  EXPECT_FALSE(app.ui.notice);
  // Nothing but the game is left in the folder.
  EXPECT_EQ(
      std::distance(stdfs::directory_iterator(stored().parent_path()), stdfs::directory_iterator()),
      1);

  // The session drops the guest at the next update.
  app.poll_room();
  // The update that booted the game still held the guest; this one sees the session and lets it
  // go.
  EXPECT_EQ(app.dlp_guest, nullptr);
}

TEST_F(DownloadPlay, WhatTheHostMustNotSendIsRefused) {
  struct Case {
    const char* name;
    velmor::testing::Bytes bytes;
    const char* reason;
  };
  // A good game padded to one byte past the limit, so its size is the only thing wrong with it.
  velmor::testing::Bytes oversized = game_cia(CHILD_TITLE);
  oversized.resize(DLP_GAME_LIMIT + 1);
  const std::vector<Case> cases = {
      {"another title", game_cia(OTHER_TITLE), "the host sent another game than the one asked for"},
      {"over 64 MiB", std::move(oversized), "the host sent a game larger than 64 MiB"},
      {"no CIA", velmor::testing::Bytes(0x3000, 0x5A), "the host sent something that isn't a game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A library copy is pending as well, yet refused bytes must not fall back to it, and the path
    // has to be gone afterwards.
    app.dlp_pending_path = "/games/child.cia";
    arrive(c.bytes);
    EXPECT_EQ(app.ui.notice, fmt::format("Download Play could not start the game, {}.", c.reason));
    EXPECT_FALSE(app.session);
    EXPECT_FALSE(app.dlp_booted);
    EXPECT_FALSE(app.dlp_pending_path);
    // The refusal comes before anything is written, so not even the folder exists.
    EXPECT_FALSE(stdfs::exists(data() / "dlp"));
  }
}

TEST_F(DownloadPlay, AGameWithoutBytesBootsTheLibraryCopy) {
  // With neither bytes nor a pending path, the error set in advance is the one shown.
  arrive(std::nullopt);
  EXPECT_EQ(app.ui.notice,
            "Download Play could not start the game, the game to download went missing.");

  const stdfs::path copy = scratch_ / "games" / "child.cia";
  stdfs::create_directories(copy.parent_path());
  const velmor::testing::Bytes cia = game_cia(CHILD_TITLE);
  std::ofstream(copy, std::ios::binary)
      .write(reinterpret_cast<const char*>(cia.data()), static_cast<std::streamsize>(cia.size()));
  app.dlp_pending_path = copy;
  arrive(std::nullopt);
  ASSERT_TRUE(app.session) << app.ui.notice.value_or("");
  // The library's own file is booted where it lies, without a copy in the dlp folder.
  EXPECT_EQ(app.session->path, copy);
  EXPECT_FALSE(app.dlp_pending_path);
}

TEST_F(DownloadPlay, ALinkPlantedAtTheGamesNameIsReplacedNotWrittenThrough) {
  const stdfs::path outside = scratch_ / "outside.txt";
  // Writing through the link would change this text, so finding it intact at the end shows that
  // the link wasn't followed.
  velmor::storage::testing::write_file(outside, "keep");
  stdfs::create_directories(stored().parent_path());
  stdfs::create_symlink(outside, stored());
  arrive(game_cia(CHILD_TITLE));
  EXPECT_TRUE(app.session) << app.ui.notice.value_or("");
  EXPECT_FALSE(stdfs::is_symlink(stored()));
  EXPECT_EQ(velmor::storage::testing::read_file(outside), "keep");
}

TEST(DownloadPlayStore, WithoutADataFolderTheGameGoesToAFolderOfItsOwn) {
  const velmor::testing::Bytes cia = game_cia(CHILD_TITLE);
  // Without a data folder, each call makes a new folder below the system's temporary one, so the
  // same title stored twice gives two paths.
  const auto first = store_dlp_game(std::nullopt, CHILD_TITLE, cia);
  const auto second = store_dlp_game(std::nullopt, CHILD_TITLE, cia);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  for (const stdfs::path& path : {*first, *second}) {
    EXPECT_EQ(path.filename(), "0004000100042A00.cia");
    EXPECT_EQ(path.parent_path().parent_path(), stdfs::temp_directory_path());
    EXPECT_TRUE(path.parent_path().filename().string().starts_with("velmor-dlp-"));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  }
  EXPECT_NE(first->parent_path(), second->parent_path());
  // These folders lie outside any scratch folder, so the test removes them itself.
  stdfs::remove_all(first->parent_path());
  stdfs::remove_all(second->parent_path());
}

TEST_F(DownloadPlay, AStopEmptiesThePendingCopyAndNamesTheReason) {
  app.dlp_pending_path = "/games/child.cia";
  record.guest_outcome = seams::DlpStopped{"the host ended the session"};
  app.poll_room();
  EXPECT_EQ(app.ui.notice, "Download Play stopped, the host ended the session.");
  EXPECT_FALSE(app.dlp_pending_path);
  // Taken out once: the next update shows nothing new.
  app.ui.notice.reset();
  app.poll_room();
  EXPECT_FALSE(app.ui.notice);
  // The guest is polled in both updates: a stop takes out its outcome but keeps the guest while
  // the room lasts.
  EXPECT_EQ(record.guest_polls, 2);
}

TEST_F(DownloadPlay, LosingTheRoomMidTransferDropsTheGuestAndSaysSo) {
  // A stage isn't an end, so the guest stays and the transfer goes on into the next update.
  record.guest_outcome = seams::DlpStage::downloading;
  app.poll_room();
  ASSERT_NE(app.dlp_guest, nullptr);
  // Drops the events of the guest's making, leaving only those of the loss to compare.
  record.events.clear();

  record.connected = false;
  app.poll_room();
  // client 1, the guest's link 2, guest 3.
  EXPECT_EQ(record.events,
            (std::vector<std::string>{"guest 3 dropped", "link 2 dropped", "client 1 left"}));
  EXPECT_EQ(app.dlp_guest, nullptr);
  EXPECT_EQ(app.room, nullptr);
  EXPECT_EQ(app.ui.notice, ROOM_LOST);
  // Only the first update polled the guest; the one that found the room lost returned before it
  // got there.
  EXPECT_EQ(record.guest_polls, 1);
}

// ---- Rich presence ------------------------------------------------------------------------

TEST(Presence, TheActivityOfEachStateIsSentOncePerChange) {
  testing::RoomRecord record;  // outlives the app's room
  TestApp t(std::nullopt);
  App& app = *t.app;
  std::vector<std::optional<seams::Activity>> sent;
  // The real RichPresence with a recording sender, so its holding back of unchanged activities is
  // tested along with the app.
  app.rich_presence = std::make_unique<seams::RichPresence>(
      [&sent](const std::optional<seams::Activity>& a) { sent.push_back(a); });
  app.room_services = testing::recorded_room_services(record);
  app.settings.discord_presence = true;

  app.update_presence();  // no session, nothing sent before: nothing
  EXPECT_TRUE(sent.empty());

  t.start_session(std::nullopt);
  app.session->started_unix = 1'700'000'000;
  app.update_presence();
  app.update_presence();
  // Two updates with the same activity were sent as one.
  ASSERT_EQ(sent.size(), 1u);
  // The session has no name yet and there is no room, so the plain text is used and the state
  // stays empty.
  EXPECT_EQ(sent.back(), (seams::Activity{"In Game", std::nullopt, 1'700'000'000}));

  app.session->name = "Ember Run";
  app.join_room("10.0.0.7:24873");
  app.update_presence();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.back(), (seams::Activity{"Playing Ember Run", "Online Room", 1'700'000'000}));

  app.settings.discord_presence = false;
  app.update_presence();
  // Switching presence off sends one empty activity; the repeat changes nothing and isn't sent.
  app.update_presence();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.back(), std::nullopt);
}

TEST(Presence, ThePortedGameDescribesItselfFromItsState) {
  TestApp t(std::nullopt);
  App& app = *t.app;
  app.settings.discord_presence = true;
  std::vector<seams::PresenceGameState> asked;
  // Keeps each state it is asked about and hands back the start time, so the test sees both what
  // went in and that the answer is used as it is.
  app.presence_activity_text = [&asked](const seams::PresenceGameState& state) {
    asked.push_back(state);
    return seams::Activity{"Chapter", "Flying", state.start};
  };
  t.start_session(PORT_TITLE);
  app.session->started_unix = 42;
  app.session->aim.game_mode = 2;
  app.session->aim.mode_age = 3;
  app.session->aim.stage_chapter = 7;
  // No menu is opened in this test; being suspended is what makes menu_open true below.
  app.suspended = true;

  EXPECT_EQ(presence_activity(app), (seams::Activity{"Chapter", "Flying", 42}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].game_mode, 2u);
  EXPECT_EQ(asked[0].mode_age, 3u);
  EXPECT_EQ(asked[0].stage_chapter, 7u);
  EXPECT_TRUE(asked[0].menu_open);
  EXPECT_FALSE(asked[0].in_room);

  // Another title gets the plain activity.
  t.start_session(OTHER_TITLE);
  app.session->name = "Ember Run";
  EXPECT_EQ(presence_activity(app), (seams::Activity{"Playing Ember Run", std::nullopt, 0}));
  // The function is still set but wasn't asked again, since the session is no longer the ported
  // game's.
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace velmor::app::poll_results_test
