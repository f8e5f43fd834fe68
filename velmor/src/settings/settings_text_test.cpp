// Tests of the settings writer and reader: layout, value forms, leniency and failures.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>

#include "velmor/src/settings/settings.hpp"
#include "velmor/src/settings/toml_text.hpp"

namespace velmor::settings {
namespace {

// Checks the text form of Settings in both directions without touching a settings file: the
// writer's layout and number forms, and what the reader takes, skips or refuses. Most tests go
// through two helpers, one that reads a text and one that writes a record, and compare whole
// records, so a stray change to another field shows up too. Refused texts call from_file_text
// directly to look at the error. Migrations are not part of this path, so older keys stay as they
// were read. The golden file supplies the expected text of the defaults.
std::string golden_defaults() {
  std::ifstream in(VELMOR_DEFAULT_SETTINGS_GOLDEN, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses EXPECT because ASSERT needs a function that returns nothing. After a failure it hands back
// the defaults, so the calling test goes on and may report more mismatches.
Settings read(std::string_view text) {
  auto s = Settings::from_file_text(text);
  EXPECT_TRUE(s) << text << "\n" << (s ? "" : s.error());
  return s ? *s : Settings{};
}

std::string written(const Settings& s) {
  auto text = s.to_file_text();
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string{};
}

// The line of a top-level key in the written text, empty when it is not written.
std::string line_of(const std::string& text, std::string_view key) {
  const std::string start = std::string(key) + " = ";
  // The leading newline ties the match to the start of a line, so looking for "volume" cannot hit
  // the end of a longer key. A key on the very first line has no newline before it and is checked
  // separately.
  std::size_t at = text.starts_with(start) ? 0 : text.find("\n" + start);
  if (at == std::string::npos) return {};
  // Steps over the newline that was part of the match.
  if (at != 0) ++at;
  // On a last line without a newline, find gives npos and the oversized length is cut at the end
  // of the text.
  return text.substr(at, text.find('\n', at) - at);
}

TEST(SettingsText, DefaultsMatchTheGoldenFileAndReadBack) {
  const std::string golden = golden_defaults();
  // A golden file that could not be opened also reads as empty, so this stops the test with a
  // clear cause.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(written(Settings{}), golden);
  EXPECT_EQ(read(golden), Settings{});
  EXPECT_EQ(read(""), Settings{});
}

TEST(SettingsText, ChangedRecordRoundTrips) {
  Settings s;
  s.games = "/home/user/Games";
  s.rom_path = "/srv/dumps/title.3ds";
  s.background = "C:\\Pictures\\back.png";      // a backslash forces a literal string
  s.camera_picture = "/tmp/it's \"here\".png";  // both quotes force escapes
  s.language = Language::ChineseTraditional;
  s.renderer = Renderer::Opengl;
  s.fps_limit = FpsLimit::Uncapped;
  s.window_mode = WindowMode::Fullscreen;
  s.fullscreen = true;
  s.layout = LayoutSetting::SideBySide;
  s.filter = ScreenFilter::Pixels;
  s.top_shape = TopShape::Wide16x10;
  s.stereo = StereoSetting::HalfSideBySide;
  s.camera = CameraSource::Nothing;
  s.sprint_mode = SprintMode::ToggleButton;
  s.pad_labels = PadLabels::PlayStation;
  // This and the next value are the largest that u32 and u16 hold, so a range check that is off by
  // one would refuse them.
  s.resolution = 4294967295U;
  s.room_port = 65535;
  s.hud_scale = 0.55F;
  s.pad_deadzone = 0.0F;
  // Small enough that a usual shortest form would have an exponent; the text is expected as plain
  // digits, 0.0000001.
  s.volume = 1e-7F;
  s.nickname = "line one\nline two\ttab \x01";
  s.room_name = "Café ☕";
  s.keys.set_binding(0, Binding::mouse_other(9));
  s.keys.set_binding(22, Binding::of(BindingKind::MouseWheelDown));
  s.pad.set_binding(15, code(Button::Mode));
  s.set_enhancement(0x0004000000123400, "sharper_shadows", true);
  s.set_enhancement(0, "wide_hud", true);
  const std::string text = written(s);
  EXPECT_EQ(line_of(text, "background"), "background = 'C:\\Pictures\\back.png'");
  EXPECT_EQ(line_of(text, "volume"), "volume = 0.0000001");
  EXPECT_EQ(read(text), s);
  // Writing what was read must give the same text, so repeated saves do not drift.
  EXPECT_EQ(written(read(text)), text);
}

TEST(SettingsText, FloatsAreWrittenShortestWithAFraction) {
  struct Case {
    float value;
    std::string_view text;
  };
  // Whole values keep ".0" so that they stay floats in TOML, negative zero keeps its sign, and a
  // NaN loses its sign.
  const Case cases[] = {
      {0.3F, "0.3"},
      {0.35F, "0.35"},
      {0.1F, "0.1"},
      {1.0F, "1.0"},
      {0.0F, "0.0"},
      {-0.0F, "-0.0"},
      {1.5F, "1.5"},
      {100.0F, "100.0"},
      {1e20F, "100000000000000000000.0"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "nan"},
      {std::numeric_limits<float>::denorm_min(), {}},
  };
  for (const auto& c : cases) {
    const std::string text = format_f32(c.value);
    // An empty text marks a value whose written form is not pinned; only its way back is checked.
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    Settings s;
    s.hud_scale = c.value;
    const float back = read(written(s)).hud_scale;
    // A NaN is unequal even to itself, and its sign is not written, so only its being a NaN is
    // compared.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(back));
    } else {
      // Comparing bits tells -0.0 from 0.0, which == would call equal.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(c.value)) << text;
    }
  }
}

TEST(SettingsText, FloatTextsReadBackToTheSameBits) {
  // A spread of bit patterns over every exponent, subnormals included.
  std::uint32_t bits = 1;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps at 2^32, and with this multiplier and increment the sequence
    // visits every 32-bit value before repeating, so the 20000 patterns are distinct. The fixed
    // start makes them the same on each run.
    bits = bits * 1664525U + 1013904223U;
    const float value = std::bit_cast<float>(bits);
    // Infinities and NaN have no decimal point and would fail the checks below; the table test
    // above covers them.
    if (!std::isfinite(value)) continue;
    const std::string text = format_f32(value);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    ASSERT_NE(text.find('.'), std::string::npos) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)), bits) << text;
  }
}

TEST(SettingsText, IntegersFloatsAndNanAreTakenLeniently) {
  const Settings s =
      read("volume = 1\nhud_scale = nan\nreticle_scale = 1e300\npad_gyro_speed = -2\n");
  // The file holds the integer 1; the reader turns it into a float, and the writer then gives it
  // back as 1.0.
  EXPECT_EQ(s.volume, 1.0F);
  EXPECT_TRUE(std::isnan(s.hud_scale));
  // 1e300 fits the parser's double but not a float, so it becomes an infinity instead of failing
  // the read.
  EXPECT_EQ(s.reticle_scale, std::numeric_limits<float>::infinity());
  EXPECT_EQ(s.pad_gyro_speed, -2.0F);
  const std::string text = written(s);
  EXPECT_EQ(line_of(text, "volume"), "volume = 1.0");
  EXPECT_EQ(line_of(text, "hud_scale"), "hud_scale = nan");
  EXPECT_EQ(line_of(text, "reticle_scale"), "reticle_scale = inf");
}

TEST(SettingsText, UnknownEnumerationFormsTakeTheDefault) {
  struct Case {
    std::string_view text;
    Settings expected;
  };
  Settings french;
  french.language = Language::French;
  Settings borderless;
  borderless.window_mode = WindowMode::Borderless;
  Settings fullscreen;
  fullscreen.window_mode = WindowMode::Fullscreen;
  Settings picture;
  picture.camera = CameraSource::Picture;
  // Names match by exact case, so "English" and "picture" are unknown while "Picture" is known. A
  // table counts as a name only with a single key whose value is an empty table or array: {
  // borderless = [] } is taken, but two keys, or the value 1 or [1], leave the default.
  const Case cases[] = {
      {"language = \"English\"", Settings{}},
      {"language = \"french\"", french},
      {"fps_limit = 60", Settings{}},
      {"window_mode = {}", Settings{}},
      {"window_mode = { borderless = [] }", borderless},
      {"window_mode = { fullscreen = {} }", fullscreen},
      {"window_mode = { fullscreen = {}, borderless = {} }", Settings{}},
      {"window_mode = { fullscreen = 1 }", Settings{}},
      {"window_mode = { fullscreen = [1] }", Settings{}},
      {"camera = \"Picture\"", picture},
      {"camera = \"picture\"", Settings{}},
      {"stereo = true", Settings{}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

TEST(SettingsText, BadValuesFailTheWholeRead) {
  struct Case {
    std::string_view text;
    std::string_view message;  // must appear in the error
  };
  // These cover wrong types, integers out of range, bad entries inside the binding and enhancement
  // tables, and errors from the parser itself. 1e400 is beyond even a double and fails in the
  // parser, unlike 1e300. 18446744073709551616 is one above the u64 limit: after the digits
  // 1844674407370955161 the final 6 would overflow, so the special path for console_id gives up
  // and the parser's own error stands.
  const Case cases[] = {
      {"resolution = 2.5", "invalid type: floating point `2.5`, expected u32 for key `resolution`"},
      {"resolution = -1", "invalid value: integer `-1`, expected u32 for key `resolution`"},
      {"room_port = 65536", "invalid value: integer `65536`, expected u16 for key `room_port`"},
      {"console_id = -5", "invalid value: integer `-5`, expected u64"},
      {"vsync = 1", "invalid type: integer `1`, expected a boolean for key `vsync`"},
      {"volume = \"loud\"", "invalid type: string \"loud\", expected f32"},
      {"nickname = 5", "expected a string for key `nickname`"},
      {"rom_path = false", "expected path string for key `rom_path`"},
      {"keys = 5", "invalid type: integer `5`, expected struct Keys for key `keys`"},
      {"pad = \"x\"", "expected struct PadButtons for key `pad`"},
      {"[keys]\na = 57", "invalid type: integer `57`, expected a string for key `keys.a`"},
      {"[keys]\nb = \"MouseOther65536\"",
       "invalid mouse button binding `MouseOther65536` for key `keys.b`"},
      {"[keys]\nb = \"enter\"", "unknown variant `enter`, expected one of `Backquote`"},
      {"keys = [\"KeyA\", 3]", "expected a string for key `keys[1]`"},
      {"[pad]\na = 2", "wanted string or table for key `pad.a`"},
      {"[pad]\na = \"Triangle\"", "unknown variant `Triangle`, expected one of `South`"},
      {"[pad]\na = {}", "wanted exactly 1 element, found 0 elements"},
      {"[pad]\na = { South = {}, East = {} }", "wanted exactly 1 element, more than 1 element"},
      {"[pad]\na = { South = { x = 1 } }", "expected empty table"},
      {"[pad]\na = { South = [1] }", "expected empty array"},
      {"[pad]\na = { South = 1 }", "expected table, found integer `1`"},
      {"[enhancements]\n0000000000000000 = \"x\"", "expected a sequence"},
      {"[enhancements]\n0000000000000000 = [\"a\", 1]", "expected a string"},
      {"enhancements = 3", "expected a map"},
      {"vsync = true\nvsync = false", "line 2"},
      {"vsync = ", "line 1"},
      {"reticle_scale = 1e400", "line 1"},
      {"console_id = 18446744073709551616", "line 1"},
  };
  for (const auto& c : cases) {
    const auto s = Settings::from_file_text(c.text);
    // ASSERT, because the next line takes the error, which exists only when the read failed.
    ASSERT_FALSE(s) << c.text;
    EXPECT_NE(s.error().find(c.message), std::string::npos) << c.text << "\n" << s.error();
  }
}

TEST(SettingsText, TheFirstBadValueInFileOrderIsReported) {
  // Both values are bad. By name anisotropy comes before vsync, so a reader that walked the keys
  // in sorted order would report the second line first.
  const auto s = Settings::from_file_text("vsync = 3\nanisotropy = -1\n");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("`vsync` at line 1"), std::string::npos) << s.error();
}

TEST(SettingsText, ConsoleIdsAboveTheSignedRangeSurvive) {
  // The first id is 2^63 - 1, the last that the parser can hold; the second is one above it, and
  // the third is the u64 maximum. The last two are parsed as 0 and restored afterwards.
  for (const std::uint64_t id :
       {std::uint64_t{9223372036854775807U}, std::uint64_t{9223372036854775808U},
        std::uint64_t{18446744073709551615U}}) {
    Settings s;
    s.console_id = id;
    s.nickname = "after";
    const std::string text = written(s);
    EXPECT_EQ(line_of(text, "console_id"), "console_id = " + std::to_string(id));
    EXPECT_EQ(read(text), s) << id;
  }
  // A plus sign, underscores between digits and a trailing comment must all pass the hand-written
  // digit scan as well.
  EXPECT_EQ(read("console_id = +18_446_744_073_709_551_615 # drawn long ago").console_id,
            18446744073709551615U);
  // The same line inside a string is text; inside a table it is no console_id and an error.
  const Settings in_text = read("nickname = \"\"\"\nconsole_id = 18446744073709551615\n\"\"\"");
  EXPECT_EQ(in_text.nickname, "console_id = 18446744073709551615\n");
  EXPECT_EQ(in_text.console_id, 0U);
  // With the number replaced by 0 this text parses, but no top-level console_id is found, so the
  // parser's first error is returned.
  EXPECT_FALSE(Settings::from_file_text("[keys]\nconsole_id = 18446744073709551615\n"));
}

TEST(SettingsText, BindingTablesReadByNameOrPosition) {
  Settings only_a;
  only_a.keys.a = Binding::key(KeyCode::KeyZ);
  // Slots that the table does not name keep their default bindings, so one line changes one slot.
  EXPECT_EQ(read("[keys]\na = \"KeyZ\"\n"), only_a);
  EXPECT_EQ(read("[keys]\n"), Settings{});
  // A slot of another table, or a capital slot name, is skipped.
  EXPECT_EQ(read("[pad]\ncircle_up = \"South\"\nA = \"North\"\n[keys]\nA = 5\n"), Settings{});

  // Array elements go to slots by position: the first two fill a and b, and the slots after them
  // keep their defaults. The pad list also mixes a plain name with the one-entry table form.
  const Settings arrays =
      read("keys = [\"KeyZ\", \"MouseOther+3\"]\npad = [\"South\", { East = [] }]\n");
  EXPECT_EQ(arrays.keys.a, Binding::key(KeyCode::KeyZ));
  EXPECT_EQ(arrays.keys.b, Binding::mouse_other(3));
  EXPECT_EQ(arrays.keys.x, Keys{}.x);
  EXPECT_EQ(arrays.pad.a, code(Button::South));
  EXPECT_EQ(arrays.pad.b, code(Button::East));
  EXPECT_EQ(arrays.pad.x, PadButtons{}.x);

  Settings unknown;
  // The name "Unknown" is accepted for a button and stored as 0, unlike a misspelt name, which
  // fails the read.
  unknown.pad.free_camera = 0;
  unknown.pad.sprint = 0;
  EXPECT_EQ(read("[pad]\nfree_camera = \"Unknown\"\nsprint = \"Unknown\"\n"), unknown);
  // The number is parsed rather than kept as text, so its leading zeros are gone when it is
  // written.
  const std::string text = written(read("[keys]\nr = \"MouseOther007\"\n"));
  EXPECT_NE(text.find("\nr = \"MouseOther7\"\n"), std::string::npos);
}

TEST(SettingsText, UnknownAndOlderKeysAreReadButNotWritten) {
  const Settings s = read("mystery = [1, 2]\ninvert_aim_x = true\npad_invert_y = true\n");
  // The older key is still read into its own field, so the migrations can use it later.
  EXPECT_TRUE(s.invert_aim_x);
  EXPECT_TRUE(s.pad_invert_y);
  const std::string text = written(s);
  EXPECT_EQ(text.find("mystery"), std::string::npos);
  // A plain search is enough, since the newer names, such as invert_air_aim_x, do not contain the
  // older one.
  EXPECT_EQ(text.find("invert_aim_x"), std::string::npos);
  EXPECT_EQ(text.find("pad_invert_y"), std::string::npos);
}

TEST(SettingsText, EnhancementListsTakeOneNameALineFromTwoNames) {
  Settings s;
  s.set_enhancement(0x0004000000ABCD00, "a", true);
  s.set_enhancement(0x0004000000ABCD00, "b", true);
  s.set_enhancement(0x0004000000ABCD00, "a", true);  // moves to the end, once
  s.set_enhancement(0x00040000000000FF, "only", true);
  s.set_enhancement(0x0000000000000001, "gone", true);
  // Switching off the only name leaves an empty list under the title, which is written as []
  // below.
  s.set_enhancement(0x0000000000000001, "gone", false);
  const std::string text = written(s);
  // Titles are padded to 16 hexadecimal digits, so their order as text is also their order as
  // numbers. An empty or single-name list stays on one line, and two names get a line each, with b
  // before a because a was added again.
  EXPECT_TRUE(
      text.ends_with("\n[enhancements]\n"
                     "0000000000000001 = []\n"
                     "00040000000000FF = [\"only\"]\n"
                     "0004000000ABCD00 = [\n"
                     "    \"b\",\n"
                     "    \"a\",\n"
                     "]\n"))
      << text;
  EXPECT_EQ(read(text), s);
}

TEST(SettingsText, PathsThatAreNotUtf8CannotBeWritten) {
  Settings s;
  // Neither byte can occur in UTF-8, and TOML text must be UTF-8, so the whole write is refused
  // rather than the path being altered.
  s.rom_path = std::filesystem::path("/tmp/\xff\xfe.3ds");
  const auto text = s.to_file_text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");

  Settings bad_text;
  // This byte opens a two-byte character whose second byte is absent. Plain text fields are
  // checked as well, with a different message from the one for paths.
  bad_text.nickname = "\xc3";
  const auto other = bad_text.to_file_text();
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "an error occurred when writing a value");
}

}  // namespace
}  // namespace velmor::settings
