/*
 * Writes register words by hand, builds a FragmentState from them and checks the fields that come
 * out. The fixture holds the registers along with the caches, tables and guest memory that
 * building needs, so a test only sets registers and calls build. Registers and caches persist
 * within a test, so each later build starts from the earlier settings. Texture tests run the whole
 * path, including decoding from guest memory.
 */
#include "velmor-gpu/src/raster/fragment_state.hpp"

#include <gtest/gtest.h>

#include <array>

#include "velmor-gpu/src/raster/decoded_textures.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::raster {
namespace {

namespace mem = velmor::memory;

constexpr std::uint32_t FRAGMENT_HEAP = 0x14000000;

class FragmentStateTest : public ::testing::Test {
 protected:
  FragmentState build() {
    return build_fragment_state(regs, sources(),
                                DrawTarget{0x1F000000, ColorFormat::Rgba8, 64, 32, 0, 0, 64, 32});
  }
  // Made anew for each build, so a changed `filter` applies to the next one. No surfaces are
  // given, so textures are decoded from memory.
  FragmentSources sources() {
    return {tev, lighting, lighting_luts, fog, proctex, textures, context, filter};
  }
  // Unit 0 on: a w x h texture of `format` in VRAM.
  void texture0(std::uint32_t w, std::uint32_t h, std::uint32_t format) {
    // Leaves the filter, wrap and level registers alone, so a test can set them before or after
    // this call. The address is stored divided by 8, as the register expects.
    regs[0x80] |= 1;
    regs[0x82] = w << 16 | h;
    regs[0x85] = 0x18100000 >> 3;
    regs[0x8E] = format;
  }

  std::array<std::uint32_t, 768> regs{};
  TevCache tev;
  LightingCache lighting;
  LightingLuts lighting_luts;
  FogLut fog;
  ProcTexLuts proctex;
  DecodedTextures textures;
  mem::GuestMemory memory{0, 0x4000000};
  MemoryContext context{memory, FRAGMENT_HEAP};
  FilterRule filter = FilterRule::Default;
};

TEST_F(FragmentStateTest, ColourWritesNeedRegister113) {
  regs[0x107] = 0xF00;
  EXPECT_FALSE(build().any_color_write());
  regs[0x113] = 1;
  EXPECT_EQ(build().color_write, (std::array{true, true, true, true}));
  // Bits 8 and 10 only: R and B.
  regs[0x107] = 0x500;
  EXPECT_EQ(build().color_write, (std::array{true, false, true, false}));
}

TEST_F(FragmentStateTest, DepthAndStencilFormats) {
  struct Case {
    std::uint32_t format;
    std::uint32_t stencil;
    std::uint8_t bytes;
    std::uint8_t func;
  };
  regs[0x115] = 1;
  regs[0x107] = 1 | 5 << 4;  // depth test LessEqual
  // The first three cases set the stencil enable bit with formats that have no stencil. In the
  // last, the low byte 0x61 enables the test with function 6.
  for (const Case c : {Case{0, 1, 2, TEST_OFF}, Case{1, 1, 4, TEST_OFF}, Case{2, 1, 3, TEST_OFF},
                       Case{3, 0, 4, TEST_OFF}, Case{3, 0x12345661, 4, 6}}) {
    SCOPED_TRACE(c.format);
    regs[0x116] = c.format;
    regs[0x105] = c.stencil;
    const FragmentState s = build();
    EXPECT_EQ(s.depth_bytes, c.bytes);
    EXPECT_EQ(s.stencil_func, c.func);
    EXPECT_EQ(s.depth_func, 5);
  }
  // The registers still hold the last case, so 0x12345661 splits into write mask 0x56, reference
  // 0x34 and compare mask 0x12.
  const FragmentState s = build();
  EXPECT_EQ(s.stencil_write_mask, 0x56);
  EXPECT_EQ(s.stencil_ref, 0x34);
  EXPECT_EQ(s.stencil_mask, 0x12);
}

TEST_F(FragmentStateTest, DepthAccess) {
  regs[0x11C] = 0x18200000 >> 3;
  regs[0x115] = 1;
  FragmentState s = build();
  // No test, no write, no stencil: the buffer is never touched and no range is noted.
  EXPECT_EQ(s.depth_access, DEPTH_UNUSED);
  EXPECT_EQ(s.depth_address, 0u);

  // Depth test on, function Less, depth write on.
  regs[0x107] = 1 | 4 << 4 | 1 << 12;
  s = build();
  EXPECT_EQ(s.depth_access, DEPTH_WRITABLE);
  EXPECT_TRUE(s.depth_write);
  EXPECT_EQ(s.depth_address, 0x1F200000u);
  // The write bit in 0x107 is still set, but 0x115 overrides it. The test stays enabled, so the
  // buffer is read and not written.
  regs[0x115] = 0;
  s = build();
  EXPECT_EQ(s.depth_access, DEPTH_READ_ONLY);
  EXPECT_FALSE(s.depth_write);
}

TEST_F(FragmentStateTest, LogicOpAndAlphaTest) {
  regs[0x102] = 3;  // copy
  EXPECT_EQ(build().logic_op, LOGIC_OP_NONE);
  regs[0x102] = 6;
  EXPECT_EQ(build().logic_op, 6);
  // Register 0x102 still asks for operation 6; bit 8 here selects blending, which suppresses it.
  regs[0x100] = 1 << 8;  // blending wins
  EXPECT_EQ(build().logic_op, LOGIC_OP_NONE);

  EXPECT_EQ(build().alpha_func, TEST_OFF);
  regs[0x104] = 1 | 6 << 4 | 0x80 << 8;
  EXPECT_EQ(build().alpha_func, 6);
  EXPECT_EQ(build().alpha_ref, 0x80);
}

TEST_F(FragmentStateTest, ProcTexCoordinateThreeIsTwo) {
  // Coordinate code 3 in bits 8 and 9, with the procedural texture enabled by bit 10.
  regs[0x80] = 3u << 8 | 1u << 10;
  const FragmentState s = build();
  EXPECT_TRUE(s.proctex.has_value());
  EXPECT_EQ(s.proctex_coord, 2);
  EXPECT_EQ(raster_setup(s).proctex_coord, std::optional<std::uint8_t>{2});
}

TEST_F(FragmentStateTest, TextureLevelsStopAtEightTexels) {
  texture0(128, 64, 0);
  // Allows up to 5 levels, so the size limit and not the register stops the count. No filter bit
  // is set; the linear flags below come from the mip levels alone.
  regs[0x84] = 5u << 16;
  const SampledTexture t = build().textures[0];
  EXPECT_TRUE(t.present);
  EXPECT_EQ(t.mip_levels, 3);  // 64x32, 32x16, 16x8; 8x4 is too small
  EXPECT_EQ(t.texel_count, 128u * 64 + 64 * 32 + 32 * 16 + 16 * 8);
  EXPECT_TRUE(t.linear);
  EXPECT_TRUE(t.min_linear);
  EXPECT_TRUE(t.mip_linear);
}

TEST_F(FragmentStateTest, TextureFiltersWrapsAndBorder) {
  texture0(16, 16, 0);
  regs[0x81] = 0x80402010;
  EXPECT_EQ(build().textures[0].border,
            (Rgba{16 / 255.0F, 32 / 255.0F, 64 / 255.0F, 128 / 255.0F}));
  const SampledTexture plain = build().textures[0];
  EXPECT_FALSE(plain.linear);
  EXPECT_FALSE(plain.min_linear);
  EXPECT_FALSE(plain.mip_linear);

  struct Wrap {
    std::uint32_t code;
    std::uint8_t wrap;
  };
  for (const Wrap w : {Wrap{0, 0}, Wrap{3, 3}, Wrap{4, 0}, Wrap{6, 2}, Wrap{7, 2}}) {
    // T gets the code after S, so swapped fields would show. For S code 7 the T code wraps round
    // to 0.
    regs[0x83] = w.code << 12 | ((w.code + 1) & 7) << 8;
    const SampledTexture t = build().textures[0];
    EXPECT_EQ(t.wrap_s, w.wrap) << w.code;
    constexpr std::array<std::uint8_t, 8> wraps{0, 1, 2, 3, 0, 1, 2, 2};
    EXPECT_EQ(t.wrap_t, wraps[(w.code + 1) & 7]);
  }

  // The Default rule looks at the magnification bit, which is clear, so minification stays
  // unfiltered until the rule changes.
  regs[0x83] = 4;  // minification filter only
  EXPECT_FALSE(build().textures[0].min_linear);
  filter = FilterRule::Split;
  EXPECT_TRUE(build().textures[0].min_linear);
  EXPECT_FALSE(build().textures[0].linear);
  filter = FilterRule::Linear;
  EXPECT_TRUE(build().textures[0].linear);
  EXPECT_TRUE(build().textures[0].mip_linear);
}

TEST_F(FragmentStateTest, EmptyAndEnhancedTextures) {
  texture0(0, 16, 0);
  // Sets the magnification bit, which must have no effect: a zero width returns before the filter
  // bits are read.
  regs[0x83] = 2;
  const SampledTexture empty = build().textures[0];
  EXPECT_TRUE(empty.present);
  EXPECT_EQ(empty.width, 1u);
  EXPECT_EQ(empty.height, 1u);
  EXPECT_EQ(empty.wrap_s, 2);
  EXPECT_FALSE(empty.linear);
  ASSERT_EQ(empty.texel_count, 1u);
  EXPECT_EQ((*empty.texels)[0], 0u);

  EXPECT_FALSE(build().textures[1].present);

  // Format 0 on unit 0 together with the two values below selects the enhanced case, which doubles
  // 32 to 64.
  texture0(32, 32, 0);
  regs[0xF8] = 0x00EF000F;
  regs[0xFA] = 0x00010000;
  // Asks for wrap mode 2 on both axes; the enhanced case ignores it and keeps 0.
  regs[0x83] = 2u << 12 | 2u << 8;
  const SampledTexture enhanced = build().textures[0];
  EXPECT_EQ(enhanced.width, 64u);
  EXPECT_EQ(enhanced.height, 64u);
  EXPECT_EQ(enhanced.lod_bias, static_cast<std::int16_t>(-192));
  EXPECT_EQ(enhanced.mip_levels, 3);
  EXPECT_EQ(enhanced.wrap_s, 0);
  EXPECT_EQ(enhanced.wrap_t, 0);
}

TEST_F(FragmentStateTest, LodBiasIsSignExtended) {
  texture0(16, 16, 0);
  // All 13 bits set is -1. The next value clears bit 12, the sign, and so stays positive at 4095.
  regs[0x84] = 0x1FFF;
  EXPECT_EQ(build().textures[0].lod_bias, -1);
  regs[0x84] = 0x0FFF;
  EXPECT_EQ(build().textures[0].lod_bias, 0x0FFF);
}

}  // namespace
}  // namespace velmor::gpu::raster
