// The page tables and watch locks under threads: readers of the fast path never see a torn
// entry while another thread maps and unmaps, and the spin lock excludes. Run under
// ThreadSanitizer by scripts/tsan.sh.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "velmor-base/src/log.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::memory {
namespace {

TEST(GuestMemoryThreads, ReadersSeeAPageOrNothingWhileItIsRemapped) {
  // Unmapped reads log their page; keep the run quiet and put the filter back after.
  struct Quiet {
    Quiet() { log::set_filter("off"); }
    ~Quiet() {
      const char* env = std::getenv("VELMOR_LOG");
      log::set_filter(env != nullptr ? env : "info");
    }
  } quiet;
  GuestMemory mem(0, 0x4000000);
  constexpr std::uint32_t ADDRESS = 0x100000;
  constexpr std::uint32_t VALUE = 0xC0FFEE11;
  std::array<std::uint8_t, 4> bytes{};
  base::store_le(bytes.data(), VALUE);
  ASSERT_TRUE(mem.physical().write(0x20000000, bytes));

  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> strange{0};
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      const std::uint32_t v = mem.read_u32(ADDRESS);
      if (v != 0 && v != VALUE) strange.fetch_add(1);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(mem.map(ADDRESS, 0x20000000, 0x1000, PERM_READ, MemoryKind::Private));
    mem.unmap(ADDRESS, 0x1000);
  }
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(strange.load(), 0u);
}

TEST(GuestMemoryThreads, TheSpinLockExcludes) {
  SpinLock lock;
  std::uint32_t counter = 0;
  const auto add = [&] {
    for (int i = 0; i < 20000; ++i) {
      std::lock_guard guard(lock);
      ++counter;
    }
  };
  std::thread a(add);
  std::thread b(add);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000u);
}

}  // namespace
}  // namespace velmor::memory
