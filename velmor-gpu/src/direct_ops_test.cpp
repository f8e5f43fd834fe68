// The direct operations of the command processor: I/O register writes and their mirror,
// framebuffer set-up, the right-eye rule, the frame-end publish and the tiled downscale.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/downscale.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/right_eye.hpp"

namespace velmor::gpu {
namespace {

// Each case acts on a new Gpu and then checks two places: the raw words in external_regs and the
// decoded copy in screens. Word index is (address - 0x400000) / 4, so 0x400468 gives 0x468 / 4 =
// 0x11A.
TEST(DirectOps, RegisterWritesAndTheirMirror) {
  struct Case {
    const char* what;
    std::function<void(Gpu&)> act;
    std::function<void(const Gpu&)> check;
  };
  const Case cases[] = {
      {"0x400468 stores word 0x11A and the top buffer 0 left address",
       [](Gpu& g) { g.write_external_register(0x400468, 0x18000000); },
       [](const Gpu& g) {
         EXPECT_EQ((*g.external_regs)[0x11A], 0x18000000u);
         EXPECT_EQ(g.screens[0].buffer0_left, 0x18000000u);
       }},
      {"below the block and past it nothing changes",
       [](Gpu& g) {
         // One address just below the block's base at 0x400000 and one beyond its end; both must
         // be ignored rather than wrap into a valid index.
         g.write_external_register(0x3FFFFC, 1);
         g.write_external_register(0x404000, 1);
       },
       [](const Gpu& g) {
         for (const auto w : *g.external_regs) EXPECT_EQ(w, 0u);
         EXPECT_EQ(g.screens[0], ScreenRegs{});
       }},
      {"the shown buffer keeps bit 0 in the mirror",
       [](Gpu& g) { g.write_external_register(0x400478, 3); },
       [](const Gpu& g) {
         // The raw word keeps all of the written 3, while the decoded copy keeps 3 & 1 = 1.
         EXPECT_EQ((*g.external_regs)[0x11E], 3u);
         EXPECT_EQ(g.screens[0].shown_buffer, 1u);
       }},
      {"the bottom screen's seven registers",
       [](Gpu& g) {
         // The offsets follow the field order of ScreenRegs, so the values 10 to 15 land in
         // sequence. The seventh write is 16, whose bit 0 is clear, hence the final 0.
         const std::uint32_t offsets[] = {0x568, 0x56C, 0x594, 0x598, 0x590, 0x570, 0x578};
         for (std::uint32_t i = 0; i < 7; ++i)
           g.write_external_register(0x400000 + offsets[i], i + 10);
       },
       [](const Gpu& g) {
         EXPECT_EQ(g.screens[1], (ScreenRegs{10, 11, 12, 13, 14, 15, 0}));
         EXPECT_EQ(g.screens[0], ScreenRegs{});
       }},
      {"other offsets and unaligned ones leave the mirror",
       [](Gpu& g) {
         // 0x474 lies inside the block but has no decoded field. mirror_screen_register takes the
         // offset without the 0x400000 base: 0x469 is one byte off a mirrored register, and 0x668
         // is where a third screen would sit, the two real ones being 0x100 apart.
         g.write_external_register(0x400474, 5);
         g.mirror_screen_register(0x469, 5);
         g.mirror_screen_register(0x668, 5);
       },
       [](const Gpu& g) { EXPECT_EQ(g.screens[0], ScreenRegs{}); }},
      {"set_framebuffer, screen 1 index 1",
       [](Gpu& g) { g.set_framebuffer(1, 1, 0xA, 0xB, 0xC, 0xD); },
       [](const Gpu& g) {
         // Index 1 selects the second pair of buffer addresses, 0x594 and 0x598, and is also
         // written to 0x578 as the shown buffer. The raw words and the decoded copy must both
         // change.
         const auto& r = *g.external_regs;
         EXPECT_EQ(r[0x594 / 4], 0xAu);
         EXPECT_EQ(r[0x598 / 4], 0xBu);
         EXPECT_EQ(r[0x590 / 4], 0xCu);
         EXPECT_EQ(r[0x570 / 4], 0xDu);
         EXPECT_EQ(r[0x578 / 4], 1u);
         EXPECT_EQ(g.screens[1], (ScreenRegs{0, 0, 0xA, 0xB, 0xC, 0xD, 1}));
       }},
      {"set_framebuffer for screen 2 or while skipping a frame",
       [](Gpu& g) {
         // The bad screen number is tried before skip_frame is set, so that call is refused for
         // its number alone; the second has a valid screen and is refused only for the skipped
         // frame.
         g.set_framebuffer(2, 0, 1, 2, 3, 4);
         g.skip_frame = true;
         g.set_framebuffer(0, 0, 1, 2, 3, 4);
       },
       [](const Gpu& g) {
         for (const auto w : *g.external_regs) EXPECT_EQ(w, 0u);
         EXPECT_EQ(g.screens[0], ScreenRegs{});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Gpu for each case, since several checks expect registers that are still zero.
    Gpu gpu;
    c.act(gpu);
    c.check(gpu);
  }
}

TEST(DirectOps, LcdRegisterWritesAreTraced) {
  // The filter is shared by the whole process, so it is put back to info below once the writes are
  // done.
  log::set_filter("velmor_gpu=trace");
  Gpu gpu;
  ::testing::internal::CaptureStderr();
  // The log shows the register's address 0x1EB00000 higher than the one passed in: 0x400468
  // becomes 0x1EF00468.
  gpu.write_external_register(0x400468, 0x18000000);
  gpu.write_external_register(0x400600, 1);  // word 0x180: past the LCD registers
  // Together with word 0x180 this brackets the traced range from both sides; the write itself is
  // still allowed, only its log line must be missing.
  gpu.write_external_register(0x4003FC, 2);  // word 0xFF
  const std::string log = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  EXPECT_NE(log.find("GPU reg 0x1EF00468 = 0x18000000"), std::string::npos) << log;
  EXPECT_EQ(log.find("GPU reg 0x1EF00600"), std::string::npos) << log;
  EXPECT_EQ(log.find("GPU reg 0x1EF003FC"), std::string::npos) << log;
}

constexpr std::uint32_t RIGHT = 0x18300000;

// A GPU whose top screen is in 3D with its right image at RIGHT, and the live option on.
void stereo_top(Gpu& g) {
  // Format 0x20 counts as 3D for the draw rule; RightEyeRule later writes 0x60 to the same
  // register to leave 3D.
  g.set_framebuffer(0, 0, 0x18000000, RIGHT, 960, 0x20);
  g.live->set_flag(GpuLiveState::FLAG_SKIP_RIGHT_EYE, 1);
}

// A draw into a 240x400 colour buffer at `address`.
void target(Gpu& g, std::uint32_t address, std::uint32_t height = 400) {
  (*g.regs)[0x11D] = address / 8;
  (*g.regs)[0x11E] = 240 | ((height - 1) << 12);
}

// A draw is dropped when its colour buffer contains the source of a recently dropped right-eye
// transfer. Each case first makes such a transfer from 0x18400000, then changes one condition.
TEST(DirectOps, RightEyeRule) {
  if (skip_right_eye_from(std::getenv("VELMOR_SKIP_RIGHT_EYE"))) {
    GTEST_SKIP() << "the live option decides only while VELMOR_SKIP_RIGHT_EYE is unset";
  }
  struct Case {
    const char* what;
    std::function<void(Gpu&)> setup;
    bool dropped;
  };
  // Four bytes a pixel give 384000 bytes. The buffer's range is half open: starting at 0x18400000
  // - size it ends just before the source and is kept, while 8 bytes higher it holds the source.
  // Steps are 8 bytes because target() stores address / 8.
  const std::uint32_t size = 240 * 4 * 400;
  const Case cases[] = {
      {"a buffer starting at the source", [](Gpu& g) { target(g, 0x18400000); }, true},
      {"a buffer ending exactly at the source", [&](Gpu& g) { target(g, 0x18400000 - size); },
       false},
      {"a buffer holding the source", [&](Gpu& g) { target(g, 0x18400000 - size + 8); }, true},
      {"a buffer after the source", [](Gpu& g) { target(g, 0x18400008); }, false},
      {"a buffer lower than 400 lines", [](Gpu& g) { target(g, 0x18400000, 399); }, false},
      {"a buffer at address 0", [](Gpu& g) { target(g, 0); }, false},
      {"seen 6 transfers ago",
       [](Gpu& g) {
         // Each unrelated transfer ages the remembered source by one. An age of 6 still counts and
         // 7 does not, so this case and the next pin the limit from both sides.
         target(g, 0x18400000);
         for (int i = 0; i < 6; ++i) EXPECT_FALSE(g.drops_right_eye_transfer(0x1, 0x2));
       },
       true},
      {"seen 7 transfers ago",
       [](Gpu& g) {
         target(g, 0x18400000);
         for (int i = 0; i < 7; ++i) EXPECT_FALSE(g.drops_right_eye_transfer(0x1, 0x2));
       },
       false},
      {"a top screen not in 3D",
       [](Gpu& g) {
         target(g, 0x18400000);
         // 0x400470 is the top screen's format register, which stereo_top filled with 0x20 through
         // set_framebuffer.
         g.write_external_register(0x400470, 0x60);
       },
       false},
      {"the live option off",
       [](Gpu& g) {
         // Turned off after the source was recorded, so this shows that the draw rule reads the
         // option itself and does not rely on the recorded state alone.
         target(g, 0x18400000);
         g.live->set_flag(GpuLiveState::FLAG_SKIP_RIGHT_EYE, 0);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Gpu gpu;
    stereo_top(gpu);
    // This call has side effects that the cases depend on: it records the source and resets the
    // age to 0. It must therefore come before setup, and a failure here ends the test.
    ASSERT_TRUE(gpu.drops_right_eye_transfer(0x18400000, RIGHT));
    EXPECT_EQ(gpu.right_eye_seen, 1u);
    EXPECT_EQ(gpu.right_eye_source, 0x18400000u);
    EXPECT_EQ(gpu.transfers_since_right_eye, 0u);
    c.setup(gpu);
    EXPECT_EQ(gpu.is_right_eye_draw(), c.dropped);
  }
}

TEST(DirectOps, RightEyeTransfers) {
  if (skip_right_eye_from(std::getenv("VELMOR_SKIP_RIGHT_EYE"))) GTEST_SKIP();
  Gpu gpu;
  stereo_top(gpu);
  // Buffer 1 has no right address yet and still holds 0, so without this rule a zero destination
  // would match the unset buffer.
  EXPECT_FALSE(gpu.drops_right_eye_transfer(0x1, 0));  // a zero destination never matches
  // Two transfers from here would wrap the counter to 0 and make an old source look fresh. It must
  // stop instead: 0xFFFFFFFE, then 0xFFFFFFFF, then 0xFFFFFFFF again.
  gpu.transfers_since_right_eye = 0xFFFF'FFFE;
  EXPECT_FALSE(gpu.drops_right_eye_transfer(0x1, 0x2));
  EXPECT_FALSE(gpu.drops_right_eye_transfer(0x1, 0x2));
  EXPECT_EQ(gpu.transfers_since_right_eye, 0xFFFF'FFFFu);  // saturates
  gpu.set_framebuffer(0, 1, 0x18100000, 0x18200000, 960, 0x20);
  EXPECT_TRUE(gpu.drops_right_eye_transfer(0x5, 0x18200000));  // buffer 1's right image
  gpu.live->set_flag(GpuLiveState::FLAG_SKIP_RIGHT_EYE, 0);
  // The same transfer that was dropped two lines above now goes through, and the call also forgets
  // the remembered right eye.
  EXPECT_FALSE(gpu.drops_right_eye_transfer(0x5, 0x18200000));
  EXPECT_EQ(gpu.right_eye_seen, 0u);  // cleared while right eyes are wanted
}

// A title without stereo that names one image for both eyes keeps its top screen updating, in
// either buffer, while the right image of another buffer is still skipped.
TEST(DirectOps, OneImageForBothEyesIsNeverSkipped) {
  if (skip_right_eye_from(std::getenv("VELMOR_SKIP_RIGHT_EYE"))) GTEST_SKIP();
  Gpu gpu;
  gpu.live->set_flag(GpuLiveState::FLAG_SKIP_RIGHT_EYE, 1);
  // Left and right are the same address in buffer 0, so dropping the "right" copy would also drop
  // the only picture the left eye gets. Buffer 1 has two different addresses.
  gpu.set_framebuffer(0, 0, 0x18000000, 0x18000000, 960, 0x00);
  gpu.set_framebuffer(0, 1, 0x18100000, 0x18200000, 960, 0x00);
  // Repeated so that state left by one call cannot make a later one match.
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_FALSE(gpu.drops_right_eye_transfer(0x18400000, 0x18000000)) << frame;
  }
  EXPECT_EQ(gpu.right_eye_seen, 0u);
  target(gpu, 0x18400000);
  EXPECT_FALSE(gpu.is_right_eye_draw());
  // The draw above used the same source and was kept because no right eye had been seen. Buffer
  // 1's right image is dropped even though its format is 0x00, not the 0x20 of stereo_top.
  EXPECT_TRUE(gpu.drops_right_eye_transfer(0x18400000, 0x18200000));
}

// Three results are possible: false for "0" after trimming, true for other text, and nullopt when
// the variable is unset or is not valid UTF-8. With nullopt the live option decides.
TEST(DirectOps, SkipRightEyeSwitchIsTrimmed) {
  EXPECT_EQ(skip_right_eye_from(nullptr), std::nullopt);
  EXPECT_EQ(skip_right_eye_from(" 0 "), false);
  EXPECT_EQ(skip_right_eye_from("0"), false);
  EXPECT_EQ(skip_right_eye_from("00"), true);
  EXPECT_EQ(skip_right_eye_from(""), true);
  EXPECT_EQ(skip_right_eye_from("\xff"), std::nullopt);
}

// Runs under CTest with VELMOR_SKIP_RIGHT_EYE set: the switch overrides the live option.
TEST(DirectOps, SkipRightEyeSwitchOverridesTheLiveOption) {
  const auto forced = skip_right_eye_from(std::getenv("VELMOR_SKIP_RIGHT_EYE"));
  if (!forced) GTEST_SKIP() << "runs under CTest with VELMOR_SKIP_RIGHT_EYE set";
  // Both option values are tried because one of them agrees with the forced value and would pass
  // even if the override did nothing.
  for (const std::uint8_t option : {std::uint8_t{0}, std::uint8_t{1}}) {
    Gpu gpu;
    stereo_top(gpu);
    gpu.live->set_flag(GpuLiveState::FLAG_SKIP_RIGHT_EYE, option);
    // The forced value must govern all three questions: the switch itself, the transfer and the
    // draw that follows it.
    EXPECT_EQ(gpu.skips_right_eye(), *forced);
    EXPECT_EQ(gpu.drops_right_eye_transfer(0x18400000, RIGHT), *forced);
    target(gpu, 0x18400000);
    EXPECT_EQ(gpu.is_right_eye_draw(), *forced);
  }
}

TEST(DirectOps, PublishScene) {
  Gpu gpu;
  GpuLiveState& live = *gpu.live;
  // A value replaces the published one only when it is above 0, so -1 leaves value_b at its
  // initial 0.
  gpu.scene.values = {2.5F, -1.0F};
  // Channels are clamped before scaling: 1.5 becomes 255, and 0.001 x 255 = 0.255 rounds to 0. The
  // first channel goes into the lowest byte.
  gpu.scene.colour = {1.5F, 0.5F, 0.001F};  // 0.5 x 255 = 127.5 rounds away to 128
  gpu.scene.seen = {1, 0, 1};
  // The ten plain bytes hold 1 to 10. The first nine go to flags 5 to 13, so flag k holds k - 4,
  // and the tenth goes to flag 16.
  for (std::uint8_t i = 0; i < 10; ++i) gpu.scene.plain[i] = static_cast<std::uint8_t>(i + 1);
  gpu.scene.combined = {7, 0};
  gpu.publish_scene();
  EXPECT_EQ(live.value_a.load(), 2.5F);
  EXPECT_EQ(live.value_b.load(), 0.0F);  // not above 0: kept
  EXPECT_EQ(live.colour.load(), 255u | (128u << 8) | (0u << 16));
  EXPECT_EQ(live.flag(3), 1);
  EXPECT_EQ(live.flag(4), 0);
  EXPECT_EQ(live.flag(15), 1);
  for (std::size_t k = 5; k <= 13; ++k) EXPECT_EQ(live.flag(k), k - 4);
  EXPECT_EQ(live.flag(16), 10);
  EXPECT_EQ(live.flag(18), 7);
  // Publishing clears the seen bytes so that the next frame starts anew, while the flags already
  // published stay set.
  EXPECT_EQ(gpu.scene.seen, (std::array<std::uint8_t, 3>{0, 0, 0}));

  // A second frame: zero values keep the last ones, sticky flags stay, the second combined
  // byte wins.
  gpu.scene.values = {0.0F, 3.0F};
  // Both combined bytes feed flag 18. A zero byte does not overwrite it, as the first frame's {7,
  // 0} gave 7; here the second byte gives 1.
  gpu.scene.combined = {0, 1};
  // NaN must come out as 0, since converting it straight to an integer is undefined in C++.
  gpu.scene.colour = {std::numeric_limits<float>::quiet_NaN(), 0.0F, 1.0F};
  gpu.publish_scene();
  EXPECT_EQ(live.value_a.load(), 2.5F);
  EXPECT_EQ(live.value_b.load(), 3.0F);
  EXPECT_EQ(live.flag(3), 1);
  EXPECT_EQ(live.flag(18), 1);
  EXPECT_EQ(live.colour.load(), 255u << 16);
  // Byte addresses the command processor reads.
  const auto* base = reinterpret_cast<const std::uint8_t*>(&live);
  // The flags start at byte 28 of GpuLiveState, so flag 16 is byte 44. Moving or resizing a field
  // before them breaks readers that use byte addresses.
  EXPECT_EQ(base[28 + 16], 10);
}

// Writes 64 pixels of one channel value set into a source tile in Morton order.
TEST(DirectOps, DownscaleRoundsHalfUp) {
  struct Case {
    std::array<std::uint8_t, 4> values;
    std::uint8_t out;
  };
  // The mean is (sum + 2) / 4 in integers: a sum of 1 gives 0, a sum of 2 gives 1, and 255 + 255 +
  // 255 + 254 = 1019 gives 255.
  const Case cases[] = {{{9, 9, 9, 9}, 9},
                        {{0, 0, 0, 1}, 0},
                        {{0, 0, 1, 1}, 1},
                        {{255, 255, 255, 254}, 255},
                        {{0, 1, 1, 1}, 1}};
  for (const auto& c : cases) {
    // A 16x16 source (2x2 tiles) halved into one 8x8 tile.
    std::vector<std::uint8_t> src(4 * 256);
    // In Morton order four consecutive pixels form a 2x2 block, so px % 4 puts the case's four
    // values into every block that is averaged.
    for (std::size_t px = 0; px < 256; ++px) {
      for (std::size_t ch = 0; ch < 4; ++ch) src[px * 4 + ch] = c.values[px % 4];
    }
    // Filled with a value no case expects, so a byte left unwritten fails the check.
    std::vector<std::uint8_t> dst(256, 0xEE);
    ASSERT_TRUE(downscale_tiled_rgba8(src, 16, dst, 8, 8, 8));
    for (const auto b : dst) ASSERT_EQ(b, c.out);
  }
}

TEST(DirectOps, DownscalePlacesQuartersAndStaysInsideTheBuffers) {
  // Source tile (x, y) all of value 10 + x + 2y: each lands in its quarter of the output tile.
  std::vector<std::uint8_t> src(4 * 256);
  for (std::size_t t = 0; t < 4; ++t) {
    for (std::size_t b = 0; b < 256; ++b) src[t * 256 + b] = static_cast<std::uint8_t>(10 + t);
  }
  std::vector<std::uint8_t> dst(256);
  ASSERT_TRUE(downscale_tiled_rgba8(src, 16, dst, 8, 8, 8));
  // The output tile is in Morton order as well, so each 4x4 quarter is a run of 16 pixels, or 64
  // bytes, and quarter q comes from source tile q.
  for (std::size_t q = 0; q < 4; ++q) {
    for (std::size_t b = 0; b < 64; ++b) ASSERT_EQ(dst[q * 64 + b], 10 + q);
  }
  // Sizes the guest set larger than the buffers: nothing is written.
  std::vector<std::uint8_t> small(255, 0xEE);
  // The refused calls have an output one byte short of 256, a source one byte short of 1024, an
  // output size too large for dst, and a width near 2^32 whose byte count would wrap in 32 bits.
  EXPECT_FALSE(downscale_tiled_rgba8(src, 16, small, 8, 8, 8));
  EXPECT_FALSE(downscale_tiled_rgba8(std::span(src).first(1023), 16, dst, 8, 8, 8));
  EXPECT_FALSE(downscale_tiled_rgba8(src, 16, dst, 8, 16, 8));
  EXPECT_FALSE(downscale_tiled_rgba8(src, 0xFFFF'FFF8, dst, 8, 8, 8));
  for (const auto b : small) ASSERT_EQ(b, 0xEE);
  EXPECT_TRUE(downscale_tiled_rgba8({}, 0, {}, 0, 0, 8));  // no output: nothing to do
}

}  // namespace
}  // namespace velmor::gpu
