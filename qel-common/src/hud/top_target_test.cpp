/*
 * Checks how the top target is chosen and reused, plus the scale helpers of the HUD factors. The
 * table cases build a register file, run one call and compare register words, with many inputs set
 * right at a limit of size, address or shown range. The death test covers register files too short
 * for the highest index.
 */
#include "qel-common/src/hud/top_target.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qel-common/src/hud/hud_factors.hpp"
#include "qel-common/src/hud/hud_state.hpp"
#include "qel-common/src/hud/pica_regs.hpp"
#include "velmor-gpu/src/transfer_state.hpp"

namespace qel::hud {
namespace {

constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

// Packs the fields the way mark_top_screen_target unpacks them: address in units of 8 bytes,
// format from bit 16, rows minus one from bit 12. For 240 x 400 the size word is 0x0018F0F0.
std::vector<std::uint32_t> colour_buffer(std::uint32_t address, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t format) {
  std::vector<std::uint32_t> regs(768, 0);
  regs[0x11D] = address >> 3;
  regs[0x117] = format << 16;
  regs[0x11E] = width | (height - 1) << 12;
  return regs;
}

TEST(HudTopTarget, LargeBuffersAndTheShownOne) {
  struct Case {
    const char* name;
    std::uint32_t address, width, height, format;
    bool shown;
    std::uint32_t shown_at;
    bool taken;
  };
  // 240 x 400 pixels span 384000, 288000 or 192000 bytes at 4, 3 or 2 bytes each, so an offset one
  // less is the last byte inside and the size itself is already outside. The VRAM bound looks at
  // the start address alone.
  const std::array<Case, 10> cases{{
      {"240 x 400 at the start of VRAM", 0x18000000, 240, 400, 0, false, 0, true},
      {"the last buffer that fits", 0x185FFFF8, 240, 400, 0, false, 0, true},
      {"just past VRAM", 0x18600000, 240, 400, 0, false, 0, false},
      {"just past VRAM, shown inside", 0x18600000, 240, 400, 0, true, 0x18600000 + 383'999, true},
      {"just past VRAM, shown past its end", 0x18600000, 240, 400, 0, true, 0x18600000 + 384'000,
       false},
      {"three bytes a pixel, shown at its last byte", 0x20000000, 240, 400, 1, true,
       0x20000000 + 287'999, true},
      {"two bytes a pixel, shown just past", 0x20000000, 240, 400, 3, true, 0x20000000 + 192'000,
       false},
      {"399 rows", 0x18000000, 240, 399, 0, false, 0, false},
      {"239 wide", 0x18000000, 239, 400, 0, false, 0, false},
      {"shown below it", 0x18100000, 240, 320, 0, true, 0x180FFFFF, false},
  }};
  for (const Case& c : cases) {
    const auto regs = colour_buffer(c.address, c.width, c.height, c.format);
    // A fresh state for each case keeps an earlier mark from passing for a new one.
    HudState state;
    velmor::gpu::TopFrameMarks shown{.seen = c.shown, .source = c.shown_at};
    mark_top_screen_target(PicaRegs(regs), state, shown);
    EXPECT_EQ(state.top_target_known, c.taken ? 1U : 0U) << c.name;
    if (c.taken) {
      EXPECT_EQ(state.top_target,
                (std::array<std::uint32_t, 3>{regs[0x11D], regs[0x117], regs[0x11E]}))
          << c.name;
    }
  }
}

TEST(HudTopTarget, RetargetedWords) {
  struct Case {
    const char* name;
    float sx, sy, ox, oy;
    std::uint32_t w41, w43, w68;
  };
  // Rounding half away from zero turns 2.5 into 3, -0.5 into -1 (0x3FF) and -1.5 into -2 (0x3FE).
  // Once saturated, 1e10 ends in ten one bits and -1e10 in ten zero bits, which leaves 0x3FF.
  const std::array<Case, 5> cases{{
      {"plain", 1, 1, 0, 0, 0x0045E000, 0x00464000, 0},
      {"scaled, offsets rounded half away", 0.5F, 1.25F, 2.5F, 3.49F, 0x0044E000, 0x00469000,
       3 | 3 << 16},
      {"a negative half", 1, 1, -0.5F, -1.5F, 0x0045E000, 0x00464000, 0x3FF | 0x3FE << 16},
      {"huge offsets saturate", 1, 1, 1e10F, -1e10F, 0x0045E000, 0x00464000, 0x3FF},
      {"NaN offsets give 0", 1, 1, NAN_F, NAN_F, 0x0045E000, 0x00464000, 0},
  }};
  // Starting from all ones makes cleared bits and stray writes visible.
  std::vector<std::uint32_t> regs(768, 0xFFFFFFFF);
  const std::array<std::uint32_t, 3> target{0x03000000, 0x00020000, 0x0018F0F0};
  for (const Case& c : cases) {
    const std::vector<std::uint32_t> out =
        retarget_to_top_image(regs, target, c.sx, c.sy, c.ox, c.oy);
    ASSERT_EQ(out.size(), regs.size());
    EXPECT_EQ(out[0x11D], target[0]) << c.name;
    EXPECT_EQ(out[0x117], target[1]) << c.name;
    EXPECT_EQ(out[0x11E], target[2]) << c.name;
    EXPECT_EQ(out[0x41], c.w41) << c.name;
    EXPECT_EQ(out[0x43], c.w43) << c.name;
    EXPECT_EQ(out[0x68], c.w68) << c.name;
    EXPECT_EQ(out[0x107], 0xFFFFEFFEU) << c.name;
    EXPECT_EQ(out[0x115], 0U) << c.name;
    EXPECT_EQ(out[0x116], 0xFFFFFFFCU) << c.name;
    // Neighbours of the changed words, and the last word of the file, must come through untouched.
    for (const std::size_t kept : {0x40UL, 0x42UL, 0x69UL, 0x114UL, 0x2FFUL}) {
      EXPECT_EQ(out[kept], 0xFFFFFFFFU) << c.name << " " << kept;
    }
  }
  EXPECT_EQ(retarget_to_top_image(regs, target, 0, 1, 0, 0)[0x41], 0U);
}

TEST(HudTopTargetDeath, ShortFilesStop) {
  // 286 words end at 0x11D, one short of the highest register read.
  const std::vector<std::uint32_t> regs(286, 0);
  EXPECT_DEATH((void)retarget_to_top_image(regs, {}, 1, 1, 0, 0), "0x11E");
  EXPECT_DEATH(
      {
        HudState state;
        mark_top_screen_target(PicaRegs(regs), state, velmor::gpu::TopFrameMarks{});
      },
      "0x11E");
}

TEST(HudFactors, SqueezeAndScales) {
  // The expected values follow 5/3 divided by the argument, with stops at 0.4 and 1.15: 1.6 gives
  // 1.0417, while 10 would give 0.167 and ends at 0.4.
  EXPECT_FLOAT_EQ(squeeze_factor(2.5F), 0.6666666F);
  EXPECT_FLOAT_EQ(squeeze_factor(1.6F), 1.0416666F);
  EXPECT_FLOAT_EQ(squeeze_factor(NAN_F), 1.0F);
  EXPECT_NEAR(squeeze_factor(426.67F / 240), 0.9375F, 1e-4F);
  EXPECT_FLOAT_EQ(squeeze_factor(10.0F), 0.4F);
  EXPECT_FLOAT_EQ(squeeze_factor(1.0F), 1.15F);
  // A scale that is not finite is refused, while the finite ones outside 0.5 to 1.5 are pulled to
  // the nearer end.
  EXPECT_EQ(usable_scale(NAN_F), std::nullopt);
  EXPECT_EQ(usable_scale(std::numeric_limits<float>::infinity()), std::nullopt);
  EXPECT_EQ(usable_scale(0.2F), 0.5F);
  EXPECT_EQ(usable_scale(2.0F), 1.5F);
  EXPECT_EQ(usable_scale(0.75F), 0.75F);
}

}  // namespace
}  // namespace qel::hud
