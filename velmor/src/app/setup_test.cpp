// The setup worker over real files in a scratch data folder and real threads: when it boots at
// once and when it starts, the import with its names and failures, the compiled code, the thread.
#include "velmor/src/app/setup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-base/testing/thread_attributes_testing.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/setup_import.hpp"
#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::app::setup_worker_test {
namespace {

namespace stdfs = std::filesystem;
using storage::testing::read_file;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// Runs the setup worker on a small title built in memory and written to a scratch folder, and
// checks the message it sends and the files it leaves. The fixture swaps the application's
// title_boot for a recorder, so a boot made inside spawn_setup_worker shows up in boots_. The
// tests receive the worker's message themselves and never call poll_setup, so a finished worker
// boots nothing here. Other tests call run_setup_job or import_dump on their own thread, some with
// a DumpSource wrapped round the real file to inject an error or a clean-up.
class Variables final : public platform::Environment {
 public:
  explicit Variables(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override {
    const auto it = values_.find(std::string(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

// What one title_boot call was given: the path, and whether a compiled image came with it.
struct Boot {
  stdfs::path path;
  bool image = false;
};

std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, so the names are sorted to compare with a fixed list; by
  // bytes ".3ds" comes before ".cci".
  std::sort(names.begin(), names.end());
  return names;
}

// Blocks until the worker sends. ASSERT cannot be used in a function that returns a value, so a
// missing worker or a closed channel is recorded with EXPECT and handed back as a Failed message.
// The state stays Running afterwards, since only the receiver is read.
SetupMessage wait_for(SetupState& state) {
  auto* running = std::get_if<SetupState::Running>(&state.value);
  EXPECT_NE(running, nullptr);
  if (running == nullptr) return {SetupMessage::Failed{"no worker"}};
  auto message = running->receiver.receive();
  EXPECT_TRUE(message.has_value()) << "the worker ended without its message";
  if (!message) return {SetupMessage::Failed{"closed"}};
  return std::move(*message);
}

// A Ready message gives "(ready)", so comparing it with an expected failure text fails with a
// readable difference.
std::string failure_of(const SetupMessage& message) {
  const auto* failed = std::get_if<SetupMessage::Failed>(&message.value);
  return failed == nullptr ? std::string("(ready)") : failed->text;
}

// A test-built title in a scratch folder, an application over its data folder whose boots are
// written down.
class SetupWorker : public ::testing::Test {
 protected:
  SetupWorker() {
    // The settings path is global, so it is set before the application exists and reset in the
    // destructor; otherwise saves would go outside the scratch folder, or into it from a later
    // test.
    storage::set_settings_path(scratch_ / "settings.toml");
    const base::Bytes built = velmor::testing::guest::title_program_image();
    code_.assign(built.begin(), built.end());
    title_ = velmor::testing::title_program_ncch(code_).bytes;
    set_app(data());
  }
  ~SetupWorker() override { storage::set_settings_path(std::nullopt); }

  // Makes a new application, which also drops the environment, arguments and settings a test case
  // changed on the last one. Compiling is switched off here; the tests that need it turn
  // rurodiriro on.
  void set_app(std::optional<stdfs::path> data_dir) {
    t_ = std::make_unique<testing::TestApp>(std::move(data_dir));
    t_->app->settings.rurodiriro = false;
    t_->app->title_boot = [this](App& /*app*/, const stdfs::path& path, LoadedGame /*game*/,
                                 std::optional<aot::runtime::AotRuntime> image) {
      // Recorded before the answer is chosen, so a boot that fails counts as well.
      boots_.push_back({path, image.has_value()});
      return boot_error_ ? base::Status<std::string>(std::unexpected(*boot_error_))
                         : base::Status<std::string>{};
    };
  }

  [[nodiscard]] stdfs::path data() const { return scratch_ / "data"; }
  [[nodiscard]] stdfs::path game_folder() const { return data() / "game"; }

  // The title under `name` in the titles folder (or at a path of the data folder), padded with
  // zeros to `size` bytes.
  stdfs::path write_title(const stdfs::path& path, std::size_t size = 0) const {
    std::vector<std::uint8_t> bytes = title_;
    // Padding only lengthens: the default size of 0, or one below the title's own, writes the
    // title whole.
    if (bytes.size() < size) bytes.resize(size, 0);
    stdfs::create_directories(path.parent_path());
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the caller loads or copies it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  [[nodiscard]] stdfs::path title(std::string_view name) const {
    return scratch_ / "titles" / name;
  }

  LoadedGame load(const stdfs::path& path) const {
    auto game = load_game(path, data());
    EXPECT_TRUE(game) << (game ? "" : game.error().title);
    return std::move(*game);
  }

  App& app() { return *t_->app; }

  // Declared before t_, so that the folder outlives the application whose data folder lies in it.
  ScratchFolder scratch_;
  std::vector<std::uint8_t> code_;
  std::vector<std::uint8_t> title_;
  std::unique_ptr<testing::TestApp> t_;
  std::vector<Boot> boots_;
  // When set, title_boot fails with this text; when empty, it succeeds.
  std::optional<std::string> boot_error_;
};

TEST_F(SetupWorker, BootsAtOnceOnlyWhenNothingIsToBeImportedOrCompiled) {
  struct Case {
    const char* what;
    bool data_folder;
    bool choose_the_copy;
    bool launcher_dump;  // PORTLIGHT=1 and a dump on the command line
    bool launcher_only;  // PORTLIGHT=1 alone
    // The expected outcome: true when a worker has to start and copy the dump, false when
    // spawn_setup_worker boots the chosen file before it returns.
    bool imports;
  };
  const Case cases[] = {
      {"no data folder", false, false, false, false, false},
      {"the imported copy itself", true, true, false, false, false},
      {"the launcher's command-line dump", true, false, true, false, false},
      {"the launcher without a dump", true, false, false, true, true},
      {"another file", true, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The copy an earlier case imported must not be there for the next one, so each case starts
    // without a data folder.
    stdfs::remove_all(data());
    boots_.clear();
    set_app(c.data_folder ? std::optional(data()) : std::nullopt);
    if (c.launcher_dump || c.launcher_only) {
      app().platform.environment =
          std::make_unique<Variables>(std::map<std::string, std::string>{{"PORTLIGHT", "1"}});
    }
    // Choosing the file that already has the import's own name leaves nothing to copy, although a
    // data folder is there.
    const stdfs::path chosen = c.choose_the_copy
                                   ? write_title(game_folder() / "cinderwing_vigilant.3ds")
                                   : write_title(title("dump.3ds"));
    if (c.launcher_dump) app().args.rom = chosen.string();

    app().spawn_setup_worker(chosen, load(chosen), false, true);
    if (!c.imports) {
      // No waiting is needed: the state is Done and the single boot recorded as soon as the call
      // returns, and the path is saved both in memory and on disk.
      EXPECT_TRUE(app().setup.is<SetupState::Done>());
      ASSERT_EQ(boots_.size(), 1U);
      EXPECT_EQ(boots_[0].path, chosen);
      EXPECT_FALSE(boots_[0].image);
      // Without an import the first boot remembers the chosen file.
      EXPECT_EQ(app().settings.rom_path, chosen);
      EXPECT_EQ(settings::Settings::load_from(scratch_ / "settings.toml").rom_path, chosen);
      continue;
    }
    const auto* running = std::get_if<SetupState::Running>(&app().setup.value);
    ASSERT_NE(running, nullptr);
    // The worker may have got anywhere by now, even to its end, so this holds reliably only if the
    // flag is set before the thread starts and is not cleared after the copy.
    EXPECT_TRUE(running->progress->importing.load());
    const SetupMessage message = wait_for(app().setup);
    const auto* ready = std::get_if<SetupMessage::Ready>(&message.value);
    ASSERT_NE(ready, nullptr) << failure_of(message);
    EXPECT_EQ(ready->path, game_folder() / "cinderwing_vigilant.3ds");
    EXPECT_FALSE(ready->image.has_value()) << "rurodiriro is off";
    EXPECT_EQ(ready->game.game.header.program_id, velmor::testing::TITLE_ID);
    // The worker's game came from the copy's path, and its hash equals that of the chosen file, so
    // both hold the same code.
    EXPECT_EQ(ready->game.code_hash, load(chosen).code_hash);
    EXPECT_TRUE(boots_.empty()) << "the update boots the worker's title";
    // With an import the path is stored when the message arrives, not here.
    EXPECT_FALSE(app().settings.rom_path.has_value());
  }
}

TEST_F(SetupWorker, AFailedBootShowsTheDumpProblemAndClearsTheHoveredFile) {
  boot_error_ = "the loader said no";
  const stdfs::path copy = write_title(game_folder() / "cinderwing_vigilant.3ds");
  // Set beforehand, so the false at the end shows that the failure cleared it.
  app().file_hovered = true;
  // The file is the imported copy and compiling is off, so the boot is tried inside this call and
  // its error is already on the screen when it returns. The problem names the file without its
  // folder.
  app().spawn_setup_worker(copy, load(copy), false, false);
  const auto* problem = std::get_if<SetupState::Problem>(&app().setup.value);
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->problem,
            qel::RomProblem::could_not_open("cinderwing_vigilant.3ds", "the loader said no"));
  EXPECT_FALSE(app().file_hovered);
}

TEST_F(SetupWorker, AnImportReplacesEveryEarlierCopyButFolders) {
  // find_imported_game takes the first of cci, 3ds, cia and cxi that exists, so a copy left over
  // under another extension could be picked instead of the new one. That is why an import deletes
  // the others.
  write_file(game_folder() / "cinderwing_vigilant.cia", "an earlier import");
  write_file(game_folder() / "cinderwing_vigilant.cxi", "another");
  // A folder under an imported name is not a copy and must survive, as must notes.txt, whose name
  // is not one an import gives.
  stdfs::create_directories(game_folder() / "cinderwing_vigilant.cci");
  write_file(game_folder() / "notes.txt", "the user's");
  const stdfs::path source = write_title(title("dump.3ds"));
  app().spawn_setup_worker(source, load(source), false, true);
  const SetupMessage message = wait_for(app().setup);
  ASSERT_TRUE(std::holds_alternative<SetupMessage::Ready>(message.value)) << failure_of(message);
  EXPECT_EQ(names_in(game_folder()),
            (std::vector<std::string>{"cinderwing_vigilant.3ds", "cinderwing_vigilant.cci",
                                      "notes.txt"}));
  EXPECT_EQ(read_file(game_folder() / "cinderwing_vigilant.3ds"), read_file(source));
  EXPECT_TRUE(stdfs::exists(source)) << "the source is only copied";
}

TEST_F(SetupWorker, TheCopyIsNamedByTheSourcesExtension) {
  // The source's extension is matched without regard to case, so DUMP.CIA gives cia. One that is
  // not known, such as bin, or none at all gives cci.
  const std::pair<const char*, const char*> cases[] = {{"DUMP.CIA", "cinderwing_vigilant.cia"},
                                                       {"dump.bin", "cinderwing_vigilant.cci"},
                                                       {"dump.cxi", "cinderwing_vigilant.cxi"},
                                                       {"dump", "cinderwing_vigilant.cci"}};
  const testing::VelmorLines lines;
  for (const auto& [name, imported] : cases) {
    SCOPED_TRACE(name);
    // Emptied for each case, so that the list of names below shows just what this one import made.
    stdfs::remove_all(game_folder());
    const stdfs::path source = write_title(title(name));
    SetupJob job{.path = source,
                 .game = load(source),
                 .import_into = data(),
                 .data_dir = data(),
                 .progress = std::make_shared<AotProgress>()};
    // Runs the job on this thread and returns its message, so there is no channel to wait on.
    const SetupMessage message = run_setup_job(std::move(job));
    const auto* ready = std::get_if<SetupMessage::Ready>(&message.value);
    ASSERT_NE(ready, nullptr) << failure_of(message);
    EXPECT_EQ(ready->path, game_folder() / imported);
    EXPECT_EQ(names_in(game_folder()), std::vector<std::string>{imported});
  }
  const std::vector<std::string> seen = testing::VelmorLines::take();
  // The test's title is so small that its size rounds to 0.0 MiB. Only the start of the line is
  // compared, because the time after " in " differs from run to run.
  const std::string logged = fmt::format("qel: imported ROM (0.0 MiB) to {}",
                                         (game_folder() / "cinderwing_vigilant.cci").string());
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const std::string& line) {
    return line.starts_with(logged + " in ");
  }));
}

// Reads the file, and fails or changes it as the case says.
class FaultySource final : public DumpSource {
 public:
  // Lets `fail_after` bytes through and then fails with `error`: on every read from there on, or
  // with `once` on a single read, after which the inner source goes on where it stopped.
  FaultySource(std::unique_ptr<DumpSource> inner, std::uint64_t fail_after, int error, bool once)
      : inner_(std::move(inner)), fail_after_(fail_after), error_(error), once_(once) {}
  base::Result<std::size_t, int> read(std::span<std::uint8_t> buffer) override {
    // Tested before reading, against the bytes already delivered. With fail_after at 4194304, a
    // first read that fills a whole block passes and the next one fails, so the copy breaks off
    // with data already written.
    if (read_ >= fail_after_ && !(once_ && failed_)) {
      failed_ = true;
      return std::unexpected(error_);
    }
    auto n = inner_->read(buffer);
    if (n) read_ += *n;
    return n;
  }

 private:
  std::unique_ptr<DumpSource> inner_;
  std::uint64_t fail_after_;
  int error_;
  bool once_;
  bool failed_ = false;
  std::uint64_t read_ = 0;
};

TEST_F(SetupWorker, AnIncompleteCopyFailsAndLeavesTheEarlierImport) {
  struct Case {
    const char* what;
    int error;            // 0: the file shrinks after it was measured
    bool once;            // the error comes once, then reads go on
    const char* failure;  // none: the import succeeds
  };
  // One and a half blocks, 4194304 + 2097152 = 6291456 bytes, so the copy needs at least two reads
  // and an error after the first block strikes in the middle.
  const std::uint64_t size = IMPORT_BLOCK_BYTES + IMPORT_BLOCK_BYTES / 2;
  const stdfs::path target = game_folder() / "cinderwing_vigilant.3ds";
  const Case cases[] = {
      {"a closed pipe after one block", EPIPE, false, "Broken pipe"},
      {"an input error after one block", EIO, false, "Input/output error"},
      {"the dump shrinks", 0, false,
       "the dump's size changed during the copy (3145728 of "
       "6291456 bytes)"},
      {"an interrupted read", EINTR, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, because the shrinking case cuts the file and the interrupted one
    // needs its full size again. The target is reset too, so an unchanged text proves that this
    // case did not touch it.
    const stdfs::path source = write_title(title("dump.3ds"), size);
    write_file(target, "an earlier import");
    auto progress = std::make_shared<AotProgress>();
    SetupJob job{.path = source,
                 .game = load(source),
                 .import_into = data(),
                 .data_dir = data(),
                 .progress = progress};
    // Called between the measurement and the copy.
    job.open_source =
        [&c](const stdfs::path& path) -> base::Result<std::unique_ptr<DumpSource>, int> {
      // Cuts the file to 4194304 / 4 * 3 = 3145728 bytes after the job has measured 6291456, which
      // gives the two numbers in the expected text.
      if (c.error == 0) stdfs::resize_file(path, IMPORT_BLOCK_BYTES / 4 * 3);
      auto file = open_dump_file(path);
      // The shrunk file is read without a wrapper: its end comes early but with no error, so only
      // comparing the sizes can tell that the copy is not whole.
      if (!file || c.error == 0) return file;
      return std::make_unique<FaultySource>(std::move(*file), IMPORT_BLOCK_BYTES, c.error, c.once);
    };
    const SetupMessage message = run_setup_job(std::move(job));
    // The total is the size measured before the source was opened, so it stays at 6291456 even for
    // the file that shrank.
    EXPECT_EQ(progress->total.load(), size);
    if (c.failure == nullptr) {
      ASSERT_TRUE(std::holds_alternative<SetupMessage::Ready>(message.value))
          << failure_of(message);
      // Equal contents show that the retry after EINTR neither skipped nor repeated a part, and
      // `done` reaches the full size without counting the failed read.
      EXPECT_EQ(read_file(target), read_file(source));
      EXPECT_EQ(progress->done.load(), size);
      continue;
    }
    EXPECT_EQ(failure_of(message),
              fmt::format("could not copy ROM into {}: {}", target.string(), c.failure));
    EXPECT_EQ(read_file(target), "an earlier import");
    EXPECT_EQ(names_in(game_folder()), std::vector<std::string>{"cinderwing_vigilant.3ds"})
        << "the temporary copy is gone";
  }
}

TEST_F(SetupWorker, OnlyTheTemporariesAnImportLeftAreRemoved) {
  const stdfs::path sentinel = scratch_ / "sentinel";
  write_file(sentinel, "kept");
  // What counts as a leftover: the imported name with one of its four extensions, then ".tmp." and
  // exactly six letters or digits.
  const std::vector<std::string> stale = {
      "cinderwing_vigilant.cci.tmp.a1B2c3", "cinderwing_vigilant.3ds.tmp.XXXXXX",
      "cinderwing_vigilant.cia.tmp.000000", "cinderwing_vigilant.cxi.tmp.zZ9yY8"};
  // Each of these breaks the pattern in one way: no suffix, four characters, seven characters, a
  // hyphen among the six, the extension bin, another name, or no likeness at all.
  const std::vector<std::string> others = {"cinderwing_vigilant.3ds",
                                           "cinderwing_vigilant.3ds.tmp.ab12",
                                           "cinderwing_vigilant.3ds.tmp.ab12cd7",
                                           "cinderwing_vigilant.3ds.tmp.ab-12c",
                                           "cinderwing_vigilant.bin.tmp.a1B2c3",
                                           "other.3ds.tmp.a1B2c3",
                                           "notes.txt"};
  for (const std::string& name : stale) write_file(game_folder() / name, "half a dump");
  for (const std::string& name : others) write_file(game_folder() / name, "not ours");
  // Names alike that are a folder and a link: neither is what an import makes.
  stdfs::create_directories(game_folder() / "cinderwing_vigilant.cci.tmp.F0LDER" / "inner");
  // The link points to a regular file, so a check that followed links would take it for a
  // leftover. The sentinel's text is read again below to show that its target was not touched.
  stdfs::create_symlink(sentinel, game_folder() / "cinderwing_vigilant.cxi.tmp.L1nk00");

  remove_stale_import_copies(game_folder());
  std::vector<std::string> kept = others;
  kept.emplace_back("cinderwing_vigilant.cci.tmp.F0LDER");
  kept.emplace_back("cinderwing_vigilant.cxi.tmp.L1nk00");
  // Everything but the stale names is expected, sorted the same way as names_in sorts.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(game_folder()), kept);
  EXPECT_EQ(read_file(sentinel), "kept");
  remove_stale_import_copies(scratch_ / "missing");  // no game folder: nothing to do
}

// Cleans the game folder, as another process's start-up would, before the copy's first read.
class CleaningSource final : public DumpSource {
 public:
  CleaningSource(std::unique_ptr<DumpSource> inner, stdfs::path folder)
      : inner_(std::move(inner)), folder_(std::move(folder)) {}
  base::Result<std::size_t, int> read(std::span<std::uint8_t> buffer) override {
    // Cleans once, on the first read; the later blocks are passed straight through.
    if (!cleaned_) {
      remove_stale_import_copies(folder_);
      cleaned_ = true;
    }
    return inner_->read(buffer);
  }

 private:
  std::unique_ptr<DumpSource> inner_;
  stdfs::path folder_;
  bool cleaned_ = false;
};

TEST_F(SetupWorker, AnImportUnderWayKeepsItsTemporaryThroughAClean) {
  // One byte more than a block, 4194305 in all, so the copy has to read and write again after the
  // clean has run.
  const stdfs::path source = write_title(title("dump.3ds"), IMPORT_BLOCK_BYTES + 1);
  const stdfs::path target = game_folder() / "cinderwing_vigilant.3ds";
  AotProgress progress;
  // If the clean deleted the temporary, the import would have no file left to move to the target
  // and would fail. The clean runs in the importing process itself, so the import's hold must be
  // visible there as well, not only to other processes.
  const auto imported = import_dump(
      source, target, progress,
      [this](const stdfs::path& path) -> base::Result<std::unique_ptr<DumpSource>, int> {
        auto file = open_dump_file(path);
        if (!file) return file;
        return std::make_unique<CleaningSource>(std::move(*file), game_folder());
      });
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(read_file(target), read_file(source));
  EXPECT_EQ(names_in(game_folder()), std::vector<std::string>{"cinderwing_vigilant.3ds"});
}

TEST_F(SetupWorker, EachStepsFailureHasItsText) {
  const stdfs::path source = write_title(title("dump.3ds"));
  // The game is loaded from the good source whatever `from` is, so the text that comes back is
  // from the job's own steps and not from the loading here.
  const auto run = [&](const stdfs::path& from, const stdfs::path& into) {
    SetupJob job{.path = from,
                 .game = load(source),
                 .import_into = into,
                 .data_dir = into,
                 .progress = std::make_shared<AotProgress>()};
    return failure_of(run_setup_job(std::move(job)));
  };
  // A file where the game folder should be.
  write_file(scratch_ / "blocked" / "game", "a file");
  // Only the start is compared, since the rest is the system's reason for not creating a folder
  // where a file stands.
  EXPECT_TRUE(run(source, scratch_ / "blocked")
                  .starts_with(fmt::format("could not create {}: ",
                                           (scratch_ / "blocked" / "game").string())));
  EXPECT_EQ(
      run(title("gone.3ds"), data()),
      fmt::format("could not inspect {}: No such file or directory", title("gone.3ds").string()));
  // A folder in the copy's place cannot be replaced by it.
  stdfs::create_directories(game_folder() / "cinderwing_vigilant.3ds" / "inside");
  // The copy itself succeeds here; the last step fails, as a file cannot be renamed over a folder.
  // The list of names then shows that the temporary was removed after this late failure too.
  EXPECT_EQ(run(source, data()), fmt::format("could not finalize imported ROM {}: Is a directory",
                                             (game_folder() / "cinderwing_vigilant.3ds").string()));
  EXPECT_EQ(names_in(game_folder()), std::vector<std::string>{"cinderwing_vigilant.3ds"});
  stdfs::remove_all(game_folder());
  // The copy itself chosen, but it does not open.
  write_file(game_folder() / "cinderwing_vigilant.3ds", "no dump");
  // Source and target are the same file, so the job gets as far as opening it, and the text speaks
  // of the imported ROM.
  const std::string opened = run(game_folder() / "cinderwing_vigilant.3ds", data());
  EXPECT_TRUE(opened.starts_with(fmt::format("could not open imported ROM {}: ",
                                             (game_folder() / "cinderwing_vigilant.3ds").string())))
      << opened;
}

TEST_F(SetupWorker, CompiledCodeIsLoadedFromTheCacheOrCompiledIntoIt) {
  app().settings.rurodiriro = true;
  const stdfs::path copy = write_title(game_folder() / "cinderwing_vigilant.3ds");
  LoadedGame game = load(copy);
  // The cached image is found by title and code hash. The path is worked out before `game` is
  // moved into the worker below.
  const stdfs::path cache = aot_cache_path(data(), game.game.header.program_id, game.code_hash);
  // Nothing cached: the worker compiles and saves the image, without an import.
  app().spawn_setup_worker(copy, std::move(game), false, false);
  const auto* running = std::get_if<SetupState::Running>(&app().setup.value);
  ASSERT_NE(running, nullptr);
  // The chosen file is the imported copy, so the worker was started only to compile.
  EXPECT_FALSE(running->progress->importing.load());
  SetupMessage message = wait_for(app().setup);
  const auto* ready = std::get_if<SetupMessage::Ready>(&message.value);
  ASSERT_NE(ready, nullptr) << failure_of(message);
  EXPECT_EQ(ready->path, copy);
  EXPECT_TRUE(ready->image.has_value());
  EXPECT_TRUE(stdfs::is_regular_file(cache));
  // Cached now: booted at once with the image.
  app().spawn_setup_worker(copy, load(copy), false, false);
  // The same copy has the same hash and so the same cache file, and no worker is needed. This is
  // the first recorded boot, because the first worker's message was never given to poll_setup.
  EXPECT_TRUE(app().setup.is<SetupState::Done>());
  ASSERT_EQ(boots_.size(), 1U);
  EXPECT_TRUE(boots_[0].image);
  // The interpreter asked for: no image, whatever is cached.
  app().args.interpreter = true;
  app().spawn_setup_worker(copy, load(copy), false, false);
  ASSERT_EQ(boots_.size(), 2U);
  // rurodiriro is still on and the image still cached, so the argument alone decides here.
  EXPECT_FALSE(boots_[1].image);
}

TEST_F(SetupWorker, ARebuildDeletesTheCachedImageEvenWhenTheWorkerFails) {
  app().settings.rurodiriro = true;
  const stdfs::path source = write_title(title("dump.3ds"));
  LoadedGame game = load(source);
  const stdfs::path cache = aot_cache_path(data(), game.game.header.program_id, game.code_hash);
  write_file(cache, "an old image");
  // The game is already in memory, so the file can go; the worker then fails at its first look at
  // the source.
  stdfs::remove(source);  // the import cannot even measure it
  app().spawn_setup_worker(source, std::move(game), true, false);
  // Checked before the worker is waited for, so spawn_setup_worker has to delete the image before
  // it returns; left to the worker, the deletion might not have happened yet.
  EXPECT_FALSE(stdfs::exists(cache));
  const SetupMessage message = wait_for(app().setup);
  EXPECT_EQ(failure_of(message),
            fmt::format("could not inspect {}: No such file or directory", source.string()));
  // A failed worker must not put an image back either.
  EXPECT_FALSE(stdfs::exists(cache));
}

// A worker that reports its own thread's name and stack size through the dump it opens.
TEST(SetupWorkerThread, RunsOnQelAotCompileWithA16MiBStack) {
  // Shared with the function that runs on the worker's thread. The worker fills it before sending
  // its message and the test reads it after receiving that, so no lock is needed.
  auto seen = std::make_shared<velmor::testing::ThreadAttributes>();
  const ScratchFolder scratch;
  write_file(scratch / "dump.3ds", "x");
  // The game and the data folder keep their defaults, as the job ends when the source refuses to
  // open.
  SetupJob job{.path = scratch / "dump.3ds",
               .import_into = scratch / "data",
               .progress = std::make_shared<AotProgress>()};
  job.open_source = [seen](const stdfs::path&) -> base::Result<std::unique_ptr<DumpSource>, int> {
    *seen = velmor::testing::current_thread_attributes();
    // EACCES is what the message's ending, "Permission denied", comes from.
    return std::unexpected(EACCES);
  };
  auto receiver = start_setup_worker(std::move(job));
  ASSERT_TRUE(receiver) << receiver.error();
  const auto message = receiver->receive();
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(failure_of(*message).ends_with(": Permission denied")) << failure_of(*message);
  EXPECT_EQ(seen->name, "qel-aot-compile");
  EXPECT_EQ(seen->stack, SETUP_WORKER_STACK_BYTES);
}

// The setup screen's reads of the progress while the worker imports and compiles.
TEST_F(SetupWorker, ThreadsShareOnlyTheProgressWhileItIsPolled) {
  app().settings.rurodiriro = true;
  // Three blocks, 12582912 bytes, so that `done` moves several times while this thread reads it.
  const stdfs::path source = write_title(title("dump.3ds"), 3 * IMPORT_BLOCK_BYTES);
  app().spawn_setup_worker(source, load(source), true, false);
  auto* running = std::get_if<SetupState::Running>(&app().setup.value);
  ASSERT_NE(running, nullptr);
  while (true) {
    auto message = running->receiver.try_receive();
    if (message) {
      ASSERT_TRUE(std::holds_alternative<SetupMessage::Ready>(message->value))
          << failure_of(*message);
      break;
    }
    // Empty is the only error that may go on. Closed would mean that the worker ended without a
    // message, and the loop would never finish.
    ASSERT_EQ(message.error(), base::TryReceiveError::Empty);
    // What the setup screen reads each frame; ThreadSanitizer checks these reads.
    const AotProgress& shown = *running->progress;
    // Relaxed loads are enough, since each number is only displayed and no other data is read on
    // the strength of it.
    static_cast<void>(shown.done.load(std::memory_order_relaxed));
    static_cast<void>(shown.total.load(std::memory_order_relaxed));
    static_cast<void>(shown.stage.load(std::memory_order_relaxed));
    static_cast<void>(shown.importing.load(std::memory_order_relaxed));
    ::usleep(100);
  }
  // The Running state still holds the progress after the message has been taken, so the last stage
  // can be read here.
  EXPECT_EQ(running->progress->stage.load(), 3);
}

// In a forked child: the log file and the working folder are the process's.
TEST(SetupWorkerFirstStart, OpensTheLogFileAndCopiesTheOldSavesBeforeTheImport) {
  // The fast style forks and goes on in the child with the same scratch folder; the threadsafe
  // style would start the test afresh in a new process.
  GTEST_FLAG_SET(death_test_style, "fast");
  const ScratchFolder dir;
  const stdfs::path data = dir / "data";
  const stdfs::path work = dir / "work";
  // The child's exit code tells where it failed: 2 if the dump does not load or the data folder
  // exists too early, 1 if the worker fails or the log and pending flags are wrong. std::exit does
  // not destroy locals, so the child leaves the scratch folder for the checks below.
  EXPECT_EXIT(
      {
        write_file(work / "user" / "saves" / "slot0", "kept");
        stdfs::current_path(work);
        storage::set_settings_path(dir / "settings.toml");
        const base::Bytes built = velmor::testing::guest::title_program_image();
        const std::vector<std::uint8_t> code(built.begin(), built.end());
        const auto title = velmor::testing::title_program_ncch(code).bytes;
        write_file(dir / "dump.3ds", std::string(title.begin(), title.end()));
        testing::TestApp t{data};
        t.app->settings.rurodiriro = false;
        t.app->data_dir_pending = true;
        auto game = load_game(dir / "dump.3ds", std::nullopt);
        if (!game || stdfs::exists(data)) std::exit(2);
        t.app->spawn_setup_worker(dir / "dump.3ds", std::move(*game), false, true);
        const SetupMessage message = wait_for(t.app->setup);
        const bool ready = std::holds_alternative<SetupMessage::Ready>(message.value);
        std::exit(ready && t.app->log_file_open && !t.app->data_dir_pending ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The old saves lay in "user" under the child's working folder and keep their relative path in
  // the data folder.
  EXPECT_EQ(read_file(data / "user" / "saves" / "slot0"), "kept");
  EXPECT_NE(read_file(data / "velmor.log").find("qel: imported ROM"), std::string::npos)
      << "the log file was open before the import";
  EXPECT_TRUE(stdfs::exists(data / "game" / "cinderwing_vigilant.3ds"));
  EXPECT_FALSE(stdfs::exists(dir / "settings.toml")) << "an import stores no rom_path here";
}

}  // namespace
}  // namespace velmor::app::setup_worker_test
