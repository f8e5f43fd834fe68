// Texture copies (lines and gaps) and DMA copies (overlaps, unmapped pages, the top of the
// address space).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "velmor-gpu/src/transfer_engine.hpp"
#include "velmor-gpu/testing/transfer_test_support.hpp"

namespace velmor::gpu {
namespace {

using namespace transfer_testing;
using Bytes = std::vector<std::uint8_t>;

using TextureCopy = EngineTest;
using DmaCopy = EngineTest;

Bytes counting(std::size_t n, std::uint8_t first = 1) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

std::uint32_t line(std::uint32_t units, std::uint32_t gap_units) {
  return units | gap_units << 16;
}

// Input at heap + 0x1000, output at heap + 0x8000, both cleared; the expected output bytes are
// listed from the output's start.
TEST_F(TextureCopy, LinesAndGaps) {
  struct Case {
    const char* what;
    std::uint32_t size, in_line, out_line;
    std::vector<std::pair<std::size_t, std::size_t>> moves;  // (input offset, output offset)
  };
  const auto run = [](std::size_t from, std::size_t to, std::size_t n) {
    std::vector<std::pair<std::size_t, std::size_t>> m;
    for (std::size_t k = 0; k < n; ++k) m.emplace_back(from + k, to + k);
    return m;
  };
  const auto join = [](auto a, const auto& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"input width 0: one piece", 100, line(0, 3), line(2, 1), run(0, 0, 100)},
      {"output width 0: one piece", 40, line(1, 1), line(0, 0), run(0, 0, 40)},
      {"32-byte lines, 64-byte gaps in", 64, line(2, 4), line(2, 0),
       join(run(0, 0, 32), run(96, 32, 32))},
      {"iw 32, ow 16: every byte moves", 64, line(2, 0), line(1, 1),
       join(join(run(0, 0, 16), run(16, 32, 16)), join(run(32, 64, 16), run(48, 96, 16)))},
      {"100 bytes in 32-byte lines, the last 4 too", 100, line(2, 1), line(2, 2),
       join(join(run(0, 0, 32), run(48, 64, 32)), join(run(96, 128, 32), run(144, 192, 4)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes input = counting(0x400);
    memory.write_bytes(HEAP + 0x1000, input);
    memory.write_bytes(HEAP + 0x8000, Bytes(0x400, 0));
    const std::uint64_t transfers = gpu.stats.transfers;
    texture_copy(
        gpu, context,
        command(GpuCommandKind::TextureCopy, {mem::FCRAM_BASE + 0x1000, mem::FCRAM_BASE + 0x8000,
                                              c.size, c.in_line, c.out_line}));
    Bytes expected(0x400, 0);
    for (const auto& [from, to] : c.moves) expected[to] = input[from];
    EXPECT_EQ(read(HEAP + 0x8000, 0x400), expected);
    EXPECT_EQ(gpu.stats.transfers, transfers + 1);
  }
}

// Pending draws land first; the syncs cover the lines and their gaps.
TEST_F(TextureCopy, SyncsCoverTheGaps) {
  EngineRenderer& r = with_renderer();
  path->pending = 3;
  texture_copy(gpu, context,
               command(GpuCommandKind::TextureCopy,
                       {mem::VRAM_BASE, mem::VRAM_BASE + 0x1000, 100, line(2, 1), line(0, 5)}));
  EXPECT_EQ(path->finished, 3);
  // 100 bytes in 32-byte lines take four lines, each followed by a 16-byte gap.
  EXPECT_EQ(r.calls,
            (std::vector<std::string>{"write back 0x1F000000+0xA4", "write back 0x1F001000+0x64"}));
}

// A copy said to cover more than any memory holds is left out rather than walked.
TEST_F(TextureCopy, LargerThanItsMemoryIsLeftOut) {
  memory.write_bytes(HEAP, counting(16));
  texture_copy(gpu, context,
               command(GpuCommandKind::TextureCopy, {mem::FCRAM_BASE, mem::FCRAM_BASE + 0x100,
                                                     0xFFFFFFF0, line(1, 0xFFFF), line(1, 0)}));
  EXPECT_EQ(read(HEAP + 0x100, 16), Bytes(16, 0));
  EXPECT_EQ(gpu.stats.transfers, 0u);
}

// Every case against a copy through a buffer of the whole size.
TEST_F(DmaCopy, OverlapsCopyAsThroughABuffer) {
  struct Case {
    const char* what;
    std::uint32_t source, destination, size;
  };
  const Case cases[] = {
      {"disjoint", 0x0000, 0x300000, 0x2345},
      {"destination above, overlapping", 0x1000, 0x1800, 0x250000},
      {"destination below, overlapping", 0x2000, 0x1FFF, 0x250000},
      {"destination one byte above", 0x5000, 0x5001, 0x180000},
      {"same place", 0x7000, 0x7000, 0x1000},
      {"empty", 0x1000, 0x2000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image(0x600000);
    for (std::size_t k = 0; k < image.size(); ++k) {
      image[k] = static_cast<std::uint8_t>(k * 7 + k / 251);
    }
    std::memcpy(vram().data(), image.data(), image.size());
    Bytes expected = image;
    std::memmove(expected.data() + c.destination, image.data() + c.source, c.size);
    dma_copy(gpu, context,
             command(GpuCommandKind::DmaCopy,
                     {GUEST_VRAM + c.source, GUEST_VRAM + c.destination, c.size, 0, 0}));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), vram().begin()));
  }
  EXPECT_EQ(gpu.stats.transfers, 0u);
}

// Unmapped source pages read as zeros; writes into unmapped pages are dropped.
TEST_F(DmaCopy, UnmappedPages) {
  memory.write_bytes(GUEST_VRAM, Bytes(0x3000, 0x55));
  dma_copy(gpu, context, command(GpuCommandKind::DmaCopy, {0x0FFFF000, GUEST_VRAM, 0x2000, 0, 0}));
  EXPECT_EQ(read(GUEST_VRAM, 0x3000), [] {
    Bytes b(0x3000, 0x55);
    std::fill_n(b.begin(), 0x2000, 0);
    return b;
  }());
  memory.write_bytes(GUEST_VRAM, counting(0x100));
  dma_copy(gpu, context,
           command(GpuCommandKind::DmaCopy,
                   {GUEST_VRAM, GUEST_VRAM + mem::VRAM_SIZE - 0x10, 0x100, 0, 0}));
  EXPECT_EQ(read(GUEST_VRAM + mem::VRAM_SIZE - 0x10, 0x10), counting(0x10));
}

// The largest DMA the words allow: pieces over the writable pages only, nothing wrapping to
// page 0, syncs of both ranges (pending draws first).
TEST_F(DmaCopy, TheLargestSize) {
  EngineRenderer& r = with_renderer();
  path->pending = 1;
  memory.write_bytes(HEAP, counting(0x40));
  dma_copy(gpu, context, command(GpuCommandKind::DmaCopy, {HEAP, GUEST_VRAM, 0xFFFFFFFF, 0, 0}));
  EXPECT_EQ(path->finished, 1);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"write back 0x14000000+0xEC000000",
                                               "write back 0x1F000000+0xE1000000"}));
  EXPECT_EQ(read(GUEST_VRAM, 0x40), counting(0x40));
}

// Run alone with VELMOR_FAST_COPY set (to "0": presence is what counts). Texture copies of
// 65,536 bytes and more and DMA copies above 0xFFFF skip their syncs; smaller ones, fills and
// display transfers still sync.
TEST_F(DmaCopy, FastCopySwitch) {
  if (std::getenv("VELMOR_FAST_COPY") == nullptr) GTEST_SKIP() << "needs VELMOR_FAST_COPY";
  EngineRenderer& r = with_renderer();
  const auto syncs = [&](const GpuCommand& c, auto engine) {
    r.calls.clear();
    engine(gpu, context, c);
    return std::count_if(r.calls.begin(), r.calls.end(),
                         [](const std::string& call) { return call.starts_with("write back"); });
  };
  const auto texture = [](std::uint32_t size) {
    return command(GpuCommandKind::TextureCopy,
                   {mem::VRAM_BASE, mem::VRAM_BASE + 0x100000, size, 0, 0});
  };
  const auto dma = [](std::uint32_t size) {
    return command(GpuCommandKind::DmaCopy, {GUEST_VRAM, GUEST_VRAM + 0x100000, size, 0, 0});
  };
  EXPECT_EQ(syncs(texture(0xFFFF), texture_copy), 2);
  EXPECT_EQ(syncs(texture(0x10000), texture_copy), 0);
  EXPECT_EQ(syncs(dma(0xFFFF), dma_copy), 2);
  EXPECT_EQ(syncs(dma(0x10000), dma_copy), 0);
  EXPECT_EQ(
      syncs(command(GpuCommandKind::DisplayTransfer, {mem::VRAM_BASE, mem::VRAM_BASE + 0x100000,
                                                      256 | 256 << 16, 256 | 256 << 16, 0x22}),
            display_transfer),
      2);
}

}  // namespace
}  // namespace velmor::gpu
