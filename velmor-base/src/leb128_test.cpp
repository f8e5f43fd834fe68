// Tests of the compact encoding: round trips, known byte forms and damaged input.
#include "velmor-base/src/leb128.hpp"

#include <gtest/gtest.h>

namespace velmor::base {
namespace {

// Checks the number encoding against fixed byte forms in both directions, then feeds the reader
// cut, overlong and too large numbers. Several values sit where the length changes: 127 fits one
// byte, 128 needs two, and the largest 64-bit value takes ten.
TEST(Leb128, KnownFormsRoundTrip) {
  struct Case {
    std::uint64_t value;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {624485, {0xE5, 0x8E, 0x26}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {~std::uint64_t{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    Leb128Writer w;
    w.uleb(c.value);
    EXPECT_EQ(w.bytes(), c.bytes) << c.value;
    Leb128Reader r(w.bytes());
    EXPECT_EQ(r.uleb(), c.value);
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(Leb128, DamagedInputReadsNothingAndKeepsThePosition) {
  const std::vector<std::uint8_t> cut{0x80, 0x80};
  // Both bytes announce another one and none follows the second.
  Leb128Reader r(cut);
  EXPECT_EQ(r.uleb(), std::nullopt);
  EXPECT_EQ(r.position(), 0u);

  // Past 64 bits.
  const std::vector<std::uint8_t> wide{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
  // The tenth byte carries bit 63 alone, so its value 2 would be bit 64.
  EXPECT_EQ(Leb128Reader(wide).uleb(), std::nullopt);
  const std::vector<std::uint8_t> eleven(11, 0x80);
  // The payload is all zero, but the tenth byte still asks for an eleventh.
  EXPECT_EQ(Leb128Reader(eleven).uleb(), std::nullopt);

  // Past 32 bits for a u32 field.
  const std::vector<std::uint8_t> big{0x80, 0x80, 0x80, 0x80, 0x10, 0x05};
  // 0x10 shifted by 28 is 2^32, one more than a u32 holds; uleb() itself would accept it.
  Leb128Reader r32(big);
  EXPECT_EQ(r32.uleb_u32(), std::nullopt);
  EXPECT_EQ(r32.position(), 0u);

  Leb128Writer w;
  w.uleb(2);
  w.raw(std::vector<std::uint8_t>{9, 8});
  w.byte(7);
  Leb128Reader rr(w.bytes());
  EXPECT_EQ(rr.uleb(), 2u);
  // Only three bytes are left; the failed read must not use them up, as the next one starts there.
  EXPECT_EQ(rr.raw(4), std::nullopt);
  const auto run = rr.raw(2);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ((std::vector<std::uint8_t>(run->begin(), run->end())),
            (std::vector<std::uint8_t>{9, 8}));
  EXPECT_EQ(rr.byte(), 7u);
  EXPECT_EQ(rr.byte(), std::nullopt);
}

}  // namespace
}  // namespace velmor::base
