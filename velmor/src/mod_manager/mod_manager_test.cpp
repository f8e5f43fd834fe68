// The mod manager's two lanes over scripted operations on real threads: what each starter leaves
// in the job, what poll reports and when, cancels, failed starts and the seam's view; and a drop
// of the manager during a real download.
#include "velmor/src/mod_manager/mod_manager.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "testing/fixtures/child_processes.hpp"
#include "testing/fixtures/http_server.hpp"
#include "testing/fixtures/log_lines.hpp"
#include "velmor-base/testing/thread_attributes_testing.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/src/mod_manager/mod_manager_seam.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::mod_manager::manager_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::mods::ModEntry;

constexpr std::uint64_t TITLE = 0x00040000000F7E00;
// Passed through and never opened: the scripted download and install ignore the folder.
const fs::path DATA = "/scripted/data";

// Builds a mod with one file per name, each 2048 bytes, so tests can tell files apart by name and
// know the expected size.
ResolvedMod resolved_with(std::vector<std::string> names) {
  ResolvedMod mod;
  mod.name = "Two Files";
  mod.author = "Ann";
  for (std::string& name : names) {
    RemoteFile file;
    file.size = 2048;
    // Uses the name before the next line moves it away.
    file.url = "http://127.0.0.1/" + name;
    file.file_name = std::move(name);
    mod.files.push_back(std::move(file));
  }
  return mod;
}

// Builds the record a test expects. The two optional arguments default to none, which is what a
// starter without a known size reports.
ModProgress record(std::string title, std::string detail,
                   std::optional<std::uint64_t> expected_bytes = std::nullopt,
                   std::optional<float> fraction = std::nullopt) {
  ModProgress p;
  p.expected_bytes = expected_bytes;
  p.title = std::move(title);
  p.detail = std::move(detail);
  p.fraction = fraction;
  return p;
}

// What the scripted operations answer and what they saw, shared with the workers.
struct Script {
  // Guards what the test and the worker threads both touch.
  std::mutex mutex;
  // Shared by the waits for calls, progress, the gate and finished bodies, so each change notifies
  // all waiters and each waiter checks its own condition.
  std::condition_variable changed;
  bool gate_open = false;  // every operation waits here; downloads and installs also end on cancel
  std::vector<std::string> calls;
  std::vector<std::string> threads;  // the system's name of each call's thread
  int spawns = 0;
  int bodies_run = 0;  // worker bodies that have returned, their messages sent
  std::optional<std::string> spawn_error;
  bool spawn_drops_body = false;  // the start succeeds, the body never runs
  int progress_records = 0;       // sent by a download or an install before it waits
  bool progress_sent = false;
  // One file by default, so a link fetch goes on to the download without a choice.
  base::Result<ResolvedMod, std::string> resolved = resolved_with({"a.zip"});
  InstallResult installed =
      ModEntry{.id = "sky", .name = "Sky", .has_textures = true, .file_count = 3};
  // Answers for the catalogue, taken from the front, one per fetch.
  std::deque<CatalogResult> pages;

  // Adds the call and its thread's name under one lock, so the entries at the same index in
  // `calls` and `threads` belong together.
  void note(std::string call) {
    const std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    threads.push_back(velmor::testing::current_thread_attributes().name);
    changed.notify_all();
  }
  // True when the job's flag ended the wait.
  bool wait(const CancelFlag* cancel) {
    std::unique_lock lock(mutex);
    while (true) {
      // The flag is looked at before the gate, so a cancelled job ends as cancelled even when the
      // gate is open.
      if (cancel && (*cancel)->load()) return true;
      if (gate_open) return false;
      // Setting the cancel flag does not notify `changed`, so the wait wakes each millisecond to
      // read the flag again.
      changed.wait_for(lock, 1ms);
    }
  }
  // The gate stays open from here on: operations started later pass it without waiting.
  void open() {
    const std::lock_guard lock(mutex);
    gate_open = true;
    changed.notify_all();
  }
  // Waits until that many operations have begun. A test that leaves the gate closed then knows its
  // worker is inside the operation and cannot finish yet.
  void await_calls(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 20s, [&] { return calls.size() >= count; });
    // A fatal assertion in a helper leaves the helper alone; the calling test goes on, marked as
    // failed.
    ASSERT_GE(calls.size(), count);
  }
  void await_progress() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 20s, [&] { return progress_sent; });
    ASSERT_TRUE(progress_sent);
  }
  // Progress, then the gate or the cancel.
  InstallResult finish(const ProgressSink& progress, const CancelFlag& cancel) {
    for (int i = 1; i <= progress_records; ++i) {
      progress(record("Working", fmt::format("step {}", i)));
    }
    {
      const std::lock_guard lock(mutex);
      // Set after the last record has been sent, so a test that has seen it finds them all in the
      // channel with one poll.
      progress_sent = true;
      changed.notify_all();
    }
    // The error carries the shared cancel text, which the manager turns into a notice; another
    // text would be reported as a failure.
    if (wait(&cancel)) return std::unexpected(std::string(CANCELLED));
    const std::lock_guard lock(mutex);
    return installed;
  }
};

// Each closure holds a share of the script, so a worker that is still running when its test ends
// has a live script to use.
ModOperations scripted(const std::shared_ptr<Script>& s) {
  ModOperations o;
  o.resolve = [s](std::string_view link) {
    // Noted before the wait, so `await_calls` returns while the operation is still held at the
    // gate.
    s->note(fmt::format("resolve {}", link));
    // Resolving has no cancel flag in the manager's interface, so the gate alone ends this wait.
    s->wait(nullptr);
    const std::lock_guard lock(s->mutex);
    return s->resolved;
  };
  o.download = [s](const fs::path&, std::uint64_t, const ResolvedMod&, const RemoteFile& file,
                   const ProgressSink& progress, const CancelFlag& cancel) {
    s->note("download " + file.file_name);
    return s->finish(progress, cancel);
  };
  o.install = [s](const fs::path&, std::uint64_t, const fs::path& source,
                  const ProgressSink& progress, const CancelFlag& cancel) {
    s->note("install " + source.filename().string());
    return s->finish(progress, cancel);
  };
  o.fetch_catalog = [s]() -> CatalogResult {
    s->note("catalog");
    s->wait(nullptr);
    const std::lock_guard lock(s->mutex);
    // A fetch beyond the scripted pages answers with an error that names the cause.
    if (s->pages.empty()) return std::unexpected(std::string("no page scripted"));
    CatalogResult page = std::move(s->pages.front());
    s->pages.pop_front();
    return page;
  };
  o.spawn = [s](std::string name,
                std::move_only_function<void()> body) -> std::expected<void, std::string> {
    {
      const std::lock_guard lock(s->mutex);
      // Counted before the scripted outcomes, so a failed or dropped start counts as a spawn too.
      ++s->spawns;
      if (s->spawn_error) return std::unexpected(*s->spawn_error);
      // The body is destroyed unrun and its sender with it. To the manager this looks like a
      // worker that died before sending anything.
      if (s->spawn_drops_body) return {};
    }
    // Runs the body on a real thread and counts it once it has returned, when its closing message
    // is already in the channel.
    return base::try_spawn_worker(std::move(name), 0, [s, body = std::move(body)]() mutable {
      body();
      const std::lock_guard lock(s->mutex);
      ++s->bodies_run;
      s->changed.notify_all();
    });
  };
  return o;
}

// Flattens an event to its kind and its main detail, so that expected lists can be written as
// plain strings, such as "Installed Sky" or "CatalogLoaded 2".
std::string described(const ModEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ModEvent::Installed>) {
          return "Installed " + e.entry.name;
        } else if constexpr (std::is_same_v<E, ModEvent::CatalogLoaded>) {
          return fmt::format("CatalogLoaded {}", e.entries.size());
        } else if constexpr (std::is_same_v<E, ModEvent::CatalogFailed>) {
          return "CatalogFailed " + e.text;
        } else if constexpr (std::is_same_v<E, ModEvent::Notice>) {
          return "Notice " + e.text;
        } else {
          return "Failed " + e.text;
        }
      },
      event.value);
}

using Events = std::vector<std::string>;

// Polls until the manager reports something or the condition holds.
Events poll_until(ModManager& m, const std::function<bool(const ModManager&)>& done = {}) {
  // The limit is there for a hang; a passing test leaves the loop as soon as something arrives.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    Events events;
    for (const ModEvent& e : m.poll()) events.push_back(described(e));
    // Returns the events of a single poll. When the condition ended the loop the list is empty,
    // which callers check to show that the change came without an event.
    if (!events.empty() || (done && done(m))) return events;
    std::this_thread::sleep_for(1ms);
  }
  // Not fatal: the caller gets an empty list and its own comparison fails as well.
  ADD_FAILURE() << "the manager reported nothing";
  return {};
}

// Null unless a job is Working. The pointer leads into the manager's job, so it is fetched anew
// after each poll.
const ModProgress* working(const ModManager& m) {
  const auto* w = m.job().get<ModJob::Working>();
  return w ? &w->progress : nullptr;
}

bool choosing(const ModManager& m) {
  return m.job().is<ModJob::ChooseFile>();
}

// Model and id are the same for all entries, so two of them differ by name alone.
CatalogEntry entry_named(std::string name) {
  CatalogEntry e;
  e.model = "Mod";
  e.name = std::move(name);
  e.id = 1;
  return e;
}

class ModManagerLanes : public ::testing::Test {
 protected:
  // Frees workers still held at the gate. A resolve or a catalogue fetch has no flag to end it,
  // and the manager, destroyed after this, would otherwise wait its full limit for a held resolve.
  void TearDown() override { script->open(); }
  [[nodiscard]] int spawns() const {
    const std::lock_guard lock(script->mutex);
    return script->spawns;
  }
  [[nodiscard]] std::vector<std::string> calls() const {
    const std::lock_guard lock(script->mutex);
    return script->calls;
  }

  // Declared before the manager, whose initialiser reads it.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  ModManager m{scripted(script)};
};

TEST_F(ModManagerLanes, AJobStartedWhileOneWorksIsDroppedWithoutAWord) {
  m.start_import(DATA, TITLE, "/mods/a.zip");
  // With the gate closed the import is now under way and stays so, which makes the next three
  // starts meet a Working job.
  script->await_calls(1);
  const ModJob first = m.job();
  m.start_link_fetch(DATA, TITLE, "gb:mods:1");
  m.start_import(DATA, TITLE, "/mods/b.zip");
  m.start_remote_install(DATA, TITLE, resolved_with({"c.zip"}), 0);
  // Neither the state nor the first record has changed, and the spawn count below shows that no
  // further thread was started.
  EXPECT_EQ(m.job(), first);
  EXPECT_EQ(spawns(), 1);
  EXPECT_TRUE(m.poll().empty());
  script->open();
  EXPECT_EQ(poll_until(m), Events{"Installed Sky"});
  EXPECT_TRUE(m.job().is<ModJob::Idle>());
  // The refused starts were not queued either: no second operation ran after the first ended.
  EXPECT_EQ(calls(), std::vector<std::string>{"install a.zip"});
  EXPECT_TRUE(m.poll().empty()) << "nothing is pending after the job";
}

TEST_F(ModManagerLanes, TheFirstRecordOfEachStarter) {
  // Dropping the body also closes the channel, but this test does not poll, so the manager has not
  // noticed and still shows the record.
  script->spawn_drops_body = true;  // the first record stays
  struct Case {
    std::string name;
    std::function<void(ModManager&)> start;
    ModProgress first;
  };
  const std::vector<Case> cases = {
      {"a link", [](ModManager& x) { x.start_link_fetch(DATA, TITLE, "gb:mods:7"); },
       record("Resolving", "Fetching metadata for gb:mods:7...")},
      {"an archive", [](ModManager& x) { x.start_import(DATA, TITLE, "/m/Sky Pack.zip"); },
       record("Preparing", "Importing Sky Pack.zip...")},
      {"a folder with a slash", [](ModManager& x) { x.start_import(DATA, TITLE, "/m/Folder/"); },
       record("Preparing", "Importing Folder...")},
      {"the root", [](ModManager& x) { x.start_import(DATA, TITLE, "/"); },
       record("Preparing", "Importing mod...")},
      {"a name that is no UTF-8",
       [](ModManager& x) { x.start_import(DATA, TITLE, "/m/\xff\xfe.zip"); },
       record("Preparing", "Importing mod...")},
      {"a file of known size",
       [](ModManager& x) { x.start_remote_install(DATA, TITLE, resolved_with({"a.zip"}), 0); },
       record("Downloading", "Starting download of a.zip...", 2048, 0.0F)},
      {"a file of unknown size",
       [](ModManager& x) {
         // Without a size the first record has neither expected bytes nor a fraction, unlike the
         // case above with 2048 and 0.
         ResolvedMod mod = resolved_with({"a.zip"});
         mod.files[0].size.reset();
         x.start_remote_install(DATA, TITLE, std::move(mod), 0);
       },
       record("Downloading", "Starting download of a.zip...")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager for each case, because the last one is still Working and would ignore the next
    // start.
    ModManager fresh{scripted(script)};
    c.start(fresh);
    ASSERT_NE(working(fresh), nullptr);
    EXPECT_EQ(*working(fresh), c.first);
  }
}

TEST_F(ModManagerLanes, ALinkWithOneFileIsInstalledWithoutAChoice) {
  script->open();
  m.start_link_fetch(DATA, TITLE, "gb:mods:7");
  EXPECT_EQ(poll_until(m), Events{"Installed Sky"});
  EXPECT_EQ(calls(), (std::vector<std::string>{"resolve gb:mods:7", "download a.zip"}));
  // Both calls ran on the fetch thread: the download of a single file starts no thread of its own.
  EXPECT_EQ(script->threads, (std::vector<std::string>{"qel-mod-fetch", "qel-mod-fetch"}));
}

// A link with two files waits for the user's pick; what each next step makes of the choice.
TEST_F(ModManagerLanes, APendingChoiceAndWhatReplacesIt) {
  script->resolved = resolved_with({"a.zip", "b.zip"});
  script->open();
  struct Case {
    std::string name;
    // Gets the manager and a copy of the choice, taken as a screen would take it.
    std::function<void(ModManager&, ResolvedMod)> step;
    std::optional<std::string> first_title;  // none: Idle
    int spawned = 0;                         // threads started by the step
    Events events;
    std::vector<std::string> last_calls;
  };
  const std::vector<Case> cases = {
      {"a link fetch",
       [](ModManager& x, ResolvedMod) { x.start_link_fetch(DATA, TITLE, "l"); },
       "Resolving",
       1,
       {},
       {}},
      {"an import",
       [](ModManager& x, ResolvedMod) { x.start_import(DATA, TITLE, "/m/z.zip"); },
       "Preparing",
       1,
       {"Installed Sky"},
       {"install z.zip"}},
      {"the index of the file count",
       [](ModManager& x, ResolvedMod mod) {
         // Two files have the indices 0 and 1, so 2 is the first one refused: the manager goes
         // Idle and starts no thread.
         x.start_remote_install(DATA, TITLE, std::move(mod), 2);
       },
       std::nullopt,
       0,
       {},
       {}},
      {"the second file",
       [](ModManager& x, ResolvedMod mod) {
         // Index 1 picks the second file, which the recorded call "download b.zip" confirms.
         x.start_remote_install(DATA, TITLE, std::move(mod), 1);
       },
       "Downloading",
       1,
       {"Installed Sky"},
       {"download b.zip"}},
      {"a cancel", [](ModManager& x, ResolvedMod) { x.cancel_job(); }, std::nullopt, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModManager fresh{scripted(script)};
    fresh.start_link_fetch(DATA, TITLE, "gb:mods:7");
    // The choice arrives without an event, so the loop ends by the condition and the list is
    // empty.
    EXPECT_TRUE(poll_until(fresh, choosing).empty());
    ASSERT_TRUE(choosing(fresh));
    const std::optional<ResolvedMod> choice = fresh.clone_choice();
    ASSERT_TRUE(choice);
    EXPECT_EQ(*choice, resolved_with({"a.zip", "b.zip"}));
    // The script is shared by all the cases, so spawns and calls are compared with their counts
    // from before the step.
    const int before = spawns();
    const std::size_t called = calls().size();
    c.step(fresh, *choice);
    EXPECT_EQ(spawns() - before, c.spawned);
    // Checked without a poll in between: each step gives up the choice at once.
    EXPECT_FALSE(fresh.clone_choice());
    if (c.first_title) {
      ASSERT_NE(working(fresh), nullptr);
      EXPECT_EQ(working(fresh)->title, *c.first_title);
    } else {
      EXPECT_TRUE(fresh.job().is<ModJob::Idle>());
      EXPECT_TRUE(fresh.poll().empty());
    }
    // The link fetch expects no event, since the same two-file answer would lead to another choice
    // and not to a result.
    if (!c.events.empty()) {
      EXPECT_EQ(poll_until(fresh), c.events);
      const std::vector<std::string> all = calls();
      // Compares just the calls made after the step and leaves out those of earlier cases.
      EXPECT_EQ(
          std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(called), all.end()),
          c.last_calls);
    }
  }
}

TEST_F(ModManagerLanes, ACancelEndsEveryKindOfJobWithTheSameNotice) {
  struct Case {
    std::string name;
    std::function<void(ModManager&)> start;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"a link fetch while it resolves",
       [](ModManager& x) { x.start_link_fetch(DATA, TITLE, "gb:mods:7"); },
       {"resolve gb:mods:7"}},
      {"an import",
       [](ModManager& x) { x.start_import(DATA, TITLE, "/m/a.zip"); },
       {"install a.zip"}},
      {"a download",
       [](ModManager& x) { x.start_remote_install(DATA, TITLE, resolved_with({"a.zip"}), 0); },
       {"download a.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own script, as opening the gate for one would leave it open for the next.
    auto own = std::make_shared<Script>();
    ModManager fresh{scripted(own)};
    c.start(fresh);
    // The cancel must meet a running operation, so the test waits until the worker has entered it.
    own->await_calls(1);
    fresh.cancel_job();
    EXPECT_TRUE(working(fresh)) << "the job ends through its worker";
    // The import and the download end on the flag itself. The resolve needs the gate: it returns a
    // good answer, and the manager's check after it turns the job into a cancel.
    own->open();  // a resolve that returns after the cancel
    EXPECT_EQ(poll_until(fresh), Events{"Notice Import cancelled."});
    EXPECT_TRUE(fresh.job().is<ModJob::Idle>());
    // For the link this shows that no download followed the resolve, although the mod has a single
    // file.
    EXPECT_EQ(own->calls, c.calls);
  }
  // Idle: nothing to cancel.
  m.cancel_job();
  EXPECT_TRUE(m.job().is<ModJob::Idle>());
  EXPECT_TRUE(m.poll().empty());
}

TEST_F(ModManagerLanes, ErrorsAndLostWorkersFailTheJob) {
  script->open();
  // A server's text that merely begins with the word must stay a failure and not be taken for the
  // user's cancel.
  script->installed = std::unexpected(std::string("Cancelled by the server"));
  m.start_import(DATA, TITLE, "/m/a.zip");
  EXPECT_EQ(poll_until(m), Events{"Failed Cancelled by the server"});
  script->resolved = std::unexpected(std::string("Mod not found"));
  m.start_link_fetch(DATA, TITLE, "gb:mods:7");
  EXPECT_EQ(poll_until(m), Events{"Failed Mod not found"});

  // From here on starts succeed but nothing runs, so both lanes meet a closed channel with no
  // closing message in it.
  script->spawn_drops_body = true;
  m.start_import(DATA, TITLE, "/m/a.zip");
  EXPECT_EQ(poll_until(m), Events{"Failed Mod worker stopped unexpectedly."});
  // The lane is free again after the loss, and a new job could start.
  EXPECT_TRUE(m.job().is<ModJob::Idle>());
  m.request_catalog_page();
  EXPECT_EQ(poll_until(m), Events{"CatalogFailed Catalog worker stopped unexpectedly."});
  EXPECT_EQ(m.catalog_error(), "Catalog worker stopped unexpectedly.");
  EXPECT_FALSE(m.catalog_loading());
}

TEST_F(ModManagerLanes, OnlyTheLastOfAFramesProgressRecordsStays) {
  script->progress_records = 5;
  m.start_import(DATA, TITLE, "/m/a.zip");
  // Waits until all five records are sent while the gate still holds the install, so the poll
  // below meets records and no result.
  script->await_progress();
  EXPECT_TRUE(m.poll().empty());
  ASSERT_NE(working(m), nullptr);
  // One poll took in all five and kept the last; the first record set by the starter is gone too.
  EXPECT_EQ(*working(m), record("Working", "step 5"));
  script->open();
  EXPECT_EQ(poll_until(m), Events{"Installed Sky"});
}

TEST_F(ModManagerLanes, OneCatalogueRequestAtATimeAndAFailureKeepsTheLastPage) {
  // Good, failed, good: the middle one shows that an error leaves the page before it in place.
  script->pages = {std::vector<CatalogEntry>{entry_named("A")},
                   std::unexpected(std::string("timed out")),
                   std::vector<CatalogEntry>{entry_named("B"), entry_named("C")}};
  m.request_catalog_page();
  // Refused, because the first request set the loading flag before its worker had done anything.
  m.request_catalog_page();
  EXPECT_TRUE(m.catalog_loading());
  script->await_calls(1);
  EXPECT_EQ(spawns(), 1);
  script->open();
  EXPECT_EQ(poll_until(m), Events{"CatalogLoaded 1"});
  EXPECT_EQ(m.catalog(), std::vector<CatalogEntry>{entry_named("A")});
  EXPECT_FALSE(m.catalog_loading());

  m.request_catalog_page();
  EXPECT_EQ(poll_until(m), Events{"CatalogFailed timed out"});
  // The failure was reported, yet the page from the first request is still there.
  EXPECT_EQ(m.catalog(), std::vector<CatalogEntry>{entry_named("A")});
  EXPECT_EQ(m.catalog_error(), "timed out");
  // The event comes once, while the error text can be read for as long as the screen needs it.
  EXPECT_TRUE(m.poll().empty());
  EXPECT_EQ(m.catalog_error(), "timed out") << "kept until the next request";

  m.request_catalog_page();
  // The request itself clears the error, before any answer is there; the old page stays until the
  // new one arrives.
  EXPECT_FALSE(m.catalog_error());
  EXPECT_EQ(m.catalog(), std::vector<CatalogEntry>{entry_named("A")});
  EXPECT_EQ(poll_until(m), Events{"CatalogLoaded 2"});
  EXPECT_EQ(m.catalog()->at(1), entry_named("C"));
  EXPECT_EQ(calls(), (std::vector<std::string>(3, "catalog")));
}

// A job and a catalogue request run side by side; both answered before one poll, the job's
// event comes first.
TEST_F(ModManagerLanes, JobEventsComeBeforeTheCataloguesInOnePoll) {
  script->pages = {std::vector<CatalogEntry>{}};
  // The catalogue is asked first on purpose: the order of the events then comes from `poll` and
  // not from the order of the requests.
  m.request_catalog_page();
  m.start_import(DATA, TITLE, "/m/a.zip");
  script->await_calls(2);
  script->open();
  {
    std::unique_lock lock(script->mutex);
    // Waits for both bodies to return, so that both answers lie in their channels before the
    // single poll below.
    script->changed.wait_for(lock, 20s, [this] { return script->bodies_run == 2; });
  }
  Events events;
  for (const ModEvent& e : m.poll()) events.push_back(described(e));
  EXPECT_EQ(events, (Events{"Installed Sky", "CatalogLoaded 0"}));
}

TEST_F(ModManagerLanes, AThreadThatCannotStartLeavesTheLaneIdle) {
  // Begins to keep this logger's lines; the take that follows throws away earlier ones, so the
  // comparison sees this test's alone.
  velmor::testing::keep_log_lines("velmor::mod_manager");
  (void)velmor::testing::take_log_lines("velmor::mod_manager");
  script->spawn_error = "Resource temporarily unavailable";
  m.start_link_fetch(DATA, TITLE, "gb:mods:7");
  // The starter had already set the job to Working and must undo that, or the next two starts
  // would be ignored.
  EXPECT_TRUE(m.job().is<ModJob::Idle>());
  m.start_import(DATA, TITLE, "/m/a.zip");
  m.start_remote_install(DATA, TITLE, resolved_with({"a.zip"}), 0);
  EXPECT_TRUE(m.job().is<ModJob::Idle>());
  EXPECT_TRUE(m.poll().empty());
  // One line for each refused start, in order, with the starter's own word for its thread.
  EXPECT_EQ(velmor::testing::take_log_lines("velmor::mod_manager"),
            (std::vector<std::string>{
                "mod_manager: failed to spawn URL fetch thread: Resource temporarily unavailable",
                "mod_manager: failed to spawn import thread: Resource temporarily unavailable",
                "mod_manager: failed to spawn remote install thread: Resource temporarily "
                "unavailable"}));
  m.request_catalog_page();
  EXPECT_FALSE(m.catalog_loading());
  // The catalogue's failure is put in the error text for the screen and, as the last check shows,
  // not in the log.
  EXPECT_EQ(m.catalog_error(), "Could not start catalog fetch: Resource temporarily unavailable");
  EXPECT_TRUE(m.poll().empty());
  EXPECT_TRUE(velmor::testing::take_log_lines("velmor::mod_manager").empty());
}

TEST_F(ModManagerLanes, EachWorkerRunsOnItsNamedThread) {
  script->open();
  script->pages = {std::vector<CatalogEntry>{}};
  // Two files, so that the download is started by the choice and runs on the download thread
  // instead of the fetch thread.
  script->resolved = resolved_with({"a.zip", "b.zip"});
  m.start_link_fetch(DATA, TITLE, "gb:mods:7");
  EXPECT_TRUE(poll_until(m, choosing).empty());
  m.start_remote_install(DATA, TITLE, *m.clone_choice(), 0);
  EXPECT_EQ(poll_until(m), Events{"Installed Sky"});
  m.start_import(DATA, TITLE, "/m/a.zip");
  EXPECT_EQ(poll_until(m), Events{"Installed Sky"});
  m.request_catalog_page();
  EXPECT_EQ(poll_until(m), Events{"CatalogLoaded 0"});
  EXPECT_EQ(calls(), (std::vector<std::string>{"resolve gb:mods:7", "download a.zip",
                                               "install a.zip", "catalog"}));
  // The system keeps 15 bytes of a name.
  EXPECT_EQ(script->threads, (std::vector<std::string>{"qel-mod-fetch", "qel-mod-downloa",
                                                       "qel-mod-import", "qel-gb-catalog"}));
}

// ---- The application's seam ------------------------------------------------------------------

TEST(ModManagerSeamView, EventsBecomeTheSeamsKindsAndTheChoiceItsOpenItem) {
  auto script = std::make_shared<Script>();
  script->open();
  script->resolved = resolved_with({"a.zip", "b.zip"});
  // Textures and code are set and the third flag is not, so a mix-up between them in the mapping
  // would show.
  script->installed =
      ModEntry{.id = "r", .name = "Road", .has_textures = true, .has_exefs = true, .file_count = 4};
  script->pages = {std::vector<CatalogEntry>{}, std::unexpected(std::string("down"))};
  ModManagerSeam seam{scripted(script)};
  using Kind = app::seams::ModEvent::Kind;
  const auto poll_seam = [&seam] {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto events = seam.poll();
      // A pending choice brings no event, so the open item ends the loop as well.
      if (!events.empty() || seam.open_item() != nullptr) return events;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "nothing arrived";
    return std::vector<app::seams::ModEvent>{};
  };

  // Set by hand because the fetch takes its link as an argument and leaves the field alone; the
  // field is there to be cleared further down.
  seam.manager().link_input() = "gb:mods:7";
  seam.start_link_fetch(DATA, TITLE, "gb:mods:7");
  EXPECT_TRUE(poll_seam().empty());
  ASSERT_NE(seam.open_item(), nullptr);
  EXPECT_EQ(seam.open_item()->name, "Two Files");
  ASSERT_EQ(seam.open_item()->files.size(), 2U);
  EXPECT_EQ(seam.open_item()->files[0].file_name, "a.zip");
  EXPECT_EQ(seam.open_item()->files[1].file_name, "b.zip");
  // The item is copied into the parameter before the start gives up the choice it points to, and
  // so is the pointer's last use.
  seam.start_catalog_install(DATA, TITLE, *seam.open_item(), 1);
  EXPECT_EQ(seam.open_item(), nullptr);
  const auto installed = poll_seam();
  ASSERT_EQ(installed.size(), 1U);
  EXPECT_EQ(installed[0].kind, Kind::installed);
  EXPECT_EQ(installed[0].text, "Road");
  EXPECT_EQ(installed[0].files, 4U);
  EXPECT_TRUE(installed[0].has_textures);
  EXPECT_FALSE(installed[0].has_romfs);
  // Comes from the entry's `has_exefs`.
  EXPECT_TRUE(installed[0].has_code);
  EXPECT_EQ(script->calls.back(), "download b.zip");
  seam.clear_current_install();
  EXPECT_EQ(seam.manager().link_input(), "");

  // Closing the item discards the choice.
  seam.start_link_fetch(DATA, TITLE, "gb:mods:7");
  EXPECT_TRUE(poll_seam().empty());
  ASSERT_NE(seam.open_item(), nullptr);
  seam.close_item();
  // Gone at once, without a poll, as no worker was running.
  EXPECT_EQ(seam.open_item(), nullptr);
  EXPECT_TRUE(seam.manager().job().is<ModJob::Idle>());

  script->installed = std::unexpected(std::string("Bad archive"));
  seam.start_import(DATA, TITLE, "/m/a.zip");
  const auto failed = poll_seam();
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].kind, Kind::error);
  EXPECT_EQ(failed[0].text, "Bad archive");
  // The operation itself answers with the cancel text here, with no cancel asked for; the text
  // alone decides that it becomes a status and not an error.
  script->installed = std::unexpected(std::string(CANCELLED));
  seam.start_import(DATA, TITLE, "/m/a.zip");
  const auto cancelled = poll_seam();
  ASSERT_EQ(cancelled.size(), 1U);
  EXPECT_EQ(cancelled[0].kind, Kind::status);
  EXPECT_EQ(cancelled[0].text, "Import cancelled.");
  seam.request_catalog_page();
  // The event says just that the page changed; its entries are not part of it.
  EXPECT_EQ(poll_seam().at(0).kind, Kind::catalog_updated);
  seam.request_catalog_page();
  const auto down = poll_seam();
  ASSERT_EQ(down.size(), 1U);
  EXPECT_EQ(down[0].kind, Kind::catalog_failed);
  EXPECT_EQ(down[0].text, "down");
}

// ---- Real downloads --------------------------------------------------------------------------

// The program's end drops the manager: its running download's curl is reaped within 2 s.
TEST(ModManagerWorkers, DroppedDuringASlowDownloadItsClientIsGoneWithinTwoSeconds) {
  const storage::testing::ScratchFolder dir;
  velmor::testing::HttpServer server{dir / "served"};
  const fs::path data = dir / "data";
  // Held by pointer so that the test can destroy the manager at a moment of its choosing and time
  // it.
  auto manager = std::make_unique<ModManager>(real_mod_operations());
  ResolvedMod mod = resolved_with({"slow.zip"});
  // Replaces the made-up address with one on the local test server.
  mod.files[0].url = server.url("/slow/slow.zip");
  manager->start_remote_install(data, TITLE, mod, 0);
  // Waits for the first bytes, which prove that the client process is running; a drop before that
  // could pass without having ended anything.
  EXPECT_TRUE(poll_until(*manager, [](const ModManager& x) {
                const ModProgress* p = working(x);
                return p != nullptr && p->bytes_done > 0;
              }).empty());
  ASSERT_GT(working(*manager)->bytes_done, 0U);
  const auto began = std::chrono::steady_clock::now();
  manager.reset();
  // The destructor gives up after 2 s, so a shorter time means that the worker really ended and
  // the wait did not just run out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  for (const std::string& child : velmor::testing::child_processes()) {
    EXPECT_EQ(child.find("(curl)"), std::string::npos) << child;
  }
  std::vector<std::string> left;
  // With the error code a folder that does not exist gives an empty loop instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(core::mods::mods_root(data, TITLE), ec)) {
    const std::string name = e.path().filename().string();
    // The prefix marks unfinished downloads, so the cancelled one must have removed its own before
    // the manager was gone.
    if (name.starts_with(".download-")) left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << fmt::format("{}", fmt::join(left, ", "));
}

}  // namespace
}  // namespace velmor::mod_manager::manager_test
