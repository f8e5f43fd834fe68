// Start-up's steps: the first-launch defaults, the title chosen, the first Standard start that
// writes nothing, the console identity, and the one-time copy of old saves.
#include "velmor/src/app/startup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>

#include "velmor/src/app/console_id.hpp"
#include "velmor/src/app/user_saves.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using storage::testing::ScratchFolder;

// Makes the parent folders first, so a test can name a deep path directly. An existing file is
// truncated, and the temporary stream closes at the end of its statement, so the text is on disk
// before the next step reads it.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A file that cannot be opened gives an empty string, so a missing copy shows up as a failed
// comparison with the expected text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The map moves into the lambda, so the environment owns its variables and outlives the caller's
// list. A name outside the map answers none, as an unset variable would, which keeps the machine's
// real environment out of the test. `std::less<>` lets `find` take a string_view without building
// a string.
storage::Environment environment_with(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    if (auto it = vars.find(name); it != vars.end()) return it->second;
    return std::nullopt;
  };
}

TEST(ConsoleId, FitsASignedTomlIntegerAndIsNeverZero) {
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The three results fit clearing the top bit and setting the lowest: 0 becomes 1, all ones
  // becomes 2^63 - 1, and a lone top bit becomes 1.
  EXPECT_EQ(console_id_from_hash(0), 1U);
  EXPECT_EQ(console_id_from_hash(~std::uint64_t{0}), MAX);
  EXPECT_EQ(console_id_from_hash(std::uint64_t{1} << 63), 1U);
  const std::uint64_t a = new_console_id();
  const std::uint64_t b = new_console_id();
  // A set lowest bit rules out zero, and the bound below keeps the value within a signed 64-bit
  // integer.
  EXPECT_EQ(a & 1U, 1U);
  EXPECT_LE(a, MAX);
  EXPECT_NE(a, b);  // fresh random keys each time
}

TEST(ConsoleId, SipHashTakesKeyLengthAndEveryByte) {
  const std::uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::span<const std::uint8_t> all(bytes);
  const std::uint64_t h = siphash13(1, 2, all);
  EXPECT_EQ(h, siphash13(1, 2, all));
  EXPECT_NE(h, siphash13(1, 3, all));
  EXPECT_NE(h, siphash13(1, 2, all.first(15)));  // the length goes into the last word
  std::uint8_t changed[16];
  std::copy(std::begin(bytes), std::end(bytes), changed);
  // Turns the last byte from 0x10 into 0x90 at the same length, so only the content can change the
  // hash.
  changed[15] ^= 0x80;
  EXPECT_NE(h, siphash13(1, 2, changed));
}

TEST(StartUp, PortDefaultsOnlyUntilTheStoredFileSaysApplied) {
  struct Case {
    bool applied_flag;
    bool file_exists;
    bool applied;
  };
  // The flag counts only together with a stored file: {true, false} still applies the defaults,
  // and {true, true} alone leaves the settings as they are.
  for (const Case c : {Case{false, false, true}, Case{true, false, true}, Case{false, true, true},
                       Case{true, true, false}}) {
    settings::Settings s;
    s.qel_defaults_applied = c.applied_flag;
    // The starting values differ from the defaults 8, 3 and false, so each check below can tell an
    // applied default from an untouched setting.
    s.anisotropy = 16;
    s.scale = 5;
    s.show_controls = true;
    EXPECT_EQ(apply_port_defaults(s, c.file_exists), c.applied);
    EXPECT_EQ(s.anisotropy, c.applied ? 8U : 16U);
    EXPECT_EQ(s.scale, c.applied ? 3U : 5U);
    EXPECT_EQ(s.show_controls, !c.applied);
  }
}

TEST(StartUp, TitleComesFromCommandLineThenRegularRomPathThenImportedCopy) {
  ScratchFolder scratch;
  const fs::path data = scratch / "data";
  const fs::path rom_file = scratch / "set.cci";
  write_file(rom_file, "x");
  // The folder carries a title's extension, so only a check for a regular file can turn it down.
  fs::create_directories(scratch / "folder.cci");
  // Both imported forms are present, and the .3ds one is expected to win over the .cia.
  write_file(data / "game" / "cinderwing_vigilant.3ds", "x");
  write_file(data / "game" / "cinderwing_vigilant.cia", "x");
  const auto imported = (data / "game" / "cinderwing_vigilant.3ds").string();

  CommandLine with_rom;
  with_rom.rom = "line.cci";
  settings::Settings set;
  set.rom_path = rom_file;
  settings::Settings folder;
  folder.rom_path = scratch / "folder.cci";

  EXPECT_EQ(choose_rom(with_rom, set, data, true), "line.cci");
  EXPECT_EQ(choose_rom({}, set, data, true), rom_file.string());
  EXPECT_EQ(choose_rom({}, folder, data, true), imported);  // a folder is no title
  // Without a data folder there is nowhere to look for an imported copy, so the rejected folder
  // leaves no title at all.
  EXPECT_EQ(choose_rom({}, folder, std::nullopt, true), std::nullopt);
  EXPECT_EQ(choose_rom({}, set, data, false),
            std::nullopt);  // general mode boots only what it is given
  EXPECT_EQ(choose_rom(with_rom, set, data, false), "line.cci");
}

TEST(StartUp, FirstStandardStartWritesNothingYetDrawsAnIdentity) {
  ScratchFolder scratch;
  const auto env = environment_with({{"XDG_DATA_HOME", scratch.path().string()}});
  // The folder of old saves does not exist, so the copy step has nothing to bring in and cannot be
  // what creates the data folder.
  const StartUp s = start_up({}, true, true, env, scratch / "no-user");
  EXPECT_EQ(s.location.mode, storage::StorageMode::Standard);
  // The location is already resolved under XDG_DATA_HOME although the folder itself has not been
  // made.
  EXPECT_EQ(s.data_dir, scratch / "velmor");
  EXPECT_TRUE(s.data_dir_pending);
  EXPECT_TRUE(s.first_launch_defaults);
  EXPECT_FALSE(s.log_file_open);
  EXPECT_NE(s.settings.console_id, 0U);
  // No data folder, settings file or log was made, so the identity drawn above lives only in
  // memory at this point.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(StartUp, StoredZeroIdentityIsReplacedAndSavedAndTheLogBeginsWithTheStorageMode) {
  ScratchFolder scratch;
  const fs::path data = scratch / "data";
  // The stored zero must count as no identity. The applied flag in an existing file is what keeps
  // the first-launch defaults off further down.
  write_file(data / "settings.toml", "console_id = 0\nqel_defaults_applied = true\n");
  write_file(scratch / "user" / "save.bin", "old save");
  CommandLine args;
  args.data = data.string();
  const StartUp s = start_up(args, true, true, environment_with({}), scratch / "user");
  EXPECT_EQ(s.location.mode, storage::StorageMode::Custom);
  EXPECT_FALSE(s.data_dir_pending);
  EXPECT_FALSE(s.first_launch_defaults);
  EXPECT_TRUE(s.log_file_open);
  EXPECT_NE(s.settings.console_id, 0U);
  // Reads the file again to show that the new identity was stored; otherwise the next start would
  // find the zero and draw another.
  EXPECT_EQ(settings::Settings::load_from(data / "settings.toml").console_id,
            s.settings.console_id);
  EXPECT_EQ(read_file(data / "user" / "save.bin"), "old save");
  EXPECT_EQ(storage_report(s.location),
            fmt::format("storage mode: Custom (--data folder) (data={}, settings={})",
                        data.string(), (data / "settings.toml").string()));
  // A default location has the Standard mode and no paths, so both places read "none".
  storage::StorageLocation unknown;
  EXPECT_EQ(storage_report(unknown),
            "storage mode: Standard (AppData / System) (data=none, settings=none)");
}

TEST(UserSaves, CopiedOnceThroughTheStagingFolderWithoutFollowingLinks) {
  ScratchFolder scratch;
  const fs::path data = scratch / "data";
  const fs::path source = scratch / "user";
  write_file(source / "a" / "b.sav", "b");
  write_file(scratch / "secret.txt", "secret");
  // One link leads to a file outside the source and the other to the folder that holds the source.
  // Following the second would copy the tree into itself again and again, so both must arrive as
  // links.
  fs::create_symlink(scratch / "secret.txt", source / "link");
  fs::create_directory_symlink(scratch.path(), source / "loop");
  // Stands for a copy that was cut short. Its content must be dropped before the new copy starts,
  // or "stale" would end up among the real saves.
  write_file(data / "user.copying" / "stale", "half a copy");

  copy_user_saves(data, source);
  EXPECT_EQ(read_file(data / "user" / "a" / "b.sav"), "b");
  EXPECT_TRUE(fs::is_symlink(data / "user" / "link"));
  EXPECT_TRUE(fs::is_symlink(data / "user" / "loop"));
  EXPECT_FALSE(fs::exists(data / "user.copying"));
  EXPECT_FALSE(fs::exists(data / "user" / "stale"));
  EXPECT_EQ(read_file(source / "a" / "b.sav"), "b");  // the source stays

  // Once the data folder has its own saves, the old ones are never copied again.
  write_file(source / "a" / "b.sav", "newer");
  copy_user_saves(data, source);
  EXPECT_EQ(read_file(data / "user" / "a" / "b.sav"), "b");
}

TEST(UserSaves, SourceThatIsAFileOrALinkIsIgnored) {
  ScratchFolder scratch;
  write_file(scratch / "file_user", "x");
  fs::create_directories(scratch / "real");
  fs::create_directory_symlink(scratch / "real", scratch / "link_user");
  // A plain file, a link to a real folder and a missing path are each turned down before anything
  // is made, so not even the data folder appears.
  for (const char* name : {"file_user", "link_user", "missing"}) {
    copy_user_saves(scratch / "data", scratch / name);
    EXPECT_FALSE(fs::exists(scratch / "data")) << name;
  }
}

}  // namespace
}  // namespace velmor::app
