// Tests of the storage-mode decision with an injected environment and executable folder.
#include "velmor/src/storage/storage_location.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::storage {
namespace {

using testing::ScratchFolder;
using testing::write_file;

// The lambda owns its copy of the variables, so the returned Environment outlives the argument.
// std::less<> lets find() take the string_view without building a string.
Environment env_of(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(StandardDataDir, XdgDataHomeThenHome) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    OptionalPath expected;
  };
  // The rows go down the fallback chain: an absolute XDG_DATA_HOME wins, an empty or relative one
  // yields to HOME, and an empty HOME counts the same as none.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/velmor"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/velmor"},
      {{{"XDG_DATA_HOME", "relative/dir"}, {"HOME", "/home/u"}}, "/home/u/.local/share/velmor"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/velmor"},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(standard_data_dir(env_of(c.vars)), c.expected);
}

TEST(ResolveLocation, ModeTable) {
  // What lies next to the executable before the decision. PortableIsAFile puts a plain file where
  // the folder would be, which must not count as a portable folder.
  enum Setup { Nothing, PortableFolder, MarkerOnly, PortableIsAFile, BothPresent };
  struct Case {
    const char* what;
    Setup setup;
    bool data_flag;
    bool data_env;   // PORTLIGHT_DATA=/env/data
    bool empty_env;  // PORTLIGHT_DATA set but empty
    bool force_portable;
    // False passes no executable path, so Portable is out of reach even with the flag and both
    // items on disk.
    bool exe_known;
    StorageMode mode;
    // Expected true for Custom and for the --portable flag, false where the mode came from the
    // disk or by default.
    bool forced;
  };
  const Case cases[] = {
      {"nothing at all", Nothing, false, false, false, false, true, StorageMode::Standard, false},
      {"--data wins over the variable", Nothing, true, true, false, false, true,
       StorageMode::Custom, true},
      {"--data wins over portable", BothPresent, true, false, false, true, true,
       StorageMode::Custom, true},
      {"the variable alone", PortableFolder, false, true, false, false, true, StorageMode::Custom,
       true},
      {"an empty variable is unset", Nothing, false, false, true, false, true,
       StorageMode::Standard, false},
      {"portable folder without marker", PortableFolder, false, false, false, false, true,
       StorageMode::Portable, false},
      {"marker without folder", MarkerOnly, false, false, false, false, true, StorageMode::Portable,
       false},
      {"portable as a plain file", PortableIsAFile, false, false, false, false, true,
       StorageMode::Standard, false},
      {"--portable", Nothing, false, false, false, true, true, StorageMode::Portable, true},
      {"--portable with the marker", BothPresent, false, false, false, true, true,
       StorageMode::Portable, true},
      {"executable unknown and --portable", BothPresent, false, false, false, true, false,
       StorageMode::Standard, false},
  };
  // Each row gets a fresh scratch folder, so a marker or folder made for one row cannot change the
  // mode of the next.
  for (const auto& c : cases) {
    // Adds the row's description to a failure, since all rows share the same assertion lines.
    SCOPED_TRACE(c.what);
    ScratchFolder exe_dir;
    if (c.setup == PortableFolder || c.setup == BothPresent) {
      std::filesystem::create_directory(exe_dir / "portable");
    }
    if (c.setup == MarkerOnly || c.setup == BothPresent) {
      write_file(exe_dir / "portable.txt", PORTABLE_MARKER_TEXT);
    }
    if (c.setup == PortableIsAFile) write_file(exe_dir / "portable", "x");
    // HOME is present in every row, so the Standard folder is known even where another mode wins.
    std::map<std::string, std::string, std::less<>> vars = {{"HOME", "/home/u"}};
    if (c.data_env) vars["PORTLIGHT_DATA"] = "/env/data";
    if (c.empty_env) vars["PORTLIGHT_DATA"] = "";
    // No file named velmor is created: the decision uses only the parent of this path.
    const OptionalPath exe = c.exe_known ? OptionalPath(exe_dir / "velmor") : std::nullopt;
    // A relative folder shows that the override is passed through unchanged; an absolute result
    // would fail the data_dir check below.
    const OptionalPath data = c.data_flag ? OptionalPath("relative/data") : std::nullopt;

    const StorageLocation l = resolve_location(data, c.force_portable, exe, env_of(vars));
    EXPECT_EQ(l.mode, c.mode);
    EXPECT_EQ(l.forced, c.forced);
    const std::filesystem::path standard = "/home/u/.local/share/velmor";
    // Checked in every mode, because the Standard folders are resolved independently of the one
    // chosen.
    EXPECT_EQ(l.appdata_dir, standard);
    EXPECT_EQ(l.system_dir, standard);
    if (c.exe_known) {
      EXPECT_EQ(l.exe_dir, exe_dir.path());
      EXPECT_EQ(l.portable_dir, exe_dir / "portable");
      EXPECT_EQ(l.portable_marker, exe_dir / "portable.txt");
    } else {
      // Without an executable path, none of the three derived paths may be set.
      EXPECT_FALSE(l.exe_dir || l.portable_dir || l.portable_marker);
    }
    std::filesystem::path expected_data;
    switch (c.mode) {
      case StorageMode::Standard:
        expected_data = standard;
        break;
      case StorageMode::Portable:
        expected_data = exe_dir / "portable";
        break;
      case StorageMode::Custom:
        // Follows the precedence of the code: the row with both the flag and the variable expects
        // "relative/data", not "/env/data".
        expected_data = c.data_flag ? "relative/data" : "/env/data";
        break;
    }
    EXPECT_EQ(l.data_dir, expected_data);
    // In all three modes the settings file sits directly in the data folder.
    EXPECT_EQ(l.settings_path, expected_data / "settings.toml");
    // Nothing is created by the decision.
    EXPECT_EQ(std::filesystem::exists(exe_dir / "portable"),
              c.setup == PortableFolder || c.setup == BothPresent || c.setup == PortableIsAFile);
  }
}

TEST(ResolveLocation, StandardWithoutAUserFolderHasNoDataFolder) {
  // With no variables and no executable, every source of a folder is gone. Standard is still
  // returned, since it is the last resort, but with all paths absent.
  const StorageLocation l = resolve_location(std::nullopt, false, std::nullopt, env_of({}));
  EXPECT_EQ(l.mode, StorageMode::Standard);
  EXPECT_FALSE(l.data_dir);
  EXPECT_FALSE(l.settings_path);
  EXPECT_FALSE(l.standard_settings_path());
  EXPECT_FALSE(l.switch_target());
  EXPECT_TRUE(l.storage_roots().empty());
}

TEST(StorageLocation, SwitchTargetsAndRoots) {
  ScratchFolder exe_dir;
  // Only XDG_DATA_HOME is set, so the Standard folder is /xdg/velmor and HOME plays no part.
  const auto env = env_of({{"XDG_DATA_HOME", "/xdg"}});
  // The scratch folder holds neither marker nor portable folder, so this resolves to Standard; the
  // switch target is still offered, because it needs only a known portable_dir.
  const StorageLocation standard = resolve_location(std::nullopt, false, exe_dir / "velmor", env);
  const auto to_portable = standard.switch_target();
  ASSERT_TRUE(to_portable);
  EXPECT_TRUE(to_portable->to_portable);
  EXPECT_EQ(to_portable->dir, exe_dir / "portable");
  EXPECT_EQ(to_portable->settings_path, exe_dir / "portable" / "settings.toml");
  // The Standard data and settings folders are one folder here, listed once.
  EXPECT_EQ(standard.storage_roots(),
            (std::vector<std::filesystem::path>{"/xdg/velmor", exe_dir / "portable"}));

  // The flag selects Portable although the folder does not exist. The target back to Standard is
  // given even though the mode is forced: switch_target() does not look at forced.
  const StorageLocation portable = resolve_location(std::nullopt, true, exe_dir / "velmor", env);
  const auto to_standard = portable.switch_target();
  ASSERT_TRUE(to_standard);
  EXPECT_FALSE(to_standard->to_portable);
  EXPECT_EQ(to_standard->dir, "/xdg/velmor");
  EXPECT_EQ(to_standard->settings_path, "/xdg/velmor/settings.toml");

  // Custom has no other mode to switch to, even with both the Standard and portable folders known.
  EXPECT_FALSE(resolve_location("/d", false, exe_dir / "velmor", env).switch_target());
  // Here the mode is Portable, but without HOME or XDG_DATA_HOME there is no Standard folder to go
  // back to.
  EXPECT_FALSE(
      resolve_location(std::nullopt, true, exe_dir / "velmor", env_of({})).switch_target());
}

TEST(StorageLocation, LabelsAndTheMarker) {
  EXPECT_EQ(label(StorageMode::Standard), "Standard (AppData / System)");
  EXPECT_EQ(label(StorageMode::Portable), "Portable / Local (next to app)");
  EXPECT_EQ(label(StorageMode::Custom), "Custom (--data folder)");
  // The size counts bytes, not characters: the dash takes three bytes in UTF-8, so 271 characters
  // make 273 bytes.
  EXPECT_EQ(PORTABLE_MARKER_TEXT.size(), 273U);
  EXPECT_EQ(std::ranges::count(PORTABLE_MARKER_TEXT, '\n'), 3);
  // Lines end in a bare line feed; a carriage return would also change the size checked above.
  EXPECT_EQ(PORTABLE_MARKER_TEXT.find('\r'), std::string_view::npos);
  EXPECT_TRUE(PORTABLE_MARKER_TEXT.ends_with("remove this file and portable/.\n"));
}

}  // namespace
}  // namespace velmor::storage
