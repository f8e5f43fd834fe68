// The carried sources (their line ends, their opening, their #defines against the hooks' own
// words and addresses) and their writing: a fresh nested folder, a rewrite, and the failures that
// stop it.
#include "qel-common/src/override_sources/override_sources.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/hooks/override_table.hpp"
#include "qel-common/src/hooks/target_center.hpp"
#include "qel-common/src/hooks/target_search.hpp"

namespace qel {
namespace {

namespace stdfs = std::filesystem;

// Checks the carried C sources as text and then as files on disk. The text tests parse the #define
// lines into maps and compare them with the constants the native hooks use, so a value changed on
// one side alone fails here. The writing tests work in a Scratch folder that removes itself, and
// compare the files with the carried text byte for byte. This list serves both as the order of the
// sources and as a sorted folder listing, so it has to stay alphabetical.
const std::vector<std::string> NAMES = {"qel_aim_mode.c", "qel_air_aim.c", "qel_mouse_look.c"};

// Binary mode keeps the CR LF pairs as they are on disk. A file that cannot be opened reads as an
// empty string.
std::string read_whole(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view text_of(std::string_view name) {
  for (const BuiltinSource& source : builtin_override_sources()) {
    if (source.name == name) return source.text;
  }
  // This failure does not stop the test; the caller goes on with an empty text.
  ADD_FAILURE() << "no source " << name;
  return {};
}

// Every "#define NAME value" of a text, the value without parentheses and suffixes.
std::map<std::string, double> defines_of(std::string_view text) {
  std::map<std::string, double> defines;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string directive;
    std::string name;
    std::string value;
    // Extraction skips white space, so the CR at the line end never sticks to the value, and a
    // comment after the value is left unread. Lines with fewer than three words, such as an
    // #include, are passed over here.
    if (!(words >> directive >> name >> value) || directive != "#define") continue;
    std::erase_if(value, [](char c) { return c == '(' || c == ')'; });
    // strtod stops at a suffix, so "400.0f" gives 400. Decimals are parsed straight to double,
    // which lets 0.65f compare equal to the literal 0.65 without a detour through float. A 32-bit
    // hexadecimal word fits a double exactly.
    defines[name] = value.starts_with("0x")
                        ? static_cast<double>(std::strtoul(value.c_str(), nullptr, 16))
                        : std::strtod(value.c_str(), nullptr);
  }
  return defines;
}

class Scratch {
 public:
  Scratch() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real path.
    std::string pattern = (stdfs::temp_directory_path() / "qel-overrides-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    // Without write access to "locked" its entries could not be removed. Tests that never make
    // that folder only produce an error here, which is ignored.
    stdfs::permissions(folder_ / "locked", stdfs::perms::owner_all, ignored);
    stdfs::remove_all(folder_, ignored);
  }
  // The destructor deletes the folder, so a copy would delete it while the other object still uses
  // it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  [[nodiscard]] const stdfs::path& folder() const { return folder_; }

 private:
  stdfs::path folder_;
};

std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception. The order of a directory listing is unspecified, hence the sort below.
  for (const auto& entry : stdfs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BuiltinOverrideSources, EachTextEndsItsLinesInCrLfAndOpensWithTheGameAndItsInclude) {
  std::vector<std::string> names;
  for (const BuiltinSource& source : builtin_override_sources()) {
    SCOPED_TRACE(source.name);
    names.emplace_back(source.name);
    const std::string_view text = source.text;
    ASSERT_TRUE(text.ends_with("\r\n"));
    // Equal counts catch a line end that lost one half of its pair. The next two checks catch a
    // first LF without its CR, and a CR doubled by converting the text twice.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              std::count(text.begin(), text.end(), '\r'));
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
    EXPECT_EQ(text.find("\r\r"), std::string_view::npos);
    EXPECT_TRUE(text.starts_with("/* Cinderwing: Vigilant (USA), title 00040000000F7E00: "));
    const std::size_t include = text.find("#include \"overrides.h\"\r\n");
    ASSERT_NE(include, std::string_view::npos);
    EXPECT_LT(text.find("*/"), include);
    const bool larger = source.name != "qel_aim_mode.c";
    // A missing pair of includes gives npos, the largest value, so the comparison is false, as
    // expected for qel_aim_mode.c. In the other two sources the pair must stand before
    // "overrides.h".
    EXPECT_EQ(text.find("#include <math.h>\r\n#include <string.h>\r\n") < include, larger);
  }
  EXPECT_EQ(names, NAMES);
  EXPECT_NE(text_of("qel_mouse_look.c").find("\"MLKR\"  the rising edge of the pad's R button"),
            std::string_view::npos);
}

TEST(BuiltinOverrideSources, TheDefinesAgreeWithTheHooksAndTheTable) {
  using namespace qel::hooks;
  const auto aim_mode = defines_of(text_of("qel_aim_mode.c"));
  const auto air_aim = defines_of(text_of("qel_air_aim.c"));
  const auto mouse_look = defines_of(text_of("qel_mouse_look.c"));
  // Whole maps are compared here and below, so a #define added to or dropped from a source fails
  // as surely as a changed value.
  const std::map<std::string, double> want_aim_mode = {
      {"GAME_MODE", GAME_MODE}, {"GAME_ON_FOOT", GAME_ON_FOOT}, {"GAME_FLYING", GAME_FLYING}};
  EXPECT_EQ(aim_mode, want_aim_mode);
  const std::map<std::string, double> tags = {
      {"MOUSE_LOOK", MOUSE_LOOK},
      {"MOUSE_LOOK_RECENTER", MOUSE_LOOK_RECENTER},
      {"MOUSE_LOOK_HOLD", MOUSE_LOOK_HOLD},
      {"MOUSE_LOOK_CENTER", MOUSE_LOOK_CENTER},
  };
  // Both larger sources carry these four tags; each map then adds what its own source defines
  // besides them.
  std::map<std::string, double> want_air_aim = tags;
  want_air_aim.insert({{"MAILBOX", MAILBOX},
                       {"MOUSE_AIM", MOUSE_AIM},
                       {"MOUSE_AIM_RECENTER", MOUSE_AIM_RECENTER},
                       {"MOUSE_RETICLE_CENTER", MOUSE_RETICLE_CENTER},
                       {"AIR_RETICLE_VTABLE", 0x00CF1B40},
                       {"SCREEN_WIDTH", 400},
                       {"SCREEN_HEIGHT", 240}});
  EXPECT_EQ(air_aim, want_air_aim);
  std::map<std::string, double> want_mouse_look = tags;
  want_mouse_look.insert({{"MAILBOX", MAILBOX},
                          {"YAW_PER_PIXEL", -0.00408},
                          {"PITCH_PER_PIXEL", 0.00442},
                          {"ENEMY_LIST_GUARD", ENEMY_LIST_GUARD},
                          {"ENEMY_LIST_HEAD", ENEMY_LIST_HEAD},
                          {"FIGHTER_LIST_GUARD", FIGHTER_LIST_GUARD},
                          {"FIGHTER_LIST_HEAD", FIGHTER_LIST_HEAD},
                          {"TARGET_COMP_KEY", TARGET_COMP_KEY},
                          {"ZTARGET_MAX_RANGE", ZTARGET_MAX_RANGE},
                          {"ZTARGET_HOLD_MAX_RANGE", 220},
                          {"ZTARGET_MIN_DIST_FOOT", 0.6},
                          {"ZTARGET_MIN_DIST_VEHICLE", 1.8},
                          {"ZTARGET_FRONT_WEIGHT", 0.65},
                          {"ZTARGET_TAP_TICKS", 14},
                          {"ZTARGET_SLEW_GAIN", 0.65},
                          {"ZTARGET_MIN_STEP", 0.09},
                          {"ZTARGET_MAX_STEP", 1.0},
                          {"ZTARGET_DONE_EPS", 0.01},
                          {"ZTARGET_PITCH_LIMIT", 0.75},
                          {"ZTARGET_CANCEL_STICK_PX", 1.5},
                          {"PI_F", 3.14159265},
                          {"TWO_PI_F", 6.28318531},
                          {"MAX_LIST_NODES", MAX_LIST_NODES},
                          {"MAX_TREE_STEPS", 64}});
  EXPECT_EQ(mouse_look, want_mouse_look);
  // "MLKF" is the native camera hook's alone.
  for (const auto& defines : {air_aim, mouse_look}) {
    // The comparison goes by value, so the tag would be caught under any name.
    for (const auto& [name, value] : defines) EXPECT_NE(value, MOUSE_LOOK_FREE) << name;
  }
  // The five replaced functions are the first five hooked ones, each once.
  const std::string all = std::string(text_of("qel_aim_mode.c")) +
                          std::string(text_of("qel_air_aim.c")) +
                          std::string(text_of("qel_mouse_look.c"));
  // The loop relies on the five slots being consecutive. Calls through KESTLE_ORIGINAL do not
  // match the searched text, so an override that calls the original still counts once.
  for (std::size_t slot = SLOT_REPORT_ON_FOOT; slot <= SLOT_CAMERA_LOOK; ++slot) {
    const std::string use = fmt::format("KESTLE_OVERRIDE(0x{:08X})", OVERRIDE_ADDRESSES[slot]);
    // This has to be checked as well as the next line: for an absent text both searches give npos
    // and would compare equal.
    EXPECT_NE(all.find(use), std::string::npos) << use;
    EXPECT_EQ(all.find(use), all.rfind(use)) << use;
  }
}

TEST(BuiltinOverrideSources, WritingMakesTheNestedFolderAndRewritesOnlyItsOwnFiles) {
  Scratch scratch;
  // None of the three levels exists yet, so the writer has to create the parents too.
  const stdfs::path folder = scratch.folder() / "data" / "overrides" / "00040000000F7E00";
  ASSERT_TRUE(write_builtin_override_sources(folder));
  EXPECT_EQ(names_in(folder), NAMES);
  for (const BuiltinSource& source : builtin_override_sources()) {
    EXPECT_EQ(read_whole(folder / source.name), source.text) << source.name;
    struct stat st{};
    // lstat describes the entry itself, so a link would not pass with the mode of its target.
    ASSERT_EQ(::lstat((folder / source.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << source.name;
  }
  // Again over longer files of the same names: each is cut to its text, other files stay.
  std::ofstream(folder / "qel_air_aim.c") << std::string(200000, 'x');
  std::ofstream(folder / "mine.c") << "int mine;\n";
  // The streams above were temporaries, closed and flushed at the end of their statements, so the
  // rewrite meets their full contents. Without truncation the tail of the 200000 characters would
  // remain after the text.
  ASSERT_TRUE(write_builtin_override_sources(folder));
  EXPECT_EQ(read_whole(folder / "qel_air_aim.c"), text_of("qel_air_aim.c"));
  EXPECT_EQ(read_whole(folder / "mine.c"), "int mine;\n");
}

TEST(BuiltinOverrideSources, TheFirstFailureEndsTheWritingAndALinkIsNeverFollowed) {
  struct Case {
    const char* name;
    bool needs_permissions;  // a read-only folder stops anyone but root
    std::errc error;
    std::vector<std::string> written;  // what the folder holds then
  };
  // With the link, the first source is written, opening the second fails, and the third is never
  // created. In the read-only folder, creating the directory succeeds because it exists, and the
  // first open fails. In the last case the directory cannot be created, so no source is opened.
  const Case cases[] = {
      {"a link under the second name",
       false,
       std::errc::too_many_symbolic_link_levels,
       {"qel_aim_mode.c", "qel_air_aim.c"}},
      {"a read-only folder", true, std::errc::permission_denied, {}},
      {"a file where the folder goes", false, std::errc::not_a_directory, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_permissions && ::geteuid() == 0) continue;
    Scratch scratch;
    const stdfs::path target = scratch.folder() / "target.txt";
    std::ofstream(target) << "keep me";
    // The name must match the one whose permissions the Scratch destructor restores.
    stdfs::path folder = scratch.folder() / "locked";
    stdfs::create_directories(folder);
    if (c.error == std::errc::too_many_symbolic_link_levels) {
      stdfs::create_symlink(target, folder / "qel_air_aim.c");
    } else if (c.needs_permissions) {
      // Read and execute still allow listing and lookup; only creating entries is denied.
      stdfs::permissions(folder, stdfs::perms::owner_read | stdfs::perms::owner_exec);
    } else {
      std::ofstream(folder / "file") << "";
      folder = folder / "file" / "overrides";
    }
    const auto written = write_builtin_override_sources(folder);
    ASSERT_FALSE(written);
    // Error codes are equal only when their categories match too, so an errno value has to arrive
    // in the generic category.
    EXPECT_EQ(written.error(), std::make_error_code(c.error)) << written.error().message();
    // Had the open followed the link, truncation alone would have emptied this file.
    EXPECT_EQ(read_whole(target), "keep me");
    stdfs::permissions(scratch.folder() / "locked", stdfs::perms::owner_all);
    std::vector<std::string> held = names_in(scratch.folder() / "locked");
    // "file" is set up by the last case itself, not written by the code under test; in the other
    // cases this removes nothing.
    std::erase(held, "file");
    EXPECT_EQ(held, c.written);
    if (c.error == std::errc::too_many_symbolic_link_levels) {
      // The listing shows only names, and the link already bore the second one, so this confirms
      // it was not replaced by a regular file.
      EXPECT_TRUE(stdfs::is_symlink(scratch.folder() / "locked" / "qel_air_aim.c"));
      EXPECT_EQ(read_whole(scratch.folder() / "locked" / "qel_aim_mode.c"),
                text_of("qel_aim_mode.c"));
    }
  }
}

}  // namespace
}  // namespace qel
