// Tests of loading and saving settings.toml: migrations, the ".bad" copy, the safe rewrite.
#include "velmor/src/settings/settings_file.hpp"

#include <gtest/gtest.h>

#include "velmor/src/storage/storage_state.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::settings {
namespace {

using storage::testing::read_file;
using storage::testing::ScratchFolder;
using storage::testing::write_file;

// Checks loading and saving against real files, with a new scratch folder in each test or table
// case. The migration cases go through this helper, which writes a text, reads it back and expects
// no warning, so they cover parser and migrations together. The other tests cover refused and
// missing files, writes that succeed or fail, and the active path held by storage. That path is
// shared state, so the test that sets it also clears it.
Settings load_text(const ScratchFolder& dir, std::string_view text) {
  write_file(dir / "settings.toml", text);
  const auto loaded = read_settings_file(dir / "settings.toml");
  EXPECT_FALSE(loaded.warning) << text << "\n" << *loaded.warning;
  return loaded.settings;
}

TEST(SettingsMigrations, OlderFilesAreBroughtForward) {
  struct Case {
    std::string_view text;
    void (*expect)(const Settings&);
  };
  // The first case pins that an empty file equals the defaults even after every migration has run
  // on it.
  const Case cases[] = {
      {"", [](const Settings& s) { EXPECT_EQ(s, Settings{}); }},
      {"fullscreen = true",
       [](const Settings& s) {
         EXPECT_EQ(s.window_mode, WindowMode::Borderless);
         EXPECT_TRUE(s.fullscreen);
       }},
      {"fullscreen = true\nwindow_mode = \"windowed\"",
       [](const Settings& s) {
         // Both keys are present, so window_mode wins and fullscreen is worked out again from it,
         // here to false.
         EXPECT_EQ(s.window_mode, WindowMode::Windowed);
         EXPECT_FALSE(s.fullscreen);
       }},
      {"fullscreen = false\nwindow_mode = \"fullscreen\"",
       [](const Settings& s) {
         EXPECT_EQ(s.window_mode, WindowMode::Fullscreen);
         EXPECT_TRUE(s.fullscreen);
       }},
      {"top_shape = \"console\"",
       [](const Settings& s) {
         // The file lacks the marker key, so Console is taken as the old default and widened, and
         // the marker is set.
         EXPECT_EQ(s.top_shape, TopShape::Wide16x9);
         EXPECT_TRUE(s.widescreen_default_migrated);
       }},
      {"top_shape = \"wide21x9\"",
       [](const Settings& s) { EXPECT_EQ(s.top_shape, TopShape::Wide21x9); }},
      {"top_shape = \"console\"\nwidescreen_default_migrated = false",
       [](const Settings& s) {
         // The marker key is present, though false, which is enough to keep Console and leave the
         // marker alone.
         EXPECT_EQ(s.top_shape, TopShape::Console);
         EXPECT_FALSE(s.widescreen_default_migrated);
       }},
      {"invert_aim_x = true",
       [](const Settings& s) {
         EXPECT_TRUE(s.invert_air_aim_x);
         EXPECT_TRUE(s.invert_land_aim_x);
         // Each axis migrates by itself: the old x key must not touch y.
         EXPECT_FALSE(s.invert_air_aim_y);
       }},
      {"invert_aim_x = true\ninvert_land_aim_x = false",
       [](const Settings& s) {
         // The land key alone blocks the whole split, so the air value keeps its default too.
         EXPECT_FALSE(s.invert_air_aim_x);
         EXPECT_FALSE(s.invert_land_aim_x);
       }},
      {"invert_aim_y = true\npad_invert_x = true\npad_invert_y = true\npad_invert_air_y = false",
       [](const Settings& s) {
         EXPECT_TRUE(s.invert_air_aim_y);
         EXPECT_TRUE(s.invert_land_aim_y);
         EXPECT_TRUE(s.pad_invert_air_x);
         EXPECT_TRUE(s.pad_invert_land_x);
         // Only the vertical pad pair has a new key in this file, so it alone stays unsplit while
         // the other old keys spread to both halves.
         EXPECT_FALSE(s.pad_invert_air_y);
         EXPECT_FALSE(s.pad_invert_land_y);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchFolder dir;
    c.expect(load_text(dir, c.text));
  }
}

TEST(SettingsMigrations, WithoutTheKeyTableEveryKeyCountsAsAbsent) {
  Settings s;
  s.fullscreen = true;
  s.top_shape = TopShape::Console;
  s.widescreen_default_migrated = false;
  // A null key set means nothing is known about the file, so all the migrations apply whatever the
  // fields hold.
  apply_migrations(s, nullptr);
  EXPECT_EQ(s.window_mode, WindowMode::Borderless);
  EXPECT_EQ(s.top_shape, TopShape::Wide16x9);
  EXPECT_TRUE(s.widescreen_default_migrated);
}

TEST(SettingsFile, AnUnreadableFileIsKeptAsBadAndTheDefaultsUsed) {
  ScratchFolder dir;
  const auto path = dir / "settings.toml";
  // The first two values are readable: 5 fits, and the number for window_mode is skipped as an
  // unknown enumeration form. Only a = 57 fails, and since the defaults must come back whole, the
  // resolution of 5 must not leak through.
  const std::string text = "resolution = 5\nwindow_mode = 7\n[keys]\na = 57\n";
  write_file(path, text);
  // An older copy is already there, to show that the new one overwrites it.
  write_file(dir / "settings.toml.bad", "an older copy");
  const auto loaded = read_settings_file(path);
  EXPECT_EQ(loaded.settings, Settings{});
  ASSERT_TRUE(loaded.warning);
  EXPECT_EQ(*loaded.warning,
            "could not read " + path.string() +
                ", invalid type: integer `57`, expected a string for key `keys.a` at line 4, "
                "column 5, using the defaults, it is kept as " +
                (dir / "settings.toml.bad").string());
  // The refused file is copied, not moved, so its text is still in place.
  EXPECT_EQ(read_file(path), text);
  EXPECT_EQ(read_file(dir / "settings.toml.bad"), text);
}

TEST(SettingsFile, MissingAndNonUtf8FilesGiveTheDefaultsSilently) {
  ScratchFolder dir;
  const auto missing = read_settings_file(dir / "settings.toml");
  EXPECT_EQ(missing.settings, Settings{});
  EXPECT_FALSE(missing.warning);

  // The byte 0xFF never occurs in UTF-8, so the read stops before the parser, and neither a
  // warning nor a ".bad" copy is made.
  write_file(dir / "settings.toml", "nickname = \"\xff\"\n");
  const auto not_utf8 = read_settings_file(dir / "settings.toml");
  EXPECT_EQ(not_utf8.settings, Settings{});
  EXPECT_FALSE(not_utf8.warning);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.toml.bad"));
}

TEST(SettingsFile, WriteCreatesTheFolderAndLeavesNoTemporaryFile) {
  ScratchFolder dir;
  const auto path = dir / "new" / "folder" / "settings.toml";
  Settings s;
  s.nickname = "Pilot";
  // The largest unsigned 64-bit value, above what the TOML parser can hold, so the read back goes
  // through the special path for console_id.
  s.console_id = 18446744073709551615U;
  ASSERT_TRUE(s.write_to(path));
  EXPECT_EQ(Settings::load_from(path), s);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1U);
}

TEST(SettingsFile, AFailedWriteKeepsThePreviousFile) {
  ScratchFolder dir;
  const auto path = dir / "settings.toml";
  write_file(path, "nickname = \"kept\"\n");

  Settings bad_path;
  // These two bytes are not valid UTF-8, so building the text fails before the existing file is
  // touched.
  bad_path.background = std::filesystem::path("/pictures/\xc0\xaf.png");
  const auto refused = bad_path.write_to(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(path), "nickname = \"kept\"\n");

  // A folder where the file should be: the rename fails and nothing is lost.
  const auto blocked = dir / "blocked.toml";
  // The folder has something inside, so a rename cannot replace it, as it might an empty one.
  std::filesystem::create_directories(blocked / "inside");
  const auto failed = Settings{}.write_to(blocked);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2U);  // settings.toml and blocked.toml: no temporary file left
}

TEST(SettingsFile, LoadAndSaveFollowTheActiveSettingsPath) {
  ScratchFolder dir;
  const auto path = dir / "data" / "settings.toml";
  storage::set_settings_path(path);
  Settings s = Settings::load();
  EXPECT_EQ(s, Settings{});
  // Loading from a path with no file must not create one.
  EXPECT_FALSE(storage::settings_file_exists());
  s.room_port = 1234;
  s.save();
  EXPECT_TRUE(storage::settings_file_exists());
  EXPECT_EQ(Settings::load().room_port, 1234);
  // Clears the shared path for later tests. The checks above are all EXPECT, which carry on after
  // a failure, so this line is still reached.
  storage::set_settings_path(std::nullopt);
}

}  // namespace
}  // namespace velmor::settings
