// A stand-in GPU thread publishes drawn ranges while the emulation thread reads and writes the
// same pages with the memory watch installed. Run under ThreadSanitizer by scripts/tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/watch.hpp"

namespace velmor::memory {
// Named so that the files of a unity build do not share helpers.
namespace watch_threads_test {

constexpr std::uint32_t AREA = 0x00100000;
constexpr std::uint32_t AREA_SIZE = 64 * PAGE_SIZE;

std::uint32_t draw(std::mt19937& rng) {
  return static_cast<std::uint32_t>(rng());
}

using Span = std::pair<std::uint32_t, std::uint32_t>;  // start, length

// The bytes of the area that a list of spans covers.
std::vector<std::uint8_t> coverage(const std::vector<Span>& spans) {
  std::vector<std::uint8_t> bytes(AREA_SIZE, 0);
  for (const auto& [start, len] : spans) {
    for (std::uint32_t i = 0; i < len; ++i) bytes[start + i - AREA] = 1;
  }
  return bytes;
}

// Settled ranges, recorded on the emulation thread.
struct Settled {
  std::vector<Span> read;
  std::vector<Span> write;
  std::uint64_t syncs = 0;
};

void on_read(void* data, std::uint32_t, GuestMemory&, std::uint32_t start, std::uint32_t len) {
  static_cast<Settled*>(data)->read.emplace_back(start, len);
}
void on_write(void* data, std::uint32_t, GuestMemory&, std::uint32_t start, std::uint32_t len) {
  static_cast<Settled*>(data)->write.emplace_back(start, len);
}
void on_sync(void* data) {
  ++static_cast<Settled*>(data)->syncs;
}

// Under the lock of one direction: no watched page has a fast entry, and every fast entry is
// null or the backing one.
bool invariant_holds(GuestMemory& mem, bool read) {
  WatchRanges& w = read ? mem.read_watch() : mem.write_watch();
  std::lock_guard lock(w.lock());
  for (std::uint32_t page = AREA >> 12; page < (AREA + AREA_SIZE) >> 12; ++page) {
    const HostPage fast = read ? mem.fast_read_entry(page) : mem.fast_write_entry(page);
    const HostPage backing = read ? mem.backing_read_entry(page) : mem.backing_write_entry(page);
    if (fast != nullptr && (fast != backing || w.covers_page(page))) return false;
  }
  return true;
}

TEST(WatchThreads, PublishingWhileTheCpuSettlesLosesNoRange) {
  GuestMemory mem{0, 0x4000000};
  mem.map(AREA, 0x20000000, AREA_SIZE, PERM_READ | PERM_WRITE, MemoryKind::Private);
  Settled settled;
  mem.install_memory_watch({on_read, on_write, on_sync, &settled, 0x14000000});

  std::vector<Span> published_read;
  std::vector<Span> published_write;
  std::atomic<bool> gpu_done{false};
  std::thread gpu([&] {
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i) {
      const std::uint32_t len = 1 + draw(rng) % 0x2400;
      const std::uint32_t start = AREA + draw(rng) % (AREA_SIZE - len);
      const bool depth = (draw(rng) & 1) != 0;
      WatchRanges& w = depth ? mem.read_watch() : mem.write_watch();
      {
        std::lock_guard lock(w.lock());
        w.watch(depth ? mem.fast_read_table() : mem.fast_write_table(), start, len);
      }
      (depth ? published_read : published_write).emplace_back(start, len);
      if (i % 64 == 0) std::this_thread::yield();
    }
    gpu_done.store(true, std::memory_order_release);
  });

  std::mt19937 rng(11);
  bool invariant = true;
  for (int i = 0; !gpu_done.load(std::memory_order_acquire) || i < 20000; ++i) {
    const std::uint32_t a = AREA + draw(rng) % (AREA_SIZE - 4);
    switch (draw(rng) % 4) {
      case 0:
        (void)mem.read_u8(a);
        break;
      case 1:
        (void)mem.read_u32(a);
        break;
      case 2:
        mem.write_u16(a, static_cast<std::uint16_t>(i));
        break;
      default:
        mem.write_u32(a, static_cast<std::uint32_t>(i));
        break;
    }
    if (i % 512 == 0)
      invariant = invariant && invariant_holds(mem, true) && invariant_holds(mem, false);
  }
  gpu.join();
  EXPECT_TRUE(invariant);

  // Settle what is left, then every published byte has been settled and nothing else.
  mem.settle_read(AREA, AREA_SIZE);
  mem.settle_write(AREA, AREA_SIZE);
  EXPECT_TRUE(mem.read_watch().ranges().empty());
  EXPECT_TRUE(mem.write_watch().ranges().empty());
  EXPECT_TRUE(invariant_holds(mem, true));
  EXPECT_TRUE(invariant_holds(mem, false));
  for (std::uint32_t page = AREA >> 12; page < (AREA + AREA_SIZE) >> 12; ++page) {
    EXPECT_EQ(mem.fast_read_entry(page), mem.backing_read_entry(page));
    EXPECT_EQ(mem.fast_write_entry(page), mem.backing_write_entry(page));
  }
  EXPECT_TRUE(coverage(settled.read) == coverage(published_read));
  EXPECT_TRUE(coverage(settled.write) == coverage(published_write));
  EXPECT_GT(settled.syncs, 0u);
}

}  // namespace watch_threads_test
}  // namespace velmor::memory
