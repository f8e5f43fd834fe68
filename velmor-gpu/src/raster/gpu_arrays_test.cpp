// Array draws handed to a renderer that shades on the host GPU as raw arrays: the guest ranges,
// the attributes they feed, rebased indices, and the draws kept on the CPU path.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "testing/gpu/quiet_hud.hpp"
#include "testing/renderer/recording_renderer.hpp"
#include "velmor-gpu/src/raster/draw_entry.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace velmor::gpu::raster::test {
namespace {

using velmor::testing::RecordingRenderer;

constexpr std::uint32_t ARRAYS_AT = 0x200000;  // VRAM offset of the vertex records
constexpr std::uint32_t INDICES_AT = 0x300000;
constexpr std::uint32_t RECORD_STRIDE = 8;

// Keeps every raw-array draw on the CPU, as the bottom-screen rules may.
class KeepingHud final : public velmor::testing::QuietHud {
 public:
  bool keeps_arrays_on_cpu(std::span<const std::uint32_t>, std::uint32_t) override { return true; }
};

class RawArrays : public DrawFixture {
 protected:
  RawArrays() {
    target(240, 320);  // the bottom screen
    auto r = std::make_unique<RecordingRenderer>();
    fake = r.get();
    gpu.renderer = std::move(r);
    // Attribute 0 two shorts into register 0, attribute 1 four unsigned bytes into register 3,
    // both in loader 0 with 8-byte records.
    regs()[0x2BA] = 1;
    regs()[0x2BB] = 0x30;
    arrays_at(mem::VRAM_BASE + ARRAYS_AT, RECORD_STRIDE);
    // A textured draw.
    regs()[0x80] = 1;
    regs()[0x82] = 8u << 16 | 8;
    regs()[0x85] = (mem::VRAM_BASE + 0x380000) >> 3;
  }

  // The attribute base lies 0x100 below the records.
  void arrays_at(std::uint32_t physical, std::uint32_t stride) {
    const std::uint32_t base = physical - 0x100;
    regs()[0x200] = base >> 3;
    regs()[0x201] = 0x2 | 0x4 | (0x1 | 0xC) << 4;
    regs()[0x203] = 0x100;
    regs()[0x204] = 0x10;
    regs()[0x205] = stride << 16 | 2u << 28;
  }
  void indices(const std::vector<std::uint16_t>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      vram()[INDICES_AT + 2 * i] = static_cast<std::uint8_t>(list[i]);
      vram()[INDICES_AT + 2 * i + 1] = static_cast<std::uint8_t>(list[i] >> 8);
    }
    const std::uint32_t base = (regs()[0x200] << 3) & 0x7FFFFFF8;
    regs()[0x227] = (mem::VRAM_BASE + INDICES_AT - base) | 0x80000000u;
  }
  std::uint32_t draw_arrays_of(std::uint32_t count, bool indexed, std::uint32_t first = 0) {
    regs()[0x228] = count;
    regs()[0x22A] = first;
    return draw_arrays(gpu, context, indexed, true);
  }

  RecordingRenderer* fake = nullptr;
};

TEST_F(RawArrays, SixteenVertexTexturedBottomDrawGoesToTheRenderer) {
  std::vector<std::uint16_t> list;
  for (std::uint16_t i = 0; i < 16; ++i) list.push_back(static_cast<std::uint16_t>(25 - i));
  indices(list);
  EXPECT_EQ(draw_arrays_of(16, true), 16u);
  ASSERT_EQ(fake->draws.size(), 1u);
  const testing::RecordedRequest& d = fake->draws[0];
  ASSERT_TRUE(d.raw_arrays);
  const gpu::raster::GpuArrays& a = *d.arrays;
  // Indices 10-25: one range from index 10 over 16 records, the last one whole.
  ASSERT_EQ(a.ranges.size(), 1u);
  EXPECT_EQ(a.ranges[0],
            (GuestRange{GUEST_VRAM + ARRAYS_AT + 10 * RECORD_STRIDE, 15 * RECORD_STRIDE + 8}));
  EXPECT_EQ(a.attributes[0], (GpuAttribute{0, RECORD_STRIDE, 0, 2, 2}));
  EXPECT_EQ(a.attributes[3], (GpuAttribute{0, RECORD_STRIDE, 4, 1, 4}));
  EXPECT_FALSE(a.attributes[1].has_value());
  // Fed registers default to (0, 0, 0, 1); the others keep the layout's defaults.
  EXPECT_EQ(a.defaults[0], (Vec4{0, 0, 0, 1}));
  EXPECT_EQ(a.defaults[3], (Vec4{0, 0, 0, 1}));
  EXPECT_EQ(a.defaults[1], (Vec4{0, 0, 0, 0}));
  // Rebased on the lowest index: 15, 14, ... (the triangle list's first 15).
  std::vector<std::uint32_t> rebased;
  for (std::uint32_t i = 0; i < 15; ++i) rebased.push_back(15 - i);
  EXPECT_EQ(d.indices, rebased);
}

TEST_F(RawArrays, NonIndexedDrawsStartAtTheFirstVertex) {
  EXPECT_EQ(draw_arrays_of(6, false, 5), 6u);
  ASSERT_EQ(fake->draws.size(), 1u);
  const testing::RecordedRequest& d = fake->draws[0];
  ASSERT_TRUE(d.raw_arrays);
  EXPECT_EQ(d.arrays->ranges[0],
            (GuestRange{GUEST_VRAM + ARRAYS_AT + 5 * RECORD_STRIDE, 5 * RECORD_STRIDE + 8}));
  EXPECT_EQ(d.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(RawArrays, DrawsTheRendererCannotFetchStayOnTheCpu) {
  struct Case {
    const char* name;
    std::uint32_t physical;  // of the records
    std::uint32_t stride;
    std::uint16_t highest;
    bool keeping_hud;
  };
  const std::vector<Case> cases = {
      // 255 x 16450 + 8 bytes.
      {"over 4 MiB", mem::VRAM_BASE, 255, 16450, false},
      {"outside VRAM and the linear heap", 0x08000000, RECORD_STRIDE, 5, false},
      {"kept by the bottom-screen rules", mem::VRAM_BASE + ARRAYS_AT, RECORD_STRIDE, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->draws.clear();
    if (c.keeping_hud) gpu.hud = std::make_unique<KeepingHud>();
    arrays_at(c.physical, c.stride);
    indices({0, 1, c.highest});
    EXPECT_EQ(draw_arrays_of(3, true), 3u);
    ASSERT_EQ(fake->draws.size(), 1u);
    // Fetched and handed over as inputs instead.
    EXPECT_FALSE(fake->draws[0].raw_arrays);
    EXPECT_FALSE(fake->draws[0].inputs.empty());
    gpu.hud.reset();
  }
  // 255 x 16448 + 8 bytes fit.
  fake->draws.clear();
  arrays_at(mem::VRAM_BASE, 255);
  indices({0, 1, 16448});
  (void)draw_arrays_of(3, true);
  ASSERT_FALSE(fake->draws.empty());
  EXPECT_TRUE(fake->draws[0].raw_arrays);
}

TEST_F(RawArrays, ARefusedHandOverGoesOnOnTheCpu) {
  fake->draw_answers = {"no raw arrays today"};
  indices({3, 4, 5});
  EXPECT_EQ(draw_arrays_of(3, true), 3u);
  ASSERT_EQ(fake->draws.size(), 2u);
  EXPECT_TRUE(fake->draws[0].raw_arrays);
  EXPECT_FALSE(fake->draws[1].raw_arrays);
  EXPECT_EQ(fake->draws[1].inputs.size(), 3u);
}

// Runs in its own CTest case with VELMOR_NO_RAW_INPUTS set.
TEST_F(RawArrays, NoRawInputsKeepsTheCpu) {
  if (!no_raw_inputs()) GTEST_SKIP() << "VELMOR_NO_RAW_INPUTS is not set";
  indices({3, 4, 5});
  EXPECT_EQ(draw_arrays_of(3, true), 3u);
  ASSERT_EQ(fake->draws.size(), 1u);
  EXPECT_FALSE(fake->draws[0].raw_arrays);
}

}  // namespace
}  // namespace velmor::gpu::raster::test
