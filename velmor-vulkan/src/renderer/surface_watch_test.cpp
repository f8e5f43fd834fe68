// Dirty rows published into guest memory's watched ranges: once per cover, widened to the hull,
// depth rows for reads; and publishing on a stand-in GPU thread while the emulation thread
// settles (run under ThreadSanitizer by scripts/tsan.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"
#include "velmor-memory/watch.hpp"
#include "velmor-vulkan/src/renderer/surface.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace mem = velmor::memory;

// The area spans 64 pages of 0x1000 bytes, enough for the threaded test to scatter its surfaces
// without leaving the mapping.
constexpr std::uint32_t WATCHED_AREA = 0x1F000000;
constexpr std::uint32_t WATCHED_SIZE = 0x40000;
using Ranges = std::map<std::uint32_t, std::uint32_t>;

class SurfaceWatchTest : public ::testing::Test {
 protected:
  SurfaceWatchTest() {
    memory.map(WATCHED_AREA, mem::VRAM_BASE, WATCHED_SIZE, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Private);
  }
  // Each entry maps a range's start to its exclusive end, whereas the settle callback below
  // receives a start and a length.
  [[nodiscard]] Ranges written() { return memory.write_watch().ranges(); }
  [[nodiscard]] Ranges read() { return memory.read_watch().ranges(); }
  // The fast table is indexed by 4 KiB page number. A null entry means that writes to the page
  // leave the fast path, which is how a watched page shows up here.
  [[nodiscard]] bool write_fast(std::uint32_t address) const {
    return memory.fast_write_entry(address >> 12) != nullptr;
  }

  mem::GuestMemory memory{0, 0x4000000};
};

// 16 RGBA8 pixels a row: 64 bytes; 256 rows over four pages.
Surface watched_surface() {
  Surface s;
  s.address = WATCHED_AREA;
  s.width = 16;
  s.height = 256;
  return s;
}

TEST_F(SurfaceWatchTest, TheSameRowsArePublishedOnceAndWidenedToTheHull) {
  Surface s = watched_surface();
  s.track_drawn_rows(memory);
  EXPECT_TRUE(written().empty()) << "nothing drawn";
  EXPECT_FALSE(s.write_watched.has_value());

  // Rows are marked in bands of eight: 3 to 9 widens to 0 to 16, which at 64 bytes a row is 0x400
  // bytes. The second publish finds these rows covered and returns early.
  s.mark_rows_dirty(3, 9);
  s.track_drawn_rows(memory);
  s.track_drawn_rows(memory);
  EXPECT_EQ(written(), (Ranges{{WATCHED_AREA, WATCHED_AREA + 0x400}}));
  EXPECT_EQ(s.write_watched, (RowRange{0, 16}));
  EXPECT_FALSE(write_fast(WATCHED_AREA));
  EXPECT_TRUE(write_fast(WATCHED_AREA + 0x1000));
  EXPECT_NE(memory.fast_read_entry(WATCHED_AREA >> 12), nullptr) << "reads stay fast";
  EXPECT_TRUE(read().empty());

  // Covered rows publish nothing more: a range the CPU has settled stays out.
  memory.write_watch().clear();
  // Clearing the set leaves `write_watched` at 0 to 16, and rows 8 to 16 lie inside it, so nothing
  // reaches the set again.
  s.mark_rows_dirty(8, 12);
  s.track_drawn_rows(memory);
  EXPECT_TRUE(written().empty());

  // The band 40 to 72 joins the earlier rows as one hull, 0 to 72, including the undrawn rows
  // between. Its 0x1200 bytes spill into the second page but not the third.
  s.mark_rows_dirty(40, 70);
  s.track_drawn_rows(memory);
  EXPECT_EQ(s.write_watched, (RowRange{0, 72}));
  EXPECT_EQ(written(), (Ranges{{WATCHED_AREA, WATCHED_AREA + 72 * 64}}));
  EXPECT_FALSE(write_fast(WATCHED_AREA + 0x1000));
  EXPECT_TRUE(write_fast(WATCHED_AREA + 0x2000));
}

TEST_F(SurfaceWatchTest, DepthRowsGoToTheReadSet) {
  Surface s = watched_surface();
  s.format = gpu::DepthFormat{4};
  // One row widens to 64 to 72, which starts exactly at the second page.
  s.mark_rows_dirty(64, 65);
  s.track_depth_rows(memory);
  EXPECT_EQ(read(), (Ranges{{WATCHED_AREA + 64 * 64, WATCHED_AREA + 72 * 64}}));
  EXPECT_EQ(s.read_watched, (RowRange{64, 72}));
  EXPECT_FALSE(s.write_watched.has_value());
  EXPECT_TRUE(written().empty());
  EXPECT_EQ(memory.fast_read_entry((WATCHED_AREA + 0x1000) >> 12), nullptr);
  EXPECT_TRUE(write_fast(WATCHED_AREA + 0x1000));

  // The same rows may go to both sets, each published once.
  s.track_drawn_rows(memory);
  // Each set has its own record of published rows, so the depth publish did not hold back the
  // write one, while this repeat adds nothing.
  s.track_depth_rows(memory);
  EXPECT_EQ(written(), read());
}

// The emulation thread's settled ranges.
struct SettledRanges {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // start, length
};
// Serves both reads and writes. It appends without a lock because settling happens only on the
// test's main thread.
void settled_one(void* data, std::uint32_t, mem::GuestMemory&, std::uint32_t start,
                 std::uint32_t len) {
  static_cast<SettledRanges*>(data)->ranges.emplace_back(start, len);
}

// Flattens ranges to one flag per byte, so that order, overlaps and splits do not matter when two
// lists are compared.
std::vector<std::uint8_t> bytes_covered(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
  std::vector<std::uint8_t> covered(WATCHED_SIZE, 0);
  for (const auto& [start, len] : ranges) {
    for (std::uint64_t a = start; a < std::uint64_t{start} + len; ++a) {
      if (a >= WATCHED_AREA && a < WATCHED_AREA + WATCHED_SIZE) covered[a - WATCHED_AREA] = 1;
    }
  }
  return covered;
}

using SurfaceWatchThreads = SurfaceWatchTest;

// Surfaces publish on one thread while the CPU reads and writes their pages on another: every
// published byte is settled in the end, and nothing else.
TEST_F(SurfaceWatchThreads, PublishingWhileTheCpuSettles) {
  SettledRanges settled;
  // The watch keeps a pointer to `settled`, which must outlive it until the removal below.
  memory.install_memory_watch({settled_one, settled_one, nullptr, &settled, 0x14000000});
  std::vector<std::pair<std::uint32_t, std::uint32_t>> published;
  std::atomic<bool> drawn{false};
  std::thread gpu([&] {
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
      Surface s = watched_surface();
      // The last possible start is page 47, so even the tallest surface ends well inside the area.
      s.address = WATCHED_AREA + (static_cast<std::uint32_t>(rng()) % 48) * 0x1000;
      s.height = 8 + static_cast<std::uint32_t>(rng()) % 64;
      s.format = (i & 1) != 0 ? gpu::SurfaceFormat{gpu::DepthFormat{4}}
                              : gpu::SurfaceFormat{gpu::ColorFormat::Rgba8};
      for (int draw = 0; draw < 3; ++draw) {
        const std::uint32_t first = static_cast<std::uint32_t>(rng()) % s.height;
        s.mark_rows_dirty(first, first + 1 + static_cast<std::uint32_t>(rng()) % 16);
        if (s.is_depth()) s.track_depth_rows(memory);
        s.track_drawn_rows(memory);
      }
      // The final hull contains every narrower one published for this surface, so recording it
      // once is enough. A colour surface has no read rows.
      for (const auto& rows : {s.write_watched, s.read_watched}) {
        if (rows) {
          published.emplace_back(s.address + rows->first * 64, (rows->end - rows->first) * 64);
        }
      }
    }
    drawn.store(true, std::memory_order_release);
  });

  std::mt19937 rng(9);
  // Runs until the publisher has finished and at least 20000 accesses were made, so the two
  // threads overlap.
  for (int i = 0; !drawn.load(std::memory_order_acquire) || i < 20000; ++i) {
    // Leaves room for a four-byte access at the highest address.
    const std::uint32_t a = WATCHED_AREA + static_cast<std::uint32_t>(rng()) % (WATCHED_SIZE - 4);
    if ((i & 1) != 0) {
      memory.write_u32(a, static_cast<std::uint32_t>(i));
    } else {
      (void)memory.read_u32(a);
    }
  }
  // Joining first makes `published` safe to read and ensures that no range arrives after the final
  // settles, which collect what the random accesses missed.
  gpu.join();
  memory.settle_read(WATCHED_AREA, WATCHED_SIZE);
  memory.settle_write(WATCHED_AREA, WATCHED_SIZE);
  memory.remove_memory_watch();
  EXPECT_TRUE(read().empty());
  EXPECT_TRUE(written().empty());
  // Equality checks both directions: a lost range leaves a byte unset on the left, a spurious
  // settle sets one too many.
  EXPECT_EQ(bytes_covered(settled.ranges), bytes_covered(published));
}

}  // namespace
}  // namespace velmor::vulkan::renderer
