// Memory fills over VRAM, the linear heap and memory mapped elsewhere, with and without a
// renderer holding surfaces over the range.
#include <gtest/gtest.h>

#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/transfer_engine.hpp"
#include "velmor-gpu/testing/transfer_test_support.hpp"

namespace velmor::gpu {
namespace {

using namespace transfer_testing;
using Bytes = std::vector<std::uint8_t>;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

using MemoryFill = EngineTest;

GpuCommand fill(std::uint32_t start, std::uint32_t end, std::uint32_t value, std::uint32_t width) {
  return command(GpuCommandKind::MemoryFill, {start, end, value, width, 0});
}

// Ten bytes of 0x44332211 (in memory 11 22 33 44) by pattern word, in VRAM and in the heap.
TEST_F(MemoryFill, PatternWidths) {
  struct Case {
    std::uint32_t word;
    Bytes expected;
  };
  const Case cases[] = {
      {4, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22}},
      {3, {0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11}},
      {2, {0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22}},
      {1, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22}},
      {5, {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22}},
  };
  for (const Case& c : cases) {
    for (const std::uint32_t physical : {mem::VRAM_BASE + 0x100, mem::FCRAM_BASE + 0x40}) {
      const std::uint32_t guest =
          physical == mem::VRAM_BASE + 0x100 ? GUEST_VRAM + 0x100 : HEAP + 0x40;
      const Bytes around(12, 0xEE);
      memory.write_bytes(guest - 1, around);
      const std::uint64_t fills = gpu.stats.fills;
      memory_fill(gpu, context, fill(physical, physical + 10, 0x44332211, c.word));
      Bytes expected = c.expected;
      expected.insert(expected.begin(), 0xEE);
      expected.push_back(0xEE);
      EXPECT_EQ(read(guest - 1, 12), expected) << "word " << c.word << std::hex << " at " << guest;
      EXPECT_EQ(gpu.stats.fills, fills + 1);
    }
  }
}

TEST_F(MemoryFill, AnEmptyRangeChangesNothingAndIsNotCounted) {
  path->pending = 2;
  memory_fill(gpu, context, fill(mem::VRAM_BASE + 8, mem::VRAM_BASE + 8, 0xFFFFFFFF, 4));
  memory_fill(gpu, context, fill(mem::VRAM_BASE + 9, mem::VRAM_BASE + 8, 0xFFFFFFFF, 4));
  EXPECT_EQ(path->finished, 2);  // pending draws land first all the same
  EXPECT_EQ(gpu.stats.fills, 0u);
  EXPECT_EQ(read(GUEST_VRAM, 16), Bytes(16, 0));
}

// A range running off VRAM's end is filled through the page tables: the part in VRAM gets the
// pattern from the range's start, the unmapped rest is dropped.
TEST_F(MemoryFill, AcrossTheEndOfVram) {
  const std::uint32_t start = mem::VRAM_BASE + mem::VRAM_SIZE - 6;
  memory_fill(gpu, context, fill(start, start + 0x3000, 0x44332211, 4));
  EXPECT_EQ(read(GUEST_VRAM + mem::VRAM_SIZE - 7, 7),
            (Bytes{0, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22}));
  EXPECT_EQ(gpu.stats.fills, 1u);
}

// Mapped memory outside VRAM and the heap is written in pieces; a 3-byte pattern keeps its
// phase across them.
TEST_F(MemoryFill, PiecesKeepThePatternsPhase) {
  constexpr std::uint32_t AT = 0x08000000;
  memory.map(AT, mem::FCRAM_BASE + 0x2000000, 0x300000, mem::PERM_READ | mem::PERM_WRITE,
             mem::MemoryKind::Private);
  const std::uint32_t n = 0x200005;
  memory_fill(gpu, context, fill(AT + 1, AT + 1 + n, 0x00CCBBAA, 3));
  const Bytes got = read(AT, n + 2);
  const std::uint8_t pattern[] = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(got.back(), 0);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i) wrong += got[i + 1] != pattern[i % 3];
  EXPECT_EQ(wrong, 0u);
}

// Surfaces over the range take the fill as a pending clear; those that cannot are written back
// first. Renderer failures are logged and the fill still lands.
TEST_F(MemoryFill, RendererSurfacesOverTheRange) {
  EngineRenderer& r = with_renderer();
  r.dirty = {4, 7};
  (void)base::PerfStats::take();
  memory_fill(gpu, context, fill(mem::VRAM_BASE + 0x100, mem::VRAM_BASE + 0x110, 7, 4));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"dirty 0x1F000100+0x10", "pending clear on 2",
                                               "fill 0x1F000100+0x10"}));
  EXPECT_EQ(base::PerfStats::take().count_of(base::PerfCount::WriteBackSyncs), 0u);

  r.calls.clear();
  r.refused = {7};
  r.failure = "the device is lost";
  CaptureStderr();
  memory_fill(gpu, context, fill(mem::VRAM_BASE + 0x100, mem::VRAM_BASE + 0x110, 9, 4));
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(r.calls, (std::vector<std::string>{"dirty 0x1F000100+0x10", "pending clear on 2",
                                               "write back 1 surfaces", "fill 0x1F000100+0x10"}));
  EXPECT_EQ(base::PerfStats::take().count_of(base::PerfCount::WriteBackSyncs), 1u);
  EXPECT_NE(log.find("the GPU could not write back a buffer, the device is lost"),
            std::string::npos);
  EXPECT_NE(log.find("the GPU could not clear a buffer, the device is lost"), std::string::npos);
  EXPECT_EQ(read(GUEST_VRAM + 0x100, 4), (Bytes{9, 0, 0, 0}));
  EXPECT_EQ(gpu.stats.fills, 2u);
}

// The renderer is told the pattern's width: 2 or 3 bytes as the word says, else 4.
TEST_F(MemoryFill, TheRendererGetsThePatternWidth) {
  EngineRenderer& r = with_renderer();
  r.dirty = {0};
  for (const std::uint32_t word : {2u, 3u, 4u, 1u, 0u, 7u}) {
    memory_fill(gpu, context, fill(mem::VRAM_BASE + 0x100, mem::VRAM_BASE + 0x110, 7, word));
  }
  EXPECT_EQ(r.pattern_widths, (std::vector<std::uint32_t>{2, 3, 4, 4, 4, 4}));
}

}  // namespace
}  // namespace velmor::gpu
