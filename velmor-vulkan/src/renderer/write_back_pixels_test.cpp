// The depth values a write-back stores, exhaustively against those a load makes, and the choice
// between storing, merging and discarding over the CPU's changes.
#include "velmor-vulkan/src/renderer/write_back_pixels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "velmor-vulkan/src/renderer/surface_pixels.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Checks the pixel conversions and the write-back decision without a GPU. Depth values go through
// the load functions and back through the store functions and must return unchanged; a few fixed
// values pin down rounding and byte order. The decision test runs a table of surfaces, changed
// words and spans through decide_write_back, then checks that a merge touches one chunk and leaves
// its neighbours alone.
TEST(WriteBackPixels, DepthValuesComeBackExactly) {
  for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
    const std::array<std::uint8_t, 2> in{static_cast<std::uint8_t>(v),
                                         static_cast<std::uint8_t>(v >> 8)};
    std::array<std::uint8_t, 2> out{};
    store_depth(depth_stencil_of(in).depth, 0, out);
    ASSERT_EQ(out, in) << v;
  }
  // Covers all 16,777,216 depth values as floats, so any rounding loss in either direction would
  // show.
  for (std::uint32_t v = 0; v <= 0xFFFFFF; ++v) {
    ASSERT_EQ(depth24_of_word(depth_word(v, true), true), v) << v;
  }
  std::array<std::uint8_t, 2> d16{};
  store_depth(0xFFFFFF, 0, d16);
  EXPECT_EQ(d16, (std::array<std::uint8_t, 2>{0xFF, 0xFF}));
  // The exact result is just above 32,767.5, so this value shows whether the 16-bit store rounds
  // to nearest.
  store_depth(0x800000, 0, d16);
  EXPECT_EQ(d16, (std::array<std::uint8_t, 2>{0x00, 0x80}));
  std::array<std::uint8_t, 4> d24s8{};
  // Depth is stored low byte first, with stencil in the fourth byte.
  store_depth(0x123456, 0xAB, d24s8);
  EXPECT_EQ(d24s8, (std::array<std::uint8_t, 4>{0x56, 0x34, 0x12, 0xAB}));
}

// 1,000 words of RGBA8.
Surface decided(std::uint32_t address, gpu::SurfaceFormat format = gpu::ColorFormat::Rgba8) {
  Surface s;
  s.address = address;
  // 40 * 25 * 4 is 4,000 bytes, the length of the kept vector; with another length the decision
  // would skip the comparison and say Store.
  s.width = 40;
  s.height = 25;
  s.format = format;
  return s;
}

TEST(WriteBackPixels, ChangedWordsDecideBetweenStoreMergeAndDiscard) {
  const std::vector<std::uint8_t> kept(4000, 0x11);
  const auto changed = [&](std::initializer_list<std::size_t> words) {
    std::vector<std::uint8_t> g = kept;
    // One differing byte is enough to count the whole word as changed.
    for (const std::size_t w : words) g[4 * w] = 0x22;
    return g;
  };
  struct Case {
    const char* what;
    Surface surface;
    std::vector<std::uint8_t> guest;
    std::uint64_t from, to;
    WriteBackChoice choice;
  };
  Surface stale = decided(0x1F000000);
  // Stale bytes cover only the first word while word 999 is the one changed, so the test shows
  // that a stale range anywhere alters the choice.
  stale.stale = ByteRange{0, 4};
  // Each case isolates one rule. 17 words of 1,000 easily meet the one-in-eight share, so only the
  // limit of 16 rejects them; the 12-word and 16-word spans test the share itself.
  const std::vector<Case> cases{
      {"unchanged", decided(0x1F000000), kept, 0, 4000, WriteBackChoice::Store},
      {"3 of 1,000 in VRAM", decided(0x1F000000), changed({1, 500, 999}), 0, 4000,
       WriteBackChoice::Merge},
      {"3 of 1,000 in the title's FCRAM", decided(0x14000000), changed({1, 500, 999}), 0, 4000,
       WriteBackChoice::Discard},
      {"3 of 1,000 of depth", decided(0x1F000000, gpu::DepthFormat{4}), changed({1, 500, 999}), 0,
       4000, WriteBackChoice::Discard},
      {"17 words", decided(0x1F000000),
       changed({0, 50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 550, 600, 650, 700, 750, 800}),
       0, 4000, WriteBackChoice::Discard},
      {"2 words in a 12-word span", decided(0x1F000000), changed({0, 1}), 0, 48,
       WriteBackChoice::Discard},
      {"2 words in a 16-word span", decided(0x1F000000), changed({0, 1}), 0, 64,
       WriteBackChoice::Merge},
      {"a changed word with stale bytes", stale, changed({999}), 0, 4000, WriteBackChoice::Merge},
  };
  for (const Case& c : cases) {
    // The guest argument starts at the span, whereas the kept bytes cover the whole surface.
    const base::Bytes span = base::Bytes(c.guest).subspan(c.from, c.to - c.from);
    const WriteBackDecision d = decide_write_back(c.surface, kept, span, c.from, c.to);
    EXPECT_EQ(d.choice, c.choice) << c.what << ": " << d.changed_words << " of " << d.words;
  }
  // One changed word at this address would be discarded if there were kept bytes; without them the
  // result is Store.
  EXPECT_EQ(decide_write_back(decided(0x14000000), {}, changed({1}), 0, 4000).choice,
            WriteBackChoice::Store)
      << "nothing kept to compare with";

  std::vector<std::uint8_t> out(4000, 0x33);
  // Word 5 starts at byte 20, in the chunk of bytes 16 to 31, so that whole chunk comes from the
  // guest.
  const auto guest = changed({5});
  merge_cpu_chunks(kept, guest, 0, 4000, out);
  EXPECT_EQ(std::vector(out.begin() + 16, out.begin() + 32),
            std::vector(guest.begin() + 16, guest.begin() + 32));
  // Bytes 15 and 32 lie on either side of the chunk and must keep the drawn value.
  EXPECT_EQ(out[15], 0x33);
  EXPECT_EQ(out[32], 0x33);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
