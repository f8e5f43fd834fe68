// The recompile action: finished jobs of the title pruned, one running job per title, the
// compiler it picks (the host's over an installed Zig, Zig alone, none) and where the tools
// folder lies in each storage mode.
#include "velmor/src/recompile/start_recompile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "velmor/src/recompile/zig_tools.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/src/zig/zig_download.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/recompile/recompile_test_support.hpp"
#include "velmor/testing/zig/zig_download_test_support.hpp"

namespace velmor::recompile {
namespace {

namespace stdfs = std::filesystem;
using testing::ScratchHome;

// Runs the action against a scratch home, steering it into each compiler branch with CC, PATH, the
// cache variables and the VELMOR_ZIG variables. Pruning and the one-job rule are checked with jobs
// that never run, recognised by a tag. The other cases start real jobs, wait for or poll their
// status, and read the chosen compiler from the log. The environment and the storage mode are
// shared by the whole process, so each test holds them in scoped objects that end with it.
constexpr std::uint64_t OTHER_TITLE = 0x0004000000123400;
constexpr std::uint64_t PORT_TITLE = 0x00040000000F7E00;
// Naming a missing program in CC makes the host search fail even on a machine that has gcc, which
// is how the tests reach the Zig branches.
constexpr const char* MISSING_CC = "/nonexistent/velmor-cc";
// The notice of the branch without a tools folder. It does not mention curl or wget, which tells
// it apart from the notice for a missing downloader.
constexpr const char* NO_COMPILER_NOTICE =
    "Recompiling needs a C compiler: there is no C compiler (/nonexistent/velmor-cc), install gcc "
    "or clang, or name it in CC.";

// A job whose title and finished state are fixed when it is made, so a list can be set up in a
// known state without running anything. Several jobs may share title and state, so the tag is what
// identifies one in the results.
class StandingJob final : public app::seams::RecompileJob {
 public:
  StandingJob(std::uint64_t title, bool finished, int tag)
      : title_(title), finished_(finished), tag_(tag) {}
  [[nodiscard]] std::uint64_t id() const override { return title_; }
  void cancel() override {}
  [[nodiscard]] bool finished() const override { return finished_; }
  [[nodiscard]] app::seams::RecompileOutcome outcome() const override {
    return {.kind = finished_ ? app::seams::RecompileOutcome::Kind::done
                              : app::seams::RecompileOutcome::Kind::running};
  }
  [[nodiscard]] recompile::RecompileStatus status() const override {
    return recompile::FindingCode{};
  }
  [[nodiscard]] std::chrono::steady_clock::duration elapsed() const override { return {}; }
  [[nodiscard]] int tag() const { return tag_; }

 private:
  std::uint64_t title_;
  bool finished_;
  int tag_;
};

using Jobs = std::vector<std::unique_ptr<app::seams::RecompileJob>>;

std::vector<int> job_tags(const Jobs& jobs) {
  std::vector<int> tags;
  for (const auto& job : jobs) {
    const auto* standing = dynamic_cast<const StandingJob*>(job.get());
    // A job of another class is written as -1 rather than dereferenced. A real job started by
    // mistake therefore shows up as an extra -1 in the compared list.
    tags.push_back(standing != nullptr ? standing->tag() : -1);
  }
  return tags;
}

// The storage mode for one test, Standard again afterwards.
class ScopedStorageMode {
 public:
  explicit ScopedStorageMode(storage::StorageMode mode) { storage::set_active_mode(mode); }
  // The mode before the constructor is not remembered, so scopes of this class must not be nested:
  // the inner one would leave Standard behind for the rest of the outer one.
  ~ScopedStorageMode() { storage::set_active_mode(storage::StorageMode::Standard); }
  // A copy would have a destructor of its own and would set Standard back while the first object
  // is still in use.
  ScopedStorageMode(const ScopedStorageMode&) = delete;
  ScopedStorageMode& operator=(const ScopedStorageMode&) = delete;
};

TEST(StartRecompile, PruningRemovesOnlyTheTitlesFinishedJobs) {
  const struct {
    const char* name;
    std::vector<std::pair<std::uint64_t, bool>> jobs;  // title, finished
    // Tags of the jobs that stay, a tag being the job's position in the case's list. In the second
    // case 0 and 2 are finished jobs of the title and go; 1 is finished but of another title, and
    // 3 is still running, so 1 and 3 stay in that order.
    std::vector<int> kept;
  } cases[] = {
      {"nothing", {}, {}},
      {"the title's finished ones",
       {{PORT_TITLE, true}, {OTHER_TITLE, true}, {PORT_TITLE, true}, {OTHER_TITLE, false}},
       {1, 3}},
      {"a running one stays", {{PORT_TITLE, false}, {PORT_TITLE, true}}, {0}},
      {"other titles only", {{OTHER_TITLE, true}, {OTHER_TITLE, false}}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Jobs jobs;
    for (std::size_t i = 0; i < c.jobs.size(); ++i) {
      jobs.push_back(
          std::make_unique<StandingJob>(c.jobs[i].first, c.jobs[i].second, static_cast<int>(i)));
    }
    prune_recompile_jobs(jobs, PORT_TITLE);
    EXPECT_EQ(job_tags(jobs), c.kept);
  }
}

TEST(StartRecompile, ARunningJobOfTheTitleKeepsASecondFromStarting) {
  ScratchHome home;
  app::testing::TestApp t(home.folder() / "data");
  // Tag 0 is to be pruned, tag 1 stays although it is finished because its title differs, and tag
  // 2 is the running job that ends the call.
  t.app->recompile_jobs.push_back(std::make_unique<StandingJob>(PORT_TITLE, true, 0));
  t.app->recompile_jobs.push_back(std::make_unique<StandingJob>(OTHER_TITLE, true, 1));
  t.app->recompile_jobs.push_back(std::make_unique<StandingJob>(PORT_TITLE, false, 2));
  start_recompile(*t.app,
                  {.dump = home.folder() / "game.cci", .name = "Game", .title_id = PORT_TITLE}, {});
  // The finished job went; the running one is the title's only job.
  EXPECT_EQ(job_tags(t.app->recompile_jobs), (std::vector<int>{1, 2}));
  // A refused second start is silent: the call returns before the search for a compiler, so no
  // notice can be set.
  EXPECT_EQ(t.app->ui.notice, std::nullopt);
}

// The line naming the compiler the job runs with, once the job has ended.
std::string compiler_line(const app::App& app) {
  // The function returns a string, where the ASSERT macros cannot be used, so the expectation is
  // followed by a plain return. That return keeps front() from being called on an empty list.
  EXPECT_EQ(app.recompile_jobs.size(), 1u);
  if (app.recompile_jobs.size() != 1) return {};
  // The log is read only after the job has ended, since a line it had not yet written would be
  // missed.
  EXPECT_TRUE(testing::wait_finished(*app.recompile_jobs.front()));
  for (const std::string& line : velmor::testing::take_log_lines("velmor::recompile")) {
    // The prefix holds the entry's name, so callers must name their entry Game.
    if (line.starts_with("recompiling Game with ")) return line;
  }
  return {};
}

TEST(StartRecompile, TheHostsCompilerWinsOverAnInstalledZig) {
  ScratchHome home;
  // Without a value in CC the search has to find a compiler by itself. The test expects gcc, so
  // gcc must be on the search path of the machine.
  velmor::testing::ScopedEnv cc("CC", nullptr);
  // Spells out what zig_tools_dir and zig_compiler put together in the standard mode, so a new
  // ZIG_VERSION must be followed here too.
  const stdfs::path zig = home.folder() / "cache" / "velmor" / "tools" / "zig-0.17.0" / "zig";
  // Being a regular file is enough for zig_compiler to accept it, so only the order of the search
  // keeps this failing script from being chosen.
  testing::write_script(zig, "#!/bin/sh\nexit 1\n");
  velmor::testing::keep_log_lines("velmor::recompile");
  (void)velmor::testing::take_log_lines("velmor::recompile");

  app::testing::TestApp t(home.folder() / "data");
  // No such dump: the job fails at once, after naming its compiler.
  start_recompile(
      *t.app, {.dump = home.folder() / "missing.cci", .name = "Game", .title_id = OTHER_TITLE}, {});
  EXPECT_EQ(compiler_line(*t.app), "recompiling Game with gcc");
  EXPECT_EQ(t.app->ui.notice, std::nullopt);
}

TEST(StartRecompile, WithoutAHostCompilerTheInstalledZigBuildsTheTitle) {
  ScratchHome home;
  velmor::testing::ScopedEnv cc("CC", MISSING_CC);
  // The same place as in the test above, but now the host search fails and the file is used.
  const stdfs::path zig = home.folder() / "cache" / "velmor" / "tools" / "zig-0.17.0" / "zig";
  // Lies outside the tools folder and is written by the script itself, so it shows that the
  // program was really run and not only named in the log.
  const stdfs::path calls = home.folder() / "zig-calls";
  // Writes down its first argument, then hands the rest to gcc.
  testing::write_script(zig, "#!/bin/sh\necho \"$1\" >> '" + calls.string() +
                                 "'\n[ \"$1\" = cc ] || exit 9\nshift\nexec gcc \"$@\"\n");
  velmor::testing::keep_log_lines("velmor::recompile");
  (void)velmor::testing::take_log_lines("velmor::recompile");

  app::testing::TestApp t(home.folder() / "data");
  const stdfs::path dump = testing::write_fixture_title(home.folder() / "module.cci");
  start_recompile(*t.app, {.dump = dump, .name = "Game", .title_id = PORT_TITLE}, {});
  // The program and its argument are logged together, so the line ends in the path followed by cc.
  EXPECT_EQ(compiler_line(*t.app), "recompiling Game with " + zig.string() + " cc");
  // The cast to a reference throws if the job is of another class, so it also checks that the
  // action made a RecompileJob.
  const auto& job = dynamic_cast<const RecompileJob&>(*t.app->recompile_jobs.front());
  EXPECT_EQ(status_text(job.status()), "done");
  // The library is named after the title id in sixteen upper-case hexadecimal digits, leading
  // zeros kept.
  EXPECT_TRUE(stdfs::is_regular_file(home.install_dir() / "00040000000F7E00.so"));
  std::ifstream in(calls);
  std::string first;
  std::size_t count = 0;
  // The count goes up once per line read, after that line is checked. A call without cc would fail
  // here, and it would also have failed the build through exit 9.
  for (std::string line; std::getline(in, line); ++count) EXPECT_EQ(line, "cc");
  // The version probes, the units and the link.
  EXPECT_GE(count, 3u);
}

TEST(StartRecompile, NoCompilerAndNoZigSetsTheNoticeAndStartsNothing) {
  ScratchHome home;
  velmor::testing::ScopedEnv cc("CC", MISSING_CC);
  const struct {
    const char* name;
    // The two ways zig_tools_dir can give nothing: the standard mode without a cache folder, and
    // another mode without a data folder. Both must end in the same notice, before a downloader is
    // looked for.
    storage::StorageMode mode;
    bool local_cache;  // else XDG_CACHE_HOME and HOME are empty
    bool data_dir;
  } cases[] = {
      {"no local cache", storage::StorageMode::Standard, false, true},
      {"portable without a data folder", storage::StorageMode::Portable, true, false},
  };
  // The tools folder of the standard mode does exist, so the portable case also shows that the
  // action does not fall back to it.
  stdfs::create_directories(home.folder() / "cache" / "velmor" / "tools");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedStorageMode mode(c.mode);
    // Optional, so that only the case without a cache overrides the variables. They end with the
    // loop's pass, after the application declared below them is gone.
    std::optional<velmor::testing::ScopedEnv> xdg;
    std::optional<velmor::testing::ScopedEnv> user_home;
    if (!c.local_cache) {
      xdg.emplace("XDG_CACHE_HOME", "");
      user_home.emplace("HOME", "");
    }
    // The explicit optional gives both arms of the conditional a common type; a bare path and
    // nullopt have none.
    app::testing::TestApp t(c.data_dir ? std::optional(home.folder() / "data") : std::nullopt);
    start_recompile(
        *t.app, {.dump = home.folder() / "game.cci", .name = "Game", .title_id = PORT_TITLE}, {});
    EXPECT_TRUE(t.app->recompile_jobs.empty());
    EXPECT_EQ(t.app->ui.notice, NO_COMPILER_NOTICE);
  }
}

TEST(StartRecompile, WithoutACompilerTheDownloadWaitsForConsent) {
  ScratchHome home;
  velmor::testing::ScopedEnv cc("CC", MISSING_CC);
  // An outside value must not reach this test, since its second half expects the error for missing
  // pins.
  velmor::testing::ScopedEnv size("VELMOR_ZIG_ARCHIVE_SIZE", nullptr);
  app::testing::TestApp t(home.folder() / "data");
  const RecompileEntry entry{
      .dump = home.folder() / "game.cci", .name = "Game", .title_id = OTHER_TITLE};

  // curl is there: no job, the question waits.
  start_recompile(*t.app, entry, {});
  // An empty list, no notice and a set question together single out the consent branch: the notice
  // branches set text, and the others add a job.
  EXPECT_TRUE(t.app->recompile_jobs.empty());
  EXPECT_EQ(t.app->ui.notice, std::nullopt);
  ASSERT_TRUE(t.app->pending_download.has_value());
  EXPECT_EQ(t.app->pending_download->title_id, OTHER_TITLE);
  EXPECT_EQ(t.app->pending_download->dump, entry.dump);

  // Consent starts the job downloading; without the archive's pins the download fails.
  start_recompile(*t.app, *t.app->pending_download, {}, true);
  // The entry passed in was the pending question itself, so this also covers the order inside the
  // action: the question may be cleared only after the entry has been read for the last time.
  EXPECT_EQ(t.app->pending_download, std::nullopt);
  ASSERT_EQ(t.app->recompile_jobs.size(), 1u);
  ASSERT_TRUE(testing::wait_finished(*t.app->recompile_jobs.front()));
  const auto& job = dynamic_cast<const RecompileJob&>(*t.app->recompile_jobs.front());
  // A failed download is reported by the job's status and not by the notice, because the job had
  // already started.
  EXPECT_EQ(status_text(job.status()), std::string("failed, ") + zig::NO_PINS_ERROR);

  // Neither curl nor wget: the notice.
  velmor::testing::ScopedEnv path(
      "PATH", zig::testing::search_path_of(home.folder() / "bare", {"tar"}).c_str());
  // The list is emptied so that the check below speaks of the next call alone.
  t.app->recompile_jobs.clear();
  // Consent is given and still changes nothing, because the downloader is looked for before
  // consent is considered.
  start_recompile(*t.app, entry, {}, true);
  EXPECT_TRUE(t.app->recompile_jobs.empty());
  EXPECT_EQ(t.app->ui.notice,
            "Recompiling needs a C compiler, gcc or clang, or curl or wget for Velmor to download "
            "one: there is no C compiler (/nonexistent/velmor-cc), install gcc or clang, or name "
            "it in CC.");
}

TEST(StartRecompile, ANewUserWithoutACompilerGetsZigDownloadedAndTheTitleBuilt) {
  ScratchHome home;
  const stdfs::path web = home.folder() / "web";
  // The archive lies under release, so the release address set below plus the archive's name leads
  // to it.
  const stdfs::path archive = zig::testing::write_test_archive(web / "release" / zig::ZIG_ARCHIVE,
                                                               home.folder() / "zig-calls");
  zig::testing::HttpServer server(web);
  // Size and digest are taken from the archive just made, so the pins match the bytes the server
  // hands out.
  const std::string size = std::to_string(stdfs::file_size(archive));
  const std::string digest = zig::testing::sha256_of(archive);
  // The mirror list names a file this test does not put on the server, which leaves the release
  // address as the source.
  velmor::testing::ScopedEnv mirrors("VELMOR_ZIG_MIRRORS", server.url("/none.txt").c_str());
  velmor::testing::ScopedEnv release("VELMOR_ZIG_RELEASE_URL", server.url("/release").c_str());
  velmor::testing::ScopedEnv pinned_size("VELMOR_ZIG_ARCHIVE_SIZE", size.c_str());
  velmor::testing::ScopedEnv pinned_digest("VELMOR_ZIG_ARCHIVE_SHA256", digest.c_str());
  // No C compiler anywhere on the search path: only the downloader and tar with its xz.
  velmor::testing::ScopedEnv cc("CC", nullptr);
  velmor::testing::ScopedEnv path(
      "PATH", zig::testing::search_path_of(home.folder() / "bin", {"curl", "tar", "xz"}).c_str());

  app::testing::TestApp t(home.folder() / "data");
  const stdfs::path dump = testing::write_fixture_title(home.folder() / "module.cci");
  start_recompile(*t.app, {.dump = dump, .name = "Game", .title_id = PORT_TITLE}, {});
  // The first call has no consent, so the new user's whole path is taken: the question first, then
  // the job.
  ASSERT_TRUE(t.app->pending_download.has_value());
  start_recompile(*t.app, *t.app->pending_download, {}, true);
  ASSERT_EQ(t.app->recompile_jobs.size(), 1u);
  const auto& job = dynamic_cast<const RecompileJob&>(*t.app->recompile_jobs.front());

  std::vector<RecompileStatus> seen;
  // Keeps a stuck job from hanging the test. When it passes, the last status seen is not Done and
  // the assertion below fails with the whole list.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  for (;;) {
    RecompileStatus now = job.status();
    // Texts are compared, so the list grows only when the readable status changes. The status is
    // stored before the loop may end, so the final one is always last.
    if (seen.empty() || status_text(seen.back()) != status_text(now)) seen.push_back(now);
    if (is_finished(now) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> texts;
  for (const auto& s : seen) texts.push_back(status_text(s));
  const std::string all = ::testing::PrintToString(texts);
  ASSERT_FALSE(seen.empty());
  // The statuses seen are printed with a failure, since a wrong order cannot be understood from
  // the last status alone.
  ASSERT_TRUE(std::holds_alternative<Done>(seen.back())) << all;
  EXPECT_TRUE(std::holds_alternative<Downloading>(seen.front())) << all;
  // Downloading rises (a small archive can arrive between two polls, so its last reading may
  // go unseen here; the download's own test sees it), then the build follows in order.
  std::size_t at = 0;
  // Starts at zero, so the first reading is also checked not to be negative. Readings of 0, 0.4
  // and 1 would pass; 0.4 followed by 0.3 would not.
  float last = 0.0F;
  for (; at < seen.size() && std::holds_alternative<Downloading>(seen[at]); ++at) {
    EXPECT_GE(std::get<Downloading>(seen[at]).fraction, last) << all;
    last = std::get<Downloading>(seen[at]).fraction;
  }
  EXPECT_LE(last, 1.0F) << all;
  // Guards the index below: had every status been Downloading, at would equal the size.
  ASSERT_LT(at, seen.size());
  EXPECT_TRUE(std::holds_alternative<FindingCode>(seen[at])) << all;
  for (std::size_t i = at + 1; i < seen.size(); ++i) {
    // The index is the position of the alternative in RecompileStatus, so the alternatives must
    // stand in the order the phases run. Equal neighbours are allowed, because one phase may show
    // several texts.
    EXPECT_LE(seen[i - 1].index(), seen[i].index()) << all;
  }
  EXPECT_TRUE(stdfs::is_regular_file(home.install_dir() / "00040000000F7E00.so"));
  // The downloaded toolchain compiled it.
  const std::string calls = zig::testing::read_file(home.folder() / "zig-calls");
  // The line must go on after cc, so it shows a call with further arguments and not just the name.
  EXPECT_TRUE(calls.starts_with("cc ")) << calls;
  // The name with .part must be gone after a successful download, so no partial archive stays
  // beside the toolchain.
  EXPECT_FALSE(stdfs::exists(home.folder() / "cache" / "velmor" / "tools" /
                             (std::string(zig::ZIG_ARCHIVE) + ".part")));
}

TEST(StartRecompile, TheToolsFolderByStorageMode) {
  ScratchHome home;
  const stdfs::path data = home.folder() / "data";
  const struct {
    const char* name;
    storage::StorageMode mode;
    // An empty string and a null pointer are different cases: the second and third rows give the
    // cache variable an empty value, and the third gives HOME a null.
    const char* cache;
    const char* user_home;
    std::optional<stdfs::path> data_dir;
    // The expected folders under /c and /h are compared as paths only; zig_tools_dir does not look
    // whether they exist.
    std::optional<stdfs::path> tools;
  } cases[] = {
      {"the local cache", storage::StorageMode::Standard, "/c", "/h", data, "/c/velmor/tools"},
      {"an empty cache variable", storage::StorageMode::Standard, "", "/h", data,
       "/h/.cache/velmor/tools"},
      {"neither", storage::StorageMode::Standard, "", nullptr, data, std::nullopt},
      {"portable", storage::StorageMode::Portable, "/c", "/h", data, data / "tools"},
      {"custom", storage::StorageMode::Custom, "/c", "/h", data, data / "tools"},
      {"portable without a data folder", storage::StorageMode::Portable, "/c", "/h", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so the mode is Standard again before the next one sets its own.
    ScopedStorageMode mode(c.mode);
    velmor::testing::ScopedEnv xdg("XDG_CACHE_HOME", c.cache);
    velmor::testing::ScopedEnv user_home("HOME", c.user_home);
    EXPECT_EQ(zig_tools_dir(c.data_dir), c.tools);
  }
}

TEST(StartRecompile, ZigIsAFileInItsVersionsFolder) {
  ScratchHome home;
  const stdfs::path tools = home.folder() / "tools";
  EXPECT_FALSE(zig_compiler(tools));
  // A folder with the program's name separates a test for existence from the needed test for a
  // regular file.
  stdfs::create_directories(tools / "zig-0.17.0" / "zig");
  EXPECT_FALSE(zig_compiler(tools)) << "a folder is no compiler";
  // The folder has to go first, since the script is later written under the same name.
  stdfs::remove(tools / "zig-0.17.0" / "zig");
  // A working file in a neighbouring version's folder must not be picked up: the version is part
  // of the path, and the tools folder is not searched.
  testing::write_script(tools / "zig-0.16.0" / "zig", "#!/bin/sh\n");
  EXPECT_FALSE(zig_compiler(tools)) << "another version";
  testing::write_script(tools / "zig-0.17.0" / "zig", "#!/bin/sh\n");
  const auto zig = zig_compiler(tools);
  ASSERT_TRUE(zig);
  EXPECT_EQ(zig->program, (tools / "zig-0.17.0" / "zig").string());
  // The subcommand is kept apart from the program, so a path with spaces needs no quoting.
  EXPECT_EQ(zig->args, std::vector<std::string>{"cc"});
}

}  // namespace
}  // namespace velmor::recompile
