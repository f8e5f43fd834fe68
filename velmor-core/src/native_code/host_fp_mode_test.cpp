// The guest's rounding and flushing as the host's control word, checked on host arithmetic.
#include "velmor-core/src/native_code/host_fp_mode.hpp"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cstdint>

namespace velmor::core::native_code {
namespace {

constexpr std::uint32_t MXCSR_DEFAULT = 0x1F80;  // all exceptions masked, nearest, no flushing

TEST(HostFpMode, RoundingAndFlushingReplaceOnlyTheirBits) {
  const struct {
    std::uint32_t fpscr;
    std::uint32_t mxcsr;
    std::uint32_t expected;
  } cases[] = {
      {0x00000000, MXCSR_DEFAULT, 0x1F80},
      {0x00400000, MXCSR_DEFAULT, 0x5F80},         // toward plus infinity: RC 2
      {0x00800000, MXCSR_DEFAULT, 0x3F80},         // toward minus infinity: RC 1
      {0x00C00000, MXCSR_DEFAULT, 0x7F80},         // toward zero: RC 3
      {0x01000000, MXCSR_DEFAULT, 0x9FC0},         // FZ: FTZ and DAZ
      {0x00000000, 0xFFC0 | 0x3F, 0x1FBF},         // cleared again; sticky flags stay
      {0xF2000000 | 0x9F, MXCSR_DEFAULT, 0x1F80},  // flags and other FPSCR bits play no part
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mxcsr_for_fpscr(c.fpscr, c.mxcsr), c.expected)
        << std::hex << c.fpscr << " over " << c.mxcsr;
  }
}

float divided(float a, float b) {
  volatile float x = a;
  volatile float y = b;
  return x / y;
}

TEST(HostFpMode, HostArithmeticFollowsTheWord) {
  const std::uint32_t saved = _mm_getcsr();
  const auto under = [&](std::uint32_t fpscr, float a, float b) {
    _mm_setcsr(mxcsr_for_fpscr(fpscr, saved));
    const float r = divided(a, b);
    _mm_setcsr(saved);
    return std::bit_cast<std::uint32_t>(r);
  };
  // 1/3 lies just below its nearest float, 0x3EAAAAAB.
  EXPECT_EQ(under(0x00000000, 1.0F, 3.0F), 0x3EAAAAABu);
  EXPECT_EQ(under(0x00400000, 1.0F, 3.0F), 0x3EAAAAABu);
  EXPECT_EQ(under(0x00800000, 1.0F, 3.0F), 0x3EAAAAAAu);
  EXPECT_EQ(under(0x00C00000, 1.0F, 3.0F), 0x3EAAAAAAu);
  EXPECT_EQ(under(0x00400000, -1.0F, 3.0F), 0xBEAAAAAAu);
  EXPECT_EQ(under(0x00800000, -1.0F, 3.0F), 0xBEAAAAABu);
  EXPECT_EQ(under(0x00C00000, -1.0F, 3.0F), 0xBEAAAAAAu);
  // The smallest normal halved is a denormal, flushed to zero under FZ.
  EXPECT_NE(under(0x00000000, 1.17549435e-38F, 2.0F), 0u);
  EXPECT_EQ(under(0x01000000, 1.17549435e-38F, 2.0F), 0u);
  EXPECT_EQ(_mm_getcsr(), saved);
}

}  // namespace
}  // namespace velmor::core::native_code
