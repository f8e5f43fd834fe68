// The draw-kind hash and log, the texture skip list and the depth-map log.
#include "velmor-vulkan/src/renderer/draw_diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velmor::vulkan::renderer {
namespace {

// Pins down which draw state separates two kinds, the exact text of both log lines, and how often
// they appear. A fixture supplies zeroed registers and a fixed target size, and the tests change
// single values and compare hashes or lines. The kind set and depth counters outlive a test, so
// the tests that add to them begin and end with a reset. The switch test depends on the process
// environment and skips itself when the variable is absent.
struct KindFixture {
  std::vector<std::uint32_t> regs = std::vector<std::uint32_t>(0x300, 0);
  // The returned kind views regs without copying it, so the fixture must outlive it and later
  // register changes show through.
  DrawKind kind() const { return DrawKind{.regs = regs, .width = 240, .height = 400}; }
};

TEST(DrawKinds, WhatMakesAKind) {
  KindFixture a;
  const std::uint64_t plain = draw_kind_hash(a.kind());
  // The combiners' constant colours are not part of it.
  for (const std::uint32_t reg : {0xC3U, 0xCBU, 0xD3U, 0xDBU, 0xE3U, 0xEBU, 0xF3U, 0xFBU}) {
    // A fresh fixture each time, so that exactly one register differs from the plain kind.
    KindFixture b;
    b.regs[reg] = 0x12345678;
    EXPECT_EQ(draw_kind_hash(b.kind()), plain) << std::hex << reg;
  }
  // Their neighbours and the buffer and test registers are.
  for (const std::uint32_t reg : {0xC0U, 0xC4U, 0x103U, 0x85U, 0x11CU, 0x11DU, 0x104U, 0x107U}) {
    KindFixture b;
    b.regs[reg] = 1;
    EXPECT_NE(draw_kind_hash(b.kind()), plain) << std::hex << reg;
  }
  // A disabled unit and an enabled 0 x 0 one with nearest filters differ.
  DrawKind zero = a.kind();
  // Width, height and filters are all zero here, so only the enabled flag can change the hash.
  zero.units[1] = DrawKindUnit{.enabled = true};
  EXPECT_NE(draw_kind_hash(zero), plain);
  DrawKind flags = a.kind();
  flags.fog = true;
  EXPECT_NE(draw_kind_hash(flags), plain);
}

TEST(DrawKinds, TheLogLine) {
  KindFixture f;
  // Address registers are written as the address over 8, and the line multiplies them back.
  f.regs[0x85] = 0x1F000000 / 8;
  // Only the low four bits are printed, so 0x1D shows up as fmt d.
  f.regs[0x8E] = 0x1D;
  f.regs[0x11D] = 0x1F100000 / 8;
  f.regs[0xC3] = 0xFF00FF00;
  f.regs[0x107] = 0xF00;
  DrawKind kind = f.kind();
  // Units 0 and 2 have opposite filters, giving Ln and nl, while unit 1 stays disabled and prints
  // a dash.
  kind.units[0] = {.enabled = true, .width = 256, .height = 128, .mag_linear = true};
  kind.units[2] = {.enabled = true, .width = 8, .height = 16, .min_linear = true};
  kind.lighting = true;
  EXPECT_EQ(draw_kind_text(0xABC, kind),
            "draw kind 0000000000000abc: target 240x400 tex [256x128Ln - 8x16nl] light true fog "
            "false proc false blend 00000000 00000000 func 00000000 tev0 00000000 00000000 "
            "00000000 ff00ff00 env 00000000 tex0 at 1f000000 fmt d depth buf 00000000 color buf "
            "1f100000 alpha 00000000 depthreg 00000f00");
}

TEST(DrawKinds, SixHundredKindsAreKept) {
  // Kinds noted earlier in the process would take up room and make the count below come out short.
  reset_draw_diagnostics();
  KindFixture f;
  for (std::uint32_t i = 0; i < DRAW_KINDS_KEPT; ++i) {
    // The fold is reversible for a given input, an xor and then an odd multiplier, so 600
    // different values here are certain to give 600 different hashes.
    f.regs[0xC0] = i;
    const auto line = note_draw_kind(f.kind(), true);
    ASSERT_TRUE(line) << i;
    if (i == DRAW_KINDS_KEPT - 1) {
      EXPECT_TRUE(line->starts_with("draw kind ")) << *line;
    }
    // Once known, a kind logs nothing.
    EXPECT_FALSE(note_draw_kind(f.kind(), true));
  }
  // Outside the 0 to 599 used above, so it is refused for lack of room and not as a known kind.
  f.regs[0xC0] = 9999;
  EXPECT_FALSE(note_draw_kind(f.kind(), true)) << "the 601st is neither kept nor logged";
  reset_draw_diagnostics();
  // The same kind gets its line once the set is empty, which shows that the refusal left no trace.
  EXPECT_TRUE(note_draw_kind(f.kind(), true));
  // Below the info level a new kind is kept without its line.
  f.regs[0xC0] = 10000;
  EXPECT_FALSE(note_draw_kind(f.kind(), false));
  // Formatting is on this time, so the missing line proves that the call before it kept the kind.
  EXPECT_FALSE(note_draw_kind(f.kind(), true));
  reset_draw_diagnostics();
}

TEST(SkipList, ItemsAndMatches) {
  // Covers trimming, lower-casing and the empty piece between two commas at once.
  const auto list = skip_list_of(" 1F000000 ,,1f100000");
  EXPECT_EQ(list, (std::vector<std::string>{"1f000000", "1f100000"}));
  struct Case {
    std::uint32_t address;
    bool skipped;
  };
  // 0x1F000008 is the next address a register can express after a listed one, so a match has to be
  // exact.
  for (const Case& c : {Case{0x1F000000, true}, Case{0x1F100000, true}, Case{0x1F000008, false},
                        Case{0x00000000, false}}) {
    EXPECT_EQ(skips_texture(list, c.address / 8), c.skipped) << std::hex << c.address;
  }
  EXPECT_TRUE(skips_texture(skip_list_of("00000008"), 1)) << "eight digits, leading zeros";
  EXPECT_FALSE(skips_texture(skip_list_of("8"), 1));
}

// VELMOR_SKIP_TEX is read once per process: CTest runs this case alone with it set.
TEST(SkipTexCell, ReadOnceFromTheSwitch) {
  if (std::getenv("VELMOR_SKIP_TEX") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_SKIP_TEX set";
  }
  EXPECT_EQ(skip_tex_list(), (std::vector<std::string>{"1f000000", "1f100000"}));
}

TEST(DepthLog, ClassesAndTheirPeriod) {
  struct Case {
    bool w_buffer;
    bool placed;
    float scale;
    float offset;
    DepthClass want;
  };
  // The first two cases show precedence: w-buffer beats placed, and placed beats a map running
  // from 3 to 5. In the third the ends are exactly 0 and 1, which count as inside. The last two
  // leave the range at the far end, 1.5, and at the near end, -0.25.
  for (const Case& c :
       {Case{true, true, -1, 0, DepthClass::WBuffer}, Case{false, true, -2, 3, DepthClass::InRange},
        Case{false, false, -1, 0, DepthClass::InRange},
        Case{false, false, -1, 0.5F, DepthClass::PastUnitRange},
        Case{false, false, 1, -0.25F, DepthClass::PastUnitRange}}) {
    EXPECT_EQ(depth_class(c.w_buffer, c.placed, c.scale, c.offset), c.want);
  }
  reset_draw_diagnostics();
  // The first of each class logs, then every 2000th of it.
  const auto first = note_depth_class(DepthClass::PastUnitRange, -1, 0.5F, false, true);
  ASSERT_TRUE(first);
  // The total already includes the draw being logged, hence 1 and not 0.
  EXPECT_EQ(*first,
            "depth map: w-buffer 0 / past 0..1 1 / in range 0 draws so far; this one past 0..1 "
            "scale -1 offset 0.5 placed false");
  // Logs although another class has counted already, because each class has its own counter.
  EXPECT_TRUE(note_depth_class(DepthClass::WBuffer, -1, 0, true, true));
  int logged = 0;
  // The counts before these calls run from 1 to 4000, so just 2000 and 4000 hit the period.
  for (int i = 1; i < 4001; ++i) {
    if (note_depth_class(DepthClass::PastUnitRange, -1, 0.5F, false, true)) ++logged;
  }
  EXPECT_EQ(logged, 2);
  const auto last = note_depth_class(DepthClass::InRange, -1, 0, true, true);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last,
            "depth map: w-buffer 1 / past 0..1 4001 / in range 1 draws so far; this one in range "
            "scale -1 offset 0 placed true");
  // Leaves the process-wide counters at zero for whichever test runs next.
  reset_draw_diagnostics();
}

}  // namespace
}  // namespace velmor::vulkan::renderer
