// Loading test-built titles, the compiled-code cache with the real compiler, the imported dump's
// name and search, and dump path comparison.
#include "velmor/src/app/game_loading.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "qel-common/src/hooks/override_table.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/fnv.hpp"
#include "velmor-memory/core_switches.hpp"
#include "velmor/src/app/startup.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// Writes the first `size` bytes, which must not exceed what `bytes` holds; a smaller size makes a
// truncated dump. The temporary stream closes at the end of its statement, so the file is complete
// on return.
void write_title_file(const stdfs::path& path, const velmor::testing::Bytes& bytes,
                      std::size_t size) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

// The build's own release, which names no code in a test build.
const seams::PortRelease& stock() {
  // Static, so the returned reference stays valid and the release is built once for all tests in
  // the process.
  static const seams::PortRelease release = seams::built_port_release();
  return release;
}

// Matching by prefix leaves out the parts of a log line that vary, such as sizes, durations and
// paths.
bool any_line_starts(const std::vector<std::string>& lines, std::string_view start) {
  return std::any_of(lines.begin(), lines.end(),
                     [start](const std::string& line) { return line.starts_with(start); });
}

// The test-built title, whole and cut off inside its ExeFS header.
class LoadingTitles : public ::testing::Test {
 protected:
  // Keeps the code in `code_` as the expected value and writes two dumps from one title. An ExeFS
  // header is 0x200 bytes long, so ending the file 0x100 past its offset keeps the NCCH header
  // whole and cuts that header in half.
  void SetUp() override {
    const base::Bytes built = velmor::testing::guest::title_program_image();
    code_.assign(built.begin(), built.end());
    const velmor::testing::NcchImage title = velmor::testing::title_program_ncch(code_);
    write_title_file(title_path(), title.bytes, title.bytes.size());
    write_title_file(scratch_ / "titles" / "damaged.cxi", title.bytes,
                     static_cast<std::size_t>(title.exefs_offset) + 0x100);
  }

  [[nodiscard]] stdfs::path title_path() const { return scratch_ / "titles" / "title.cxi"; }
  // SetUp does not create this folder; tests that need something in it make it themselves or have
  // the cache save do so.
  [[nodiscard]] stdfs::path data() const { return scratch_ / "data"; }
  // The hash over the text, whose byte size is the code's word 1.
  [[nodiscard]] std::uint64_t expected_hash() const {
    // Word 1 starts at byte 4 and is read little-endian. Hashing just that many bytes checks that
    // load_game stops at the end of the text and leaves the rest of the code out.
    const auto text_size = base::load_le<std::uint32_t>(code_.data() + 4);
    return base::fnv1a64(std::span<const std::uint8_t>(code_).first(text_size));
  }
  // The fatal ASSERT macros need a function returning void, so this one reports a failed load
  // through EXPECT_TRUE, with the problem's title in the message.
  [[nodiscard]] LoadedGame loaded() const {
    auto game = load_game(title_path(), data());
    EXPECT_TRUE(game) << (game ? "" : game.error().title);
    return std::move(*game);
  }

  ScratchFolder scratch_;
  std::vector<std::uint8_t> code_;
};

TEST_F(LoadingTitles, ATitleLoadsWithItsCodeAndTheHashOfItsText) {
  const LoadedGame game = loaded();
  EXPECT_EQ(game.code, code_);
  EXPECT_EQ(game.code_hash, expected_hash());
  // FNV-1a over no bytes returns the offset basis, so this rules out a match that came from
  // hashing an empty text on both sides.
  EXPECT_NE(game.code_hash, base::FNV_OFFSET_BASIS);
  EXPECT_EQ(game.game.header.program_id, velmor::testing::TITLE_ID);
}

TEST_F(LoadingTitles, DamagedAndMissingDumpsGiveTheirProblems) {
  // A name that is not UTF-8 shows as "rom".
  const stdfs::path unnamed = scratch_ / "titles" / "\xFF\xFE.cxi";
  // The bytes FF and FE cannot occur in UTF-8, so the copy has the same damage under a name that
  // cannot be shown.
  stdfs::copy_file(scratch_ / "titles" / "damaged.cxi", unnamed);
  struct Damaged {
    stdfs::path path;
    std::string shown;
  };
  for (const Damaged& d :
       {Damaged{scratch_ / "titles" / "damaged.cxi", "damaged.cxi"}, Damaged{unnamed, "rom"}}) {
    auto damaged = load_game(d.path, data());
    ASSERT_FALSE(damaged) << d.shown;
    EXPECT_EQ(damaged.error().title, "Could Not Open ROM");
    // Fatal, because the checks below index into the paragraphs.
    ASSERT_EQ(damaged.error().paragraphs.size(), 3u);
    const std::string lead = "Failed to read '" + d.shown + "': ";
    EXPECT_TRUE(damaged.error().paragraphs[0].starts_with(lead)) << damaged.error().paragraphs[0];
    // The reader's own error follows the colon.
    EXPECT_GT(damaged.error().paragraphs[0].size(), lead.size());
  }

  // The second path is the folder itself: something that exists but is not a file gets the same
  // answer as a missing one. Passing no data folder shows that this answer does not need one.
  for (const stdfs::path& path : {scratch_ / "titles" / "missing.cxi", scratch_ / "titles"}) {
    auto missing = load_game(path, std::nullopt);
    ASSERT_FALSE(missing) << path;
    EXPECT_EQ(missing.error().title, "ROM Required") << path;
    ASSERT_EQ(missing.error().paragraphs.size(), 5u);
    EXPECT_EQ(missing.error().paragraphs[1], SELECT_ROM_HINT);
  }
}

// The European release is refused before its code is read, with the front end's hint.
TEST_F(LoadingTitles, AnotherReleaseIsRefused) {
  constexpr std::uint64_t EUROPEAN = 0x00040000000F7F00;
  velmor::testing::NcchFields fields = velmor::testing::title_program_fields(code_);
  // The id is stored in both the NCCH header and the extended header; setting both keeps the title
  // consistent, so the refusal is about the release and not about a mismatch.
  fields.program_id = EUROPEAN;
  fields.exheader.program_id = EUROPEAN;
  const velmor::testing::NcchImage eu_title = velmor::testing::ncch_image(fields);
  // The name ends in .3ds, so the title is wrapped in an NCSD container, unlike the bare .cxi
  // dumps of the other tests.
  const velmor::testing::NcsdImage eu = velmor::testing::ncsd_image({eu_title.bytes}, EUROPEAN);
  const stdfs::path path = scratch_ / "titles" / "eu.3ds";
  write_title_file(path, eu.bytes, eu.bytes.size());
  auto refused = load_game(path, data());
  ASSERT_FALSE(refused);
  // Compares the whole problem with the one its factory builds. The literal text below then pins
  // the wording, which the comparison alone would not, since both sides would change together.
  EXPECT_EQ(refused.error(),
            qel::RomProblem::unsupported_version("eu.3ds", EUROPEAN, SELECT_ROM_HINT));
  EXPECT_EQ(refused.error().paragraphs[0],
            "Found 'eu.3ds' with Title ID 00040000000F7F00 (this is the European release).");
}

// Follows one cache file through a miss, a compile that writes it and a hit. The log is taken
// after each step, so each check sees the lines of its own step.
TEST_F(LoadingTitles, TheCacheIsWrittenThenLoaded) {
  const LoadedGame game = loaded();
  const std::uint64_t title = game.game.header.program_id;
  const stdfs::path cache = aot_cache_path(data(), title, game.code_hash);
  EXPECT_EQ(cache.parent_path(), data() / "cache");

  const testing::VelmorLines lines;
  EXPECT_FALSE(load_aot_cache(cache, title, game.code_hash, stock()));
  EXPECT_TRUE(lines.take().empty());  // a missing cache is silent

  AotProgress progress;
  auto compiled =
      compile_and_cache_aot(game.game, game.code, game.code_hash, cache, &progress, stock());
  ASSERT_TRUE(compiled) << compiled.error();
  // Stage 3 is the last one set and is not reset on return, so a watcher can still read it after
  // the compile.
  EXPECT_EQ(progress.stage.load(), 3);
  EXPECT_GT(progress.total.load(), 0u);
  // Read after the compile has returned, so the count must have reached its total; the check above
  // excludes the empty case of 0 of 0.
  EXPECT_EQ(progress.done.load(), progress.total.load());
  EXPECT_TRUE(stdfs::is_regular_file(cache));
  const auto compiled_lines = lines.take();
  EXPECT_TRUE(any_line_starts(compiled_lines, "qel: compiled ")) << compiled_lines.size();
  EXPECT_TRUE(any_line_starts(compiled_lines, "qel: saved AOT cache to "));

  auto cached = load_aot_cache(cache, title, game.code_hash, stock());
  ASSERT_TRUE(cached);
  // Title and hash come back from the loaded image itself, which is what lets a load compare them
  // with the keys it was asked for.
  EXPECT_EQ(cached->title_id(), title);
  EXPECT_EQ(cached->text_hash(), game.code_hash);
  EXPECT_EQ(cached->entries().size(), compiled->entries().size());
  EXPECT_TRUE(any_line_starts(lines.take(), "qel: loaded AOT cache "));
}

// The file name and the keys inside the image are separate things. This test makes them disagree
// and expects the load to go by the keys inside.
TEST_F(LoadingTitles, ACacheOfOtherKeysIsDeletedAndRebuiltUnderTheNewName) {
  const LoadedGame game = loaded();
  const std::uint64_t title = game.game.header.program_id;
  // Flipping the lowest bit gives a hash sure to differ from the real one, whatever the title's
  // text is.
  const std::uint64_t old_hash = game.code_hash ^ 1;
  const stdfs::path old_cache = aot_cache_path(data(), title, old_hash);
  // The image of this code under the name of other code, as an older dump's cache would lie.
  ASSERT_TRUE(
      compile_and_cache_aot(game.game, game.code, game.code_hash, old_cache, nullptr, stock()));
  ASSERT_TRUE(stdfs::is_regular_file(old_cache));

  const testing::VelmorLines lines;
  // Asked for old_hash, the load finds an image made from code that hashes to game.code_hash. It
  // returns nothing, deletes the file and logs a line about it.
  EXPECT_FALSE(load_aot_cache(old_cache, title, old_hash, stock()));
  EXPECT_FALSE(stdfs::exists(old_cache));
  EXPECT_TRUE(any_line_starts(lines.take(), "qel: AOT cache "));

  const stdfs::path cache = aot_cache_path(data(), title, game.code_hash);
  // The rebuild goes to the name made from the true hash. That file loads, and the old name does
  // not come back.
  ASSERT_TRUE(compile_and_cache_aot(game.game, game.code, game.code_hash, cache, nullptr, stock()));
  EXPECT_TRUE(load_aot_cache(cache, title, game.code_hash, stock()));
  EXPECT_FALSE(stdfs::exists(old_cache));
}

// Deleting a bad cache must stop at files. The path here is a folder, and the one inside it shows
// whether anything was removed; the load counts as a plain miss and logs nothing.
TEST_F(LoadingTitles, AFolderNamedLikeTheCacheIsLeftAlone) {
  const LoadedGame game = loaded();
  const std::uint64_t title = game.game.header.program_id;
  const stdfs::path cache = aot_cache_path(data(), title, game.code_hash);
  stdfs::create_directories(cache / "inside");
  const testing::VelmorLines lines;
  EXPECT_FALSE(load_aot_cache(cache, title, game.code_hash, stock()));
  EXPECT_TRUE(stdfs::is_directory(cache / "inside"));
  EXPECT_TRUE(lines.take().empty());
}

// A failed save costs the cache file and nothing more. Each blocker makes the save fail in its own
// way, and the test expects a usable runtime, a logged failure and no stray file.
TEST_F(LoadingTitles, AFailedSaveStillGivesTheRuntime) {
  const LoadedGame game = loaded();
  const std::uint64_t title = game.game.header.program_id;
  const stdfs::path cache = aot_cache_path(data(), title, game.code_hash);
  struct Blocker {
    std::string name;
    bool needs_permissions;  // a read-only folder stops anyone but root
  };
  const std::vector<Blocker> blockers = {{"read-only cache folder", true},
                                         {"temporary name taken by a folder", false}};
  for (const Blocker& b : blockers) {
    // Each round starts from an empty data folder, so nothing left by the round before can affect
    // it.
    stdfs::remove_all(data());
    stdfs::create_directories(cache.parent_path());
    if (b.needs_permissions) {
      // Root ignores the permission bits, so the save would succeed and the case would prove
      // nothing.
      if (::geteuid() == 0) continue;
      // Mode 0500 lets the owner list and enter the folder but not create files in it. It is set
      // back to 0700 before the checks, so a failing one cannot leave a folder that resists
      // cleanup.
      ASSERT_EQ(::chmod(cache.parent_path().c_str(), 0500), 0);
    } else {
      // A folder at the temporary name keeps the save from opening its file there, and this works
      // for root too.
      stdfs::create_directories(aot::runtime::aot_cache_temp_path(cache));
    }
    const testing::VelmorLines lines;
    auto compiled =
        compile_and_cache_aot(game.game, game.code, game.code_hash, cache, nullptr, stock());
    ::chmod(cache.parent_path().c_str(), 0700);
    ASSERT_TRUE(compiled) << b.name;
    EXPECT_TRUE(any_line_starts(lines.take(), "qel: could not save AOT cache ")) << b.name;
    EXPECT_FALSE(stdfs::exists(cache)) << b.name;
    std::vector<stdfs::path> left;
    for (const auto& entry : stdfs::directory_iterator(cache.parent_path())) {
      // Folders are skipped because the second blocker is itself a folder and is expected to
      // remain.
      if (!entry.is_directory()) left.push_back(entry.path());
    }
    // The message is evaluated only when the check fails, which means `left` has an element, so
    // front() is not called on an empty vector.
    EXPECT_TRUE(left.empty()) << b.name << ": " << left.front();
  }
}

// Both keys are padded to 16 upper-case hex digits: 0xABC becomes 0000000000000ABC.
TEST(GameLoading, WithoutADataFolderTheCacheLiesInTheWorkingFolder) {
  EXPECT_EQ(aot_cache_path(std::nullopt, 0x00040000000F7E00, 0xABC),
            stdfs::path(".") / "cache" / "aot_v4_x86_64_00040000000F7E00_0000000000000ABC.aot");
}

// Other code than the supported release's runs with no overrides and a fresh hook state, whatever
// the runtime held before.
TEST_F(LoadingTitles, OtherCodeGetsNoOverrides) {
  // Under lockstep with_native_overrides returns before it touches the slots, so the stale values
  // would stay and the checks below would not apply.
  if (memory::verify_lockstep() != 0) GTEST_SKIP() << "runs without lockstep";
  const LoadedGame game = loaded();
  // The cache path uses made-up keys because this test does not load the file again; the compile
  // just needs somewhere to save.
  auto compiled = compile_and_cache_aot(game.game, game.code, game.code_hash,
                                        aot_cache_path(data(), 1, 1), nullptr, stock());
  ASSERT_TRUE(compiled);
  // One filled slot and one nonzero hook value stand for an earlier use of the runtime. Without
  // them the final checks would pass even if nothing were cleared.
  const aot::runtime::NativeOverride stale[] = {{0x100000, 0x1234}};
  compiled->set_native_overrides(stale);
  aot::runtime::HookState hooks{};
  hooks[0] = 7;
  compiled->set_hook_state(hooks);
  seams::PortRelease release = stock();
  // Naming the test title's hash makes this a release with real overrides to hand out, so getting
  // none below is due to the keys and not to an empty table.
  release.code_hash = game.code_hash;
  const auto table = qel::hooks::native_overrides(qel::PORT_TITLE_ID, game.code_hash,
                                                  {.code_hash = game.code_hash});
  release.overrides.assign(table.begin(), table.end());
  // The title id is the one the next test uses with success; the hash with its lowest bit flipped
  // is the sole difference.
  const aot::runtime::AotRuntime ready = with_native_overrides(
      std::move(*compiled), game.game.header.program_id, game.code_hash ^ 1, release);
  // An empty slot reads as zero, so a value-initialised array means that no override is installed.
  EXPECT_EQ(ready.overrides(), (std::array<std::uint64_t, aot::runtime::OVERRIDE_SLOTS>{}));
  EXPECT_EQ(ready.hook_state(), aot::runtime::HookState{});
}

// The release's own code gets the eleven hooks, in slot order.
TEST_F(LoadingTitles, TheReleasesCodeGetsTheHooks) {
  // Lockstep would keep the hooks out and leave the slots empty.
  if (memory::verify_lockstep() != 0) GTEST_SKIP() << "runs without lockstep";
  const LoadedGame game = loaded();
  auto compiled = compile_and_cache_aot(game.game, game.code, game.code_hash,
                                        aot_cache_path(data(), 1, 1), nullptr, stock());
  ASSERT_TRUE(compiled);
  seams::PortRelease release = stock();
  release.code_hash = game.code_hash;
  const auto table = qel::hooks::native_overrides(qel::PORT_TITLE_ID, game.code_hash,
                                                  {.code_hash = game.code_hash});
  release.overrides.assign(table.begin(), table.end());
  // Here the hash passed in equals the release's own, the counterpart of the flipped hash in the
  // test above.
  const aot::runtime::AotRuntime ready = with_native_overrides(
      std::move(*compiled), game.game.header.program_id, game.code_hash, release);
  std::array<std::uint64_t, aot::runtime::OVERRIDE_SLOTS> expected{};
  // Table entry i belongs in slot i, and slots past the end of the table stay zero. Comparing
  // whole arrays therefore catches a wrong order as well as an extra hook.
  for (std::size_t i = 0; i < table.size(); ++i) expected[i] = table[i].hook;
  EXPECT_EQ(ready.overrides(), expected);
}

// Its own CTest entry sets VELMOR_VERIFY_LOCKSTEP=1 (read once per process).
TEST_F(LoadingTitles, LockstepSkipsTheOverridesWarningOnce) {
  // The reverse of the skips above: this test needs the switch at exactly 1 and is skipped in an
  // ordinary run.
  if (memory::verify_lockstep() != 1) GTEST_SKIP() << "runs with VELMOR_VERIFY_LOCKSTEP=1";
  const LoadedGame game = loaded();
  const std::uint64_t title = game.game.header.program_id;
  const testing::VelmorLines lines;
  const stdfs::path cache = aot_cache_path(data(), title, game.code_hash);
  ASSERT_TRUE(compile_and_cache_aot(game.game, game.code, game.code_hash, cache, nullptr, stock()));
  // Compiling and loading each pass through with_native_overrides, so the warning is reached twice
  // and a count of 1 shows that the second was held back.
  ASSERT_TRUE(load_aot_cache(cache, title, game.code_hash, stock()));
  const auto logged = lines.take();
  EXPECT_EQ(std::count(logged.begin(), logged.end(),
                       "lockstep verification enabled: skipping QEL native AOT overrides"),
            1);
}

// Covers the name given to an imported copy, the search that finds it again, and the comparison
// that recognises the same dump under two paths.
TEST(GameLoading, ImportedGamePathsAndTheirSearch) {
  const stdfs::path data = "/data";
  const stdfs::path game = data / "game";
  struct Case {
    stdfs::path source;
    std::string name;
  };
  // The last two rows show how std::filesystem splits names: ".3ds" is a stem with no extension
  // and so becomes cci, while "a.b.3ds" counts just its last part.
  const std::vector<Case> cases = {
      {"/dumps/game.3ds", "cinderwing_vigilant.3ds"},
      {"/dumps/GAME.CIA", "cinderwing_vigilant.cia"},
      {"/dumps/game.Cxi", "cinderwing_vigilant.cxi"},
      {"/dumps/game.cci", "cinderwing_vigilant.cci"},
      {"/dumps/game.zip", "cinderwing_vigilant.cci"},
      {"/dumps/game", "cinderwing_vigilant.cci"},
      {"/dumps/.3ds", "cinderwing_vigilant.cci"},
      {"/dumps/a.b.3ds", "cinderwing_vigilant.3ds"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(imported_game_path(data, c.source), game / c.name) << c.source;

  const ScratchFolder scratch;
  EXPECT_EQ(find_imported_game(scratch.path()), std::nullopt);
  // Three bytes of text are enough to be found, so the search goes by name and leaves checking the
  // content to others.
  write_file(scratch / "game" / "cinderwing_vigilant.3ds", "3ds");
  EXPECT_EQ(find_imported_game(scratch.path()), scratch / "game" / "cinderwing_vigilant.3ds");
  write_file(scratch / "game" / "cinderwing_vigilant.cci", "cci");
  // With both files present the .cci one is returned.
  EXPECT_EQ(find_imported_game(scratch.path()), scratch / "game" / "cinderwing_vigilant.cci");

  // A link outside the game folder gives the same file a second path with a different name.
  stdfs::create_symlink(scratch / "game" / "cinderwing_vigilant.cci", scratch / "link.cci");
  struct Same {
    stdfs::path a;
    stdfs::path b;
    bool same;
  };
  // The first two rows name missing files and are compared by components. The last two exist, so
  // links and "." are resolved first: the link equals its .cci target and differs from the .3ds
  // beside it.
  const std::vector<Same> same = {
      {"/missing/a//b", "/missing/a/b", true},
      {"/missing/a/b", "/missing/a/c", false},
      {scratch / "link.cci", scratch / "game" / "." / "cinderwing_vigilant.cci", true},
      {scratch / "game" / "cinderwing_vigilant.3ds", scratch / "link.cci", false},
  };
  for (const Same& s : same) EXPECT_EQ(same_file_path(s.a, s.b), s.same) << s.a << " " << s.b;
}

}  // namespace
}  // namespace velmor::app
