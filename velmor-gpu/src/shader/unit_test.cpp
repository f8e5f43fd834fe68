// Uploads through the register window, the wide uniform copy, snapshots, save and restore.
#include "velmor-gpu/src/shader/unit.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/program.hpp"

namespace velmor::gpu::shader {
namespace {

// Drives a ShaderUnit through register writes and direct upload calls, then reads the result from
// its public fields or, for the private upload cursor, from saved(). The constants are offsets in
// the register window: an offset or index register is set first, and data writes then advance from
// there. Where NaNs or signed zeros matter, floats are compared by bits.
constexpr std::uint32_t INDEX = 16;
constexpr std::uint32_t DATA = 17;
constexpr std::uint32_t PROGRAM_OFFSET = 27;
constexpr std::uint32_t PROGRAM_DATA = 28;
constexpr std::uint32_t DESCRIPTOR_OFFSET = 37;
constexpr std::uint32_t DESCRIPTOR_DATA = 38;

// Float equality would fail on equal NaNs and pass -0.0 for +0.0; comparing bit patterns does
// neither.
bool same_bits(const Vec4& a, const Vec4& b) {
  for (std::size_t k = 0; k < 4; ++k) {
    if (std::bit_cast<std::uint32_t>(a[k]) != std::bit_cast<std::uint32_t>(b[k])) return false;
  }
  return true;
}

// Each lane of a component must hold the bits of that one scalar component.
void expect_wide_matches(const ShaderUnit& unit, std::size_t i) {
  for (std::size_t k = 0; k < 4; ++k) {
    for (float lane : unit.wide_uniforms[i].c[k]) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(lane),
                std::bit_cast<std::uint32_t>(unit.float_uniforms[i][k]));
    }
  }
}

TEST(ShaderUnitWindow, RegistersLandInTheirFields) {
  ShaderUnit unit;
  // Only the low 16 bits are kept: 0x12345 becomes 0x2345.
  unit.write_register(0, 0x12345);
  // The lowest byte is the first component, so 0x04FE0203 unpacks to 03, 02, FE, 04.
  unit.write_register(2, 0x04FE0203);
  unit.write_register(10, 0xF123);
  // High bits are dropped from both offsets: 0x1005 gives 5 in 4096 program words, and 0x181 gives
  // 1 in 128 descriptors.
  unit.write_register(PROGRAM_OFFSET, 0x1005);
  unit.write_register(DESCRIPTOR_OFFSET, 0x181);
  unit.write_register(50, 0xFFFFFFFF);  // outside the window's fields: ignored
  EXPECT_EQ(unit.bool_uniforms, 0x2345);
  EXPECT_EQ(unit.int_uniforms[1], (std::array<std::uint8_t, 4>{0x03, 0x02, 0xFE, 0x04}));
  EXPECT_EQ(unit.entry_point, 0x123U);
  EXPECT_EQ(unit.program_write_offset, 5U);
  EXPECT_EQ(unit.descriptor_write_offset, 1U);
  // Data is accepted at more than one offset: 35 feeds the program as 28 does, and 45 the
  // descriptors as 38 does.
  unit.write_register(35, 0xAB);
  unit.write_register(45, 0xCD);
  EXPECT_EQ(unit.program[5], 0xABU);
  EXPECT_EQ(unit.descriptors[1], 0xCDU);
}

TEST(ShaderUnitUploads, ThirtyTwoBitVectorIsWFirst) {
  ShaderUnit unit;
  // Bit 31 selects 32-bit words and the low bits name the uniform, here c5.
  unit.write_register(INDEX, 0x80000005);
  // The words are 1.0, 2.0, 3.0 and 4.0 in arrival order, so x, which comes last, is 4.0.
  for (std::uint32_t w : {0x3F800000U, 0x40000000U, 0x40400000U, 0x40800000U}) {
    unit.write_register(DATA, w);
  }
  EXPECT_EQ(unit.float_uniforms[5], (Vec4{4.0F, 3.0F, 2.0F, 1.0F}));
  expect_wide_matches(unit, 5);
  const UnitState s = unit.saved();
  // The fourth word stores the vector, moves the index from 5 to 6 and sets the component back to
  // 0; the mode stays.
  EXPECT_EQ(s.float_uniform_index, 6U);
  EXPECT_EQ(s.float_uniform_component, 0U);
  EXPECT_TRUE(s.float_uniform_wide);
}

TEST(ShaderUnitUploads, TwentyFourBitVectorsAndPartWayRuns) {
  ShaderUnit unit;
  unit.write_register(INDEX, 0);
  // Three words carry four 24-bit floats, w first: 3F0000 is w = 1.0, 40 joined with 0000 is z =
  // 2.0, 3E00 joined with 00 is y = 0.5, and the last 3F0000 is x = 1.0.
  const std::uint32_t words[] = {0x3F000040, 0x00003E00, 0x003F0000};
  for (std::uint32_t w : words) unit.write_register(DATA, w);
  EXPECT_EQ(unit.float_uniforms[0], (Vec4{1.0F, 0.5F, 2.0F, 1.0F}));
  expect_wide_matches(unit, 0);

  // Seven words: two vectors and one staged word.
  unit.set_float_uniform_index(10);
  const std::uint32_t seven[] = {0x3F000040, 0x00003E00, 0x003F0000, 0x3F000040,
                                 0x00003E00, 0x003F0000, 0x3F000040};
  unit.upload_float_uniforms(seven);
  EXPECT_EQ(unit.float_uniforms[10], (Vec4{1.0F, 0.5F, 2.0F, 1.0F}));
  EXPECT_EQ(unit.float_uniforms[11], (Vec4{1.0F, 0.5F, 2.0F, 1.0F}));
  // Seven words are two vectors of three and one left over, which waits in staging for the next
  // call.
  EXPECT_EQ(unit.saved().float_uniform_component, 1U);
  unit.upload_float_uniform(0x00003E00);
  // Nothing reaches c12 until its third word arrives.
  EXPECT_EQ(unit.float_uniforms[12], ZERO);
  unit.upload_float_uniform(0x003F0000);
  EXPECT_EQ(unit.float_uniforms[12], (Vec4{1.0F, 0.5F, 2.0F, 1.0F}));
  EXPECT_EQ(unit.saved().float_uniform_index, 13U);
}

TEST(ShaderUnitUploads, IndexPastTheUniformsCountsOnAndLogsNaN) {
  ShaderUnit unit;
  // The filter is global to the process, so it is put back to info before the checks below can
  // fail.
  log::set_filter("velmor_gpu::shader::nan=trace");
  // 0x64 is c100, past the last uniform c95: the vector is logged and the index still moves on,
  // but no uniform is written.
  unit.write_register(INDEX, 0x80000000U | 0x64);
  ::testing::internal::CaptureStderr();
  for (std::uint32_t w : {0x7FC00000U, 0x3F800000U, 0x3F800000U, 0x3F800000U}) {
    unit.write_register(DATA, w);
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  EXPECT_NE(logged.find("uniform c100 set to NaN [1.0, 1.0, 1.0, nan] from [7FC00000, 3F800000, "
                        "3F800000, 3F800000] (32 bit)"),
            std::string::npos)
      << logged;
  EXPECT_EQ(unit.saved().float_uniform_index, 101U);
  for (const Vec4& v : unit.float_uniforms) EXPECT_EQ(v, ZERO);
}

TEST(ShaderUnitUploads, ProgramWordsAndTheDecodedProgram) {
  ShaderUnit unit;
  // Starts at the last word: the first write lands, the offset stops at 4096, and the other two
  // are dropped instead of wrapping round to word 0.
  unit.write_register(PROGRAM_OFFSET, 4095);
  for (std::uint32_t w : {1U, 2U, 3U}) unit.write_register(PROGRAM_DATA, w);
  EXPECT_EQ(unit.program[4095], 1U);
  EXPECT_EQ(unit.program_write_offset, 4096U);
  EXPECT_EQ(unit.program[0], 0U);

  unit.prepare();
  ASSERT_TRUE(unit.decoded);
  unit.write_register(PROGRAM_OFFSET, 4095);
  unit.write_register(PROGRAM_DATA, 1);  // the same word
  // The entry point is not part of the decoding, so changing it keeps decoded.
  unit.write_register(10, 7);
  unit.write_register(DESCRIPTOR_OFFSET, 0);
  // Descriptor 0 is still zero, so this write changes nothing and decoded survives; the 9 written
  // below does reset it.
  unit.write_register(DESCRIPTOR_DATA, 0);
  EXPECT_TRUE(unit.decoded);
  unit.write_register(DESCRIPTOR_OFFSET, 0);
  unit.write_register(DESCRIPTOR_DATA, 9);
  EXPECT_FALSE(unit.decoded);
  unit.prepare();
  unit.write_register(PROGRAM_OFFSET, 0);
  unit.write_register(PROGRAM_DATA, 5);
  EXPECT_FALSE(unit.decoded);

  // Descriptors stop at their end in the same way: the second word is dropped at offset 128.
  unit.write_register(DESCRIPTOR_OFFSET, 127);
  unit.write_register(DESCRIPTOR_DATA, 1);
  unit.write_register(DESCRIPTOR_DATA, 2);
  EXPECT_EQ(unit.descriptors[127], 1U);
  EXPECT_EQ(unit.descriptor_write_offset, 128U);
}

TEST(ShaderUnitState, RestoreRefusesOtherLengthsAndKeepsTheMap) {
  ShaderUnit unit;
  unit.write_register(PROGRAM_DATA, 0x13U << 26);
  unit.prepare();
  const UnitState before = unit.saved();

  struct Case {
    std::size_t program, descriptors, uniforms;
  };
  // One length is wrong in each case, so each check has to refuse by itself.
  for (const Case c : {Case{4095, 128, 96}, Case{4096, 127, 96}, Case{4096, 128, 97}}) {
    UnitState bad = before;
    bad.program.assign(c.program, 7);
    bad.descriptors.assign(c.descriptors, 7);
    bad.float_uniforms.assign(c.uniforms, Vec4{1, 1, 1, 1});
    bad.entry_point = 9;
    EXPECT_FALSE(unit.restore(bad));
    EXPECT_EQ(unit.saved(), before);
    EXPECT_TRUE(unit.decoded);
  }

  UnitState good = before;
  good.float_uniforms[3] = {1, 2, 3, 4};
  // A vector left part-way has to come back too, or the next data word would land in the wrong
  // component.
  good.float_uniform_component = 2;
  good.float_uniform_staging = {1, 2, 3, 4};
  good.entry_point = 12;
  EXPECT_TRUE(unit.restore(good));
  EXPECT_EQ(unit.saved(), good);
  // The current decoding goes, since the program may differ, but the map stays, so a return to the
  // same words costs a lookup and no decode.
  EXPECT_FALSE(unit.decoded);
  EXPECT_EQ(unit.decoded_before.size(), 1U);
  expect_wide_matches(unit, 3);
}

TEST(ShaderUnitState, SyncComparesBitsAndAlwaysRebuildsANaN) {
  ShaderUnit unit;
  constexpr float quiet_nan = std::numeric_limits<float>::quiet_NaN();
  // A direct write to the field bypasses the uploads, so the wide copy is stale until the next
  // sync.
  unit.float_uniforms[3] = {1, quiet_nan, 3, 4};
  unit.sync_wide_uniforms();
  expect_wide_matches(unit, 3);
  // A quiet_nan never equals itself: every sync rebuilds, so a stale wide copy is mended.
  unit.wide_uniforms[3].c[0][0] = 99;
  unit.sync_wide_uniforms();
  EXPECT_EQ(unit.wide_uniforms[3].c[0][0], 1.0F);

  // -0.0 over +0.0 is a change: a shader that divides by it sees the sign.
  unit.float_uniforms[4] = {-0.0F, 0, 0, 0};
  unit.sync_wide_uniforms();
  expect_wide_matches(unit, 4);
  EXPECT_TRUE(std::signbit(unit.wide_uniforms[4].c[0][0]));
  unit.float_uniforms[4] = {0.0F, 0, 0, 0};
  unit.sync_wide_uniforms();
  EXPECT_FALSE(std::signbit(unit.wide_uniforms[4].c[0][0]));
}

TEST(ShaderUnitState, SnapshotSharesTheDecodedProgramOnly) {
  ShaderUnit unit;
  unit.write_register(PROGRAM_DATA, 0x13U << 26);
  unit.write_register(INDEX, 0x80000002);
  // One word of four leaves the vector part-way, so the copy must carry the staging as well.
  unit.write_register(DATA, 0x3F800000);
  unit.prepare();
  const ShaderUnit copy = unit.snapshot();
  // Compares pointers: both units hold the same Program object.
  EXPECT_EQ(copy.decoded, unit.decoded);
  EXPECT_TRUE(copy.decoded_before.empty());
  EXPECT_EQ(copy.saved(), unit.saved());
  EXPECT_EQ(copy.fingerprint(), unit.fingerprint());
}

// Random runs of data words, in both modes, starting and ending part-way and passing c95: the bulk
// path leaves the unit exactly as feeding the words one by one does.
TEST(ShaderUnitUploads, BulkEqualsOneByOne) {
  std::mt19937 rng(0x5EED);
  for (int round = 0; round < 300; ++round) {
    ShaderUnit bulk;
    ShaderUnit single;
    // Indices run from 0 to 127, so some rounds start past c95 and others cross it.
    const std::uint32_t index =
        static_cast<std::uint32_t>(rng() % 128) | (rng() % 2 != 0 ? 0x80000000U : 0U);
    bulk.set_float_uniform_index(index);
    single.set_float_uniform_index(index);
    // The index is not set again between runs, so a run can begin in the middle of a vector that
    // the one before left staged.
    for (int run = 0; run < 4; ++run) {
      std::vector<std::uint32_t> words(rng() % 40);
      for (auto& w : words) {
        // Some NaNs, infinities and zeros among the bit patterns.
        const std::uint32_t pick = static_cast<std::uint32_t>(rng() % 8);
        w = pick == 0 ? 0x7FC00001U : pick == 1 ? 0x80000000U : static_cast<std::uint32_t>(rng());
      }
      bulk.upload_float_uniforms(words);
      for (std::uint32_t w : words) single.upload_float_uniform(w);
      const UnitState a = bulk.saved();
      const UnitState b = single.saved();
      // Compared field by field: the states may hold NaNs, and UnitState equality would then fail
      // on identical bits.
      ASSERT_EQ(a.float_uniform_index, b.float_uniform_index) << round;
      ASSERT_EQ(a.float_uniform_component, b.float_uniform_component) << round;
      ASSERT_EQ(a.float_uniform_staging, b.float_uniform_staging) << round;
      for (std::size_t i = 0; i < FLOAT_UNIFORMS; ++i) {
        ASSERT_TRUE(same_bits(a.float_uniforms[i], b.float_uniforms[i])) << round << " c" << i;
        for (std::size_t k = 0; k < 4; ++k) {
          // Byte comparison, so NaN lanes with the same bits count as equal.
          ASSERT_EQ(std::memcmp(&bulk.wide_uniforms[i].c[k], &single.wide_uniforms[i].c[k],
                                sizeof(batch::Lanes)),
                    0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmor::gpu::shader
