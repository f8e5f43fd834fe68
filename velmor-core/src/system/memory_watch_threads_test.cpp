// The GPU thread runs jobs that publish drawn ranges while the emulation thread writes over
// them through the core's memory watch, whose callbacks wait for the GPU. Run under
// ThreadSanitizer by scripts/tsan.sh.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <vector>

#include "testing/gpu/null_gpu_device.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/memory_watch_callbacks.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core {
// Named so that the files of a unity build do not share helpers.
namespace memory_watch_threads_test {

constexpr std::uint32_t AREA = 0x00200000;
constexpr std::uint32_t AREA_SIZE = 32 * memory::PAGE_SIZE;

using Span = std::pair<std::uint32_t, std::uint32_t>;

// A GPU whose command lists "draw" the colour rows [words[0], words[0] + words[1]) and publish
// them in the write watch, as a hardware renderer does.
class PublishingGpu final : public velmor::testing::NullGpuDevice {
 public:
  void execute(const gpu::GpuJob& job) override {
    auto& w = job.memory->write_watch();
    {
      std::lock_guard lock(w.lock());
      w.watch(job.memory->fast_write_table(), job.command.words[0], job.command.words[1]);
    }
    published.emplace_back(job.command.words[0], job.command.words[1]);
  }
  void sync_memory(memory::GuestMemory&, std::uint32_t, std::uint32_t start, std::uint32_t len,
                   std::source_location) override {
    synced.emplace_back(start, len);
  }

  std::vector<Span> published;  // on the "gpu" thread
  std::vector<Span> synced;     // on the emulation thread, after waiting for the GPU
};

std::vector<std::uint8_t> coverage(const std::vector<Span>& spans) {
  std::vector<std::uint8_t> bytes(AREA_SIZE, 0);
  for (const auto& [start, len] : spans) {
    for (std::uint32_t i = 0; i < len; ++i) bytes[start + i - AREA] = 1;
  }
  return bytes;
}

TEST(MemoryWatchThreads, WritesOverRangesTheGpuThreadPublishes) {
  memory::GuestMemory mem{0, 0x4000000};
  mem.map(AREA, 0x20000000, AREA_SIZE, memory::PERM_READ | memory::PERM_WRITE,
          memory::MemoryKind::Private);
  auto owned = std::make_unique<PublishingGpu>();
  PublishingGpu& gpu = *owned;
  auto thread = gpu_thread::GpuThread::start(std::move(owned), true);
  ASSERT_TRUE(thread->has_thread());
  mem.install_memory_watch(
      {memory_watch_on_read, memory_watch_on_write, memory_watch_sync, thread.get(), 0x14000000});

  std::mt19937 rng(5);
  const auto draw = [&rng] { return static_cast<std::uint32_t>(rng()); };
  for (int i = 0; i < 3000; ++i) {
    if (i % 3 == 0) {
      const std::uint32_t len = 1 + draw() % 0x1800;
      const std::uint32_t start = AREA + draw() % (AREA_SIZE - len);
      thread->enqueue({nullptr, &mem, {0, {start, len, 0, 0, 0, 0}}, 0, gpu::NO_INTERRUPT});
    }
    mem.write_u32(AREA + draw() % (AREA_SIZE - 4), static_cast<std::uint32_t>(i));
  }
  thread->wait_idle(gpu_thread::WAIT_OUTSIDE);
  mem.settle_write(AREA, AREA_SIZE);

  EXPECT_TRUE(mem.write_watch().ranges().empty());
  for (std::uint32_t page = AREA >> 12; page < (AREA + AREA_SIZE) >> 12; ++page) {
    EXPECT_EQ(mem.fast_write_entry(page), mem.backing_write_entry(page));
  }
  EXPECT_EQ(gpu.published.size(), 1000u);
  EXPECT_TRUE(coverage(gpu.synced) == coverage(gpu.published));
  mem.remove_memory_watch();
}

}  // namespace memory_watch_threads_test
}  // namespace velmor::core
