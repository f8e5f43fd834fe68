// The float form of recordings, read back bit for bit, and the fields of one input line.
#include "velmor-core/src/replay/recording_line.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace velmor::core::replay {
namespace {

// Checks the text of recordings in both directions. Tables fix the exact spelling of floats and
// what their reader refuses, random bit patterns go through recording_float and back, and the line
// tests cover the order of the fields and the change test. Floats read back are compared by their
// bits where 0.0 and -0.0 must be told apart, and NaNs only by being NaN.
TEST(RecordingFloat, ShortestDigitsInTheDecimalOrTheExponentForm) {
  // The form changes between neighbours in this table: 9.999999e15 is still written out and 1e16
  // is not, and at the lower end 1e-4 is written out and 9.99e-5 is not.
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {-0.5f, "-0.5"},
      {0.70710677f, "0.70710677"},
      {123.456f, "123.456"},
      {100000.0f, "100000.0"},  // no "1e+05"
      {9.999999e15f, "9999999000000000.0"},
      {1e16f, "1e16"},
      {-1.5e20f, "-1.5e20"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {1e-4f, "0.0001"},  // the f32 nearest 1e-4 is not below it
      {0.00012345f, "0.00012345"},
      {9.99e-5f, "9.99e-5"},
      {-2.5e-7f, "-2.5e-7"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recording_float(c.value), c.text);
    const auto back = read_recording_float(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(*back)) << c.text;
    } else {
      // With == a -0.0 that lost its sign would still pass.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(c.value))
          << c.text;
    }
  }
}

TEST(RecordingFloat, EveryBitPatternReadsBackAsItself) {
  // The fixed seed gives the same 100,000 patterns in each run, a sample of the 2^32 there are.
  // Random bits spread over all exponents, so tiny and huge values turn up as often as ordinary
  // ones.
  std::mt19937 random(0x5EC0DE);
  for (int i = 0; i < 100'000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    const float value = std::bit_cast<float>(bits);
    const std::string text = recording_float(value);
    const auto back = read_recording_float(text);
    ASSERT_TRUE(back.has_value()) << text;
    if (std::isnan(value)) {
      ASSERT_TRUE(std::isnan(*back)) << text;
    } else {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), bits) << text;
    }
    const float magnitude = std::fabs(value);
    // The same bounds as in recording_float; zero is below the lower one but is written "0.0".
    const bool exponent_form = magnitude >= 1e16f || (magnitude < 1e-4f && magnitude != 0);
    // Infinity is above 1e16 yet is written without an exponent, so the rule is checked for finite
    // values only.
    if (std::isfinite(value)) {
      ASSERT_EQ(text.find('e') != std::string::npos, exponent_form) << text;
      ASSERT_EQ(text.find('+'), std::string::npos) << text;
      if (!exponent_form) {
        ASSERT_FALSE(text.ends_with('.')) << text;
      }
    }
  }
}

// The reader trims nothing, so " 1" is refused; within a line the fields arrive already split.
// "0x1p3" is refused because reading stops after its first 0.
TEST(RecordingFloat, TheReaderTakesTheUsualNotationWholeAndNothingElse) {
  const struct {
    const char* text;
    std::optional<float> value;
  } cases[] = {
      {"1", 1.0f},           {"-1", -1.0f},         {"+1.5", 1.5f},         {"2.5E3", 2500.0f},
      {"1e-3", 0.001f},      {"-0.25", -0.25f},     {"", std::nullopt},     {"+", std::nullopt},
      {"+-1", std::nullopt}, {"++1", std::nullopt}, {"1.0x", std::nullopt}, {"0x1p3", std::nullopt},
      {" 1", std::nullopt},  {"one", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_recording_float(c.text), c.value) << c.text;
}

// The input declares the C-stick before the tilt, while the line has the touch point, then the
// tilt, then the C-stick. The values all differ, so two swapped fields would show.
TEST(RecordingLine, TheFieldsStandInTheFilesOrderNotTheRecords) {
  const input::ConsoleInput in{.buttons = 0x4a1,
                               .circle_x = 0.5f,
                               .circle_y = -1.0f,
                               .cstick_x = 0.25f,
                               .cstick_y = -0.125f,
                               .tilt_x = 2.0f,
                               .tilt_y = 1e-5f,
                               .touch_active = 1,
                               .touch_x = 319,
                               .touch_y = 0};
  EXPECT_EQ(recording_line(42, in), "42 4a1 0.5 -1.0 319 0 2.0 1e-5 0.25 -0.125");
  // The point 5, 6 is not touched, so it is written as -1 -1.
  EXPECT_EQ(recording_line(0, input::ConsoleInput{.touch_x = 5, .touch_y = 6}),
            "0 0 0.0 0.0 -1 -1 0.0 0.0 0.0 0.0");
  // The whole input comes back equal because it is touched; an untouched point would be read as
  // 65535, 65535.
  const auto back = read_recording_line(recording_line(42, in));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->frame, 42u);
  EXPECT_EQ(back->input, in);
}

// Because a NaN differs from itself, an input that holds one counts as changed even against its
// own copy. In the case where a touch begins both points are 0, so touch_active alone makes the
// difference.
TEST(RecordingLine, TheChangeTestComparesFloatsAsFloatsAndPointsOnlyWhenTouched) {
  using input::ConsoleInput;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    ConsoleInput a;
    ConsoleInput b;
    bool same;
  } cases[] = {
      {"zero and minus zero", {.circle_x = 0.0f}, {.circle_x = -0.0f}, true},
      {"a NaN and itself", {.tilt_y = nan}, {.tilt_y = nan}, false},
      {"untouched points", {.touch_x = 1, .touch_y = 2}, {.touch_x = 3, .touch_y = 4}, true},
      {"touched points",
       {.touch_active = 1, .touch_x = 1},
       {.touch_active = 1, .touch_x = 3},
       false},
      {"a touch begins", {}, {.touch_active = 1}, false},
      {"buttons", {.buttons = 1}, {.buttons = 3}, false},
      {"the C-stick", {.cstick_y = 0.5f}, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_input(c.a, c.b), c.same) << c.what;
}

}  // namespace
}  // namespace velmor::core::replay
