// Where a job writes the port's override sources: the data folder's overrides/<TID>, a fresh
// private folder without a data folder, nothing for other titles; and the job's lines on the
// compiler and on what its update or mods change.
#include "velmor/src/recompile/builtin_overrides.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/patch_writer.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/mods/game_mods.hpp"
#include "velmor/src/recompile/run_recompile_job.hpp"
#include "velmor/testing/recompile/recompile_test_support.hpp"

namespace velmor::recompile {
namespace {

namespace stdfs = std::filesystem;
using testing::ScratchHome;

// Checks what BuiltinOverrides hands to a build, leaves on disk and logs, and what a job logs
// before it stops. A recording writer stands in for the port's own, so the tests see which folder
// was asked for and can make the write fail. Each test starts keeping the recompile log lines and
// takes those already there before it acts, so that its comparisons hold its own lines.
constexpr std::uint64_t PORT_TITLE_ID = 0x00040000000F7E00;
constexpr const char* APPLYING =
    "applying built-in Cinderwing: Vigilant PC mouse/gamepad overrides from ";

// A writer that notes each folder it was given and answers `failure` (0 for success).
struct OverrideWrites {
  std::vector<stdfs::path> folders{};
  int failure = 0;

  // The function returned holds a pointer to this object, so the recorder must outlive the inputs
  // it is put in and must not move.
  WriteOverrideSources writer() {
    return [this](const stdfs::path& folder) -> base::Status<std::error_code> {
      // Noted before the failure check, so a refused write still shows its folder; the EACCES case
      // counts on that.
      folders.push_back(folder);
      if (failure != 0) return std::unexpected(std::error_code(failure, std::generic_category()));
      stdfs::create_directories(folder);
      std::ofstream(folder / "qel_aim_mode.c") << "int qel_aim_mode_marker(void) { return 1; }\n";
      return {};
    };
  }
};

std::vector<std::string> recompile_lines() {
  return velmor::testing::take_log_lines("velmor::recompile");
}

TEST(BuiltinOverrides, TheDataFolderHoldsThePortsSources) {
  ScratchHome home;
  velmor::testing::keep_log_lines("velmor::recompile");
  (void)recompile_lines();
  const stdfs::path data = home.folder() / "data";
  const stdfs::path folder = data / "overrides" / "00040000000F7E00";
  const struct {
    const char* name;
    std::uint64_t title;
    int failure;
    std::optional<stdfs::path> handed;  // to the build
    std::vector<std::string> lines;
  } cases[] = {
      {"the port's title", PORT_TITLE_ID, 0, folder, {APPLYING + folder.string()}},
      {"a folder that can't be written",
       PORT_TITLE_ID,
       EACCES,
       std::nullopt,
       {"could not write QEL overrides to " + folder.string() + ", Permission denied"}},
      {"another title", 0x0004000000ABD000, 0, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the source file left by the first case would still be there for the EACCES
    // case, which expects none.
    stdfs::remove_all(data);
    OverrideWrites writes{.failure = c.failure};
    const RecompileInputs inputs{
        .title_id = c.title, .data_dir = data, .write_overrides = writes.writer()};
    {
      // The inner scope ends the object before the checks below, so they also show that its
      // destructor leaves a data folder alone.
      const BuiltinOverrides overrides(inputs);
      EXPECT_EQ(overrides.folder(), c.handed);
    }
    EXPECT_EQ(recompile_lines(), c.lines);
    if (c.title == PORT_TITLE_ID) {
      EXPECT_EQ(writes.folders, std::vector<stdfs::path>{folder});
    } else {
      EXPECT_TRUE(writes.folders.empty());
      EXPECT_FALSE(stdfs::exists(data / "overrides"));
    }
    // The data folder's sources stay for the next job to rewrite.
    EXPECT_EQ(stdfs::exists(folder / "qel_aim_mode.c"), c.failure == 0 && c.handed.has_value());
  }
}

TEST(BuiltinOverrides, WithoutADataFolderAFreshPrivateFolderGoesWithTheBuild) {
  velmor::testing::keep_log_lines("velmor::recompile");
  (void)recompile_lines();
  OverrideWrites writes;
  const RecompileInputs inputs{.title_id = PORT_TITLE_ID, .write_overrides = writes.writer()};
  // Declared outside the block so that the path can still be looked up once the object that owned
  // the folder is gone.
  stdfs::path first;
  {
    const BuiltinOverrides overrides(inputs);
    ASSERT_TRUE(overrides.folder());
    first = *overrides.folder();
    EXPECT_EQ(first.parent_path(), stdfs::temp_directory_path());
    EXPECT_TRUE(first.filename().string().starts_with("velmor-overrides-00040000000F7E00-"))
        << first;
    // lstat does not follow a symbolic link, so a link to a folder would fail the S_ISDIR check.
    struct stat st{};
    ASSERT_EQ(::lstat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the set-user, set-group and sticky bits as well as the permissions, so the
    // mode must be 0700 and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(stdfs::is_regular_file(first / "qel_aim_mode.c"));
    // A second build at once gets a folder of its own.
    const BuiltinOverrides second(inputs);
    ASSERT_TRUE(second.folder());
    EXPECT_NE(*second.folder(), first);
  }
  EXPECT_FALSE(stdfs::exists(first));
  EXPECT_FALSE(stdfs::exists(stdfs::temp_directory_path() / "overrides" / "00040000000F7E00" /
                             "qel_aim_mode.c"));
  const auto lines = recompile_lines();
  // One line for each of the two objects, in the order they were made.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], APPLYING + first.string());

  // No writer: no sources and no folder.
  const BuiltinOverrides none(RecompileInputs{.title_id = PORT_TITLE_ID});
  EXPECT_FALSE(none.folder());
}

// Looks at offsets 0, 4, 8 and so on, as ARM instructions are aligned words. Gives the size when
// the word is not found, which is why callers compare the result with the size before using it.
std::size_t find_word(const std::vector<std::uint8_t>& bytes, std::uint32_t word) {
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    if (base::load_le<std::uint32_t>(bytes.data() + at) == word) return at;
  }
  return bytes.size();
}

TEST(BuiltinOverrides, AJobNamesItsCompilerAndWhatTheModsChange) {
  ScratchHome home;
  velmor::testing::keep_log_lines("velmor::recompile");
  (void)recompile_lines();
  const stdfs::path dump = testing::write_fixture_title(home.folder() / "module.cci");
  const stdfs::path data = home.folder() / "data";
  const stdfs::path mods = core::mods::mods_root(data, PORT_TITLE_ID);
  // The main function's "add r5, r5, #1" made "#3", and the module's "mov r0, #1" "#2".
  const auto program = velmor::testing::guest::title_program_image();
  const std::size_t add =
      find_word(std::vector<std::uint8_t>(program.begin(), program.end()), 0xE2855001);
  ASSERT_LT(add, program.size());
  stdfs::create_directories(mods / "romfs" / "modules");
  // The immediate's low byte is the word's first byte in little-endian order, so one byte written
  // at the word's offset turns 0xE2855001 into 0xE2855003.
  const std::vector<std::uint8_t> three{0x03};
  const auto ips =
      velmor::testing::IpsWriter().record(static_cast<std::uint32_t>(add), three).end().take();
  std::ofstream(mods / "code.ips", std::ios::binary)
      .write(reinterpret_cast<const char*>(ips.data()), static_cast<std::streamsize>(ips.size()));
  auto module = velmor::testing::title_module();
  const std::size_t mov = find_word(module, 0xE3A00001);
  ASSERT_LT(mov, module.size());
  // The same low byte again: 0xE3A00001 becomes 0xE3A00002.
  module[mov] = 0x02;
  std::ofstream(mods / "romfs" / velmor::testing::TITLE_MODULE_PATH, std::ios::binary)
      .write(reinterpret_cast<const char*>(module.data()),
             static_cast<std::streamsize>(module.size()));

  const RecompileInputs inputs{
      .dump = dump, .title_id = PORT_TITLE_ID, .name = "Game", .data_dir = data};
  // Stopped before anything compiles.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const auto built =
      run_recompile_job(inputs, castforge::compile::CCompiler{"gcc", {"-g0"}}, cancel, {});
  // The flag was set before the call, so there is no library, yet the two opening lines are
  // already logged.
  EXPECT_FALSE(built);
  const auto lines = recompile_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "recompiling Game with gcc -g0");
  EXPECT_EQ(lines[1],
            "recompiling Game with its update or mods, which change the code, "
            "modules/title_module.cro. the library replaces one made without them, and should "
            "they go, the functions they changed run in the interpreter");
}

}  // namespace
}  // namespace velmor::recompile
