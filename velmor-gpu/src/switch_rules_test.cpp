// The GPU's switch rules and the switches with rules of their own, from raw values.
#include "velmor-gpu/src/switch_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velmor-gpu/src/pack/dump_switches.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"

namespace velmor::gpu {
namespace {

// The value getenv gives for a variable that does not exist.
constexpr const char* UNSET = nullptr;
// The byte 0xff cannot occur in UTF-8, so this value is present but has no text.
constexpr const char* NOT_UTF8 = "\xff\xfe";

TEST(SwitchRules, Flags) {
  struct Case {
    const char* raw;
    bool presence, on_unless_zero, off_unless_set;
  };
  // " 0" and "00" show that the comparison is with the exact text, neither trimmed nor read as a
  // number. The unset and invalid rows are the ones where the two text rules give opposite
  // answers.
  const Case cases[] = {
      {UNSET, false, true, false}, {"", true, true, true},        {"0", true, false, false},
      {" 0", true, true, true},    {"00", true, true, true},      {"false", true, true, true},
      {"1", true, true, true},     {NOT_UTF8, true, true, false},
  };
  for (const auto& c : cases) {
    // The checks below are shared by every row, so the trace names the row that failed.
    SCOPED_TRACE(c.raw == nullptr ? "unset" : c.raw);
    EXPECT_EQ(presence(c.raw), c.presence);
    EXPECT_EQ(on_unless_zero(c.raw), c.on_unless_zero);
    EXPECT_EQ(off_unless_set(c.raw), c.off_unless_set);
  }
}

TEST(SwitchRules, TrimmedTextAndNumbers) {
  EXPECT_EQ(trimmed(" \t0\n"), "0");
  EXPECT_EQ(trimmed("\u3000x\u00a0"), "x");  // Unicode white space too
  EXPECT_EQ(trimmed(UNSET), std::nullopt);
  EXPECT_EQ(trimmed(NOT_UTF8), std::nullopt);

  EXPECT_EQ(unsigned_of("+3"), 3u);
  // The number readers start from text_of and not from trimmed, so a leading space is refused.
  EXPECT_EQ(unsigned_of(" 3"), std::nullopt);
  EXPECT_EQ(unsigned_of("-1"), std::nullopt);
  EXPECT_EQ(unsigned_of("+"), std::nullopt);
  // The largest 32-bit value and the one after it pin both sides of the bound.
  EXPECT_EQ(unsigned32_of("4294967295"), 4294967295u);
  EXPECT_EQ(unsigned32_of("4294967296"), std::nullopt);
  EXPECT_EQ(float_of("-0.5"), -0.5);
  EXPECT_EQ(float_of("0.5x"), std::nullopt);
}

TEST(GpuSwitches, NumbersWithRulesOfTheirOwn) {
  EXPECT_EQ(pack::dump_scale_from("+3"), 3u);
  // A valid number above 8 is lowered to 8, while invalid text falls back to 1, the value for an
  // unset variable.
  EXPECT_EQ(pack::dump_scale_from("12"), 8u);
  EXPECT_EQ(pack::dump_scale_from("-1"), 1u);
  EXPECT_EQ(pack::dump_scale_from("0"), 1u);
  EXPECT_EQ(pack::dump_scale_from("99999999999"), 1u);  // past 32 bits: invalid
  EXPECT_EQ(pack::dump_scale_from(UNSET), 1u);

  // Values below 16 are raised to 16, and 17 passes unchanged, so there is no rounding to a
  // multiple.
  EXPECT_EQ(raster::shade_chunk_from("8"), 16u);
  EXPECT_EQ(raster::shade_chunk_from("17"), 17u);
  EXPECT_EQ(raster::shade_chunk_from(UNSET), 256u);
  EXPECT_EQ(raster::shade_depth_from("0"), 1u);
  EXPECT_EQ(raster::shade_depth_from(UNSET), 2u);
  // Zero is kept as a value here, unlike the depth above, where it becomes 1.
  EXPECT_EQ(raster::parallel_vertices_from("0"), 0u);
  EXPECT_EQ(raster::parallel_vertices_from("x"), 32u);
  EXPECT_EQ(raster::reuse_px_from(UNSET), 1.0F);
  EXPECT_EQ(raster::reuse_px_from("2.5"), 2.5F);
  // The trailing space makes the whole value invalid, so the result is the one for an unset
  // variable.
  EXPECT_EQ(raster::reuse_px_from("2.5 "), 1.0F);
}

TEST(GpuSwitches, FilterDirectTexturesAndThreads) {
  using raster::FilterRule;
  EXPECT_EQ(raster::filter_rule_from("split"), FilterRule::Split);
  EXPECT_EQ(raster::filter_rule_from("any"), FilterRule::Any);
  EXPECT_EQ(raster::filter_rule_from("linear"), FilterRule::Linear);
  // Names match exactly: a capital letter or a leading space gives the default rule.
  EXPECT_EQ(raster::filter_rule_from("Linear"), FilterRule::Default);
  EXPECT_EQ(raster::filter_rule_from(" linear"), FilterRule::Default);
  EXPECT_EQ(raster::filter_rule_from(UNSET), FilterRule::Default);

  EXPECT_EQ(shader_thread_count("0", 16), 1u);
  EXPECT_EQ(shader_thread_count("+7", 16), 7u);
  EXPECT_EQ(shader_thread_count("x", 16), 4u);
  // Without a usable value the second argument decides: 16 gives 4, 0 gives 2 and 1 gives 1.
  EXPECT_EQ(shader_thread_count(UNSET, 0), 2u);
  EXPECT_EQ(shader_thread_count(UNSET, 1), 1u);
  EXPECT_EQ(shader_thread_count("64", 16), 64u);
  ::testing::internal::CaptureStderr();
  // A count over the limit is both lowered and logged, so stderr is captured around this call.
  EXPECT_EQ(shader_thread_count("100000", 16), SHADER_THREADS_MAX);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("VELMOR_SHADER_THREADS asks for 100000 shader workers; 64 are started"),
            std::string::npos)
      << logged;
}

}  // namespace
}  // namespace velmor::gpu
