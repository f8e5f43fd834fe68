// The GPU side's pulses against the tick that takes them on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qel-common/src/pointer/aim_mode.hpp"
#include "velmor-gpu/src/state.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace qel::pointer {
namespace {

TEST(PulseThreads, EachPulseSetWhileTheTickTakesThemIsSeenOnce) {
  constexpr int PULSES = 2000;
  velmor::memory::GuestMemory memory{0, 0x4000000};
  velmor::gpu::GpuLiveState live;
  ScreenFlags flags(live);
  namespace mem = velmor::memory;
  ASSERT_TRUE(memory.map(0x00D63000, 0x20000000, 0x1000, mem::PERM_READ | mem::PERM_WRITE,
                         mem::MemoryKind::Private));
  AimModeState state;
  std::atomic<bool> done{false};
  const auto refresh = static_cast<std::size_t>(Flag::refresh_pulse);
  std::thread gpu([&] {
    for (int i = 0; i < PULSES; ++i) {
      // A pulse is set again only once the last one was taken, as the GPU's marks are once a
      // frame; the tick must neither lose one nor see one twice.
      std::uint8_t expected = 0;
      while (!live.flags[refresh].compare_exchange_weak(expected, 1)) {
        expected = 0;
        std::this_thread::yield();
      }
    }
    done = true;
  });
  int seen = 0;
  while (!done.load() || live.flag(refresh) != 0) {
    seen += state.tick(flags, memory, 0, false).refresh_taken;
  }
  gpu.join();
  EXPECT_EQ(seen, PULSES);
}

}  // namespace
}  // namespace qel::pointer
