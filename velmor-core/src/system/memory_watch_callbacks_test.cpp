// The memory watch's callbacks over a fake GPU and a fake hardware renderer.
#include "velmor-core/src/system/memory_watch_callbacks.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "testing/renderer/recording_renderer.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/system/fake_gpu_test_support.hpp"
#include "velmor-gpu/src/sync_samples.hpp"
#include "velmor-memory/core_switches.hpp"

namespace velmor::core {
// Named so that the files of a unity build do not share helpers.
namespace memory_watch_callbacks_test {

// Gives each test its own System whose fake GPU holds a RecordingRenderer. The member initialisers
// below run before the constructor body, so gpu() is already usable there.
class MemoryWatchCallbacks : public ::testing::Test {
 protected:
  MemoryWatchCallbacks() {
    auto fake = std::make_unique<velmor::testing::RecordingRenderer>();
    // The raw pointer is taken before the move hands the renderer to the GPU, and it is good only
    // while the GPU keeps that renderer.
    renderer = fake.get();
    renderer->match = gpu::SurfaceMatch{7, true};
    gpu().set_hardware_renderer(std::move(fake));
  }
  testing::FakeGpu& gpu() { return fake_gpu; }

  std::unique_ptr<System> system = System::create({});
  // Must stay declared after system, because members are initialised in declaration order and this
  // one dereferences it.
  testing::FakeGpu& fake_gpu = testing::install_fake_gpu(*system);
  velmor::testing::RecordingRenderer* renderer = nullptr;
};

TEST_F(MemoryWatchCallbacks, ReadWritesBackTheDirtyDepthSurfacesOverTheRange) {
  // The fields are start, length, then the depth, dirty and pending flags.
  renderer->core_surfaces = {
      {0x1000, 0x1000, true, true, true},   // dirty depth over the range
      {0x1800, 0x100, true, false, true},   // clean depth over the range: flag cleared too
      {0x1000, 0x1000, false, true, true},  // colour
      {0x8000, 0x1000, true, true, true},   // elsewhere
  };
  gpu().pending_draws = 3;
  (void)base::PerfStats::take();
  memory_watch_on_read(system->gpu.get(), 0x14000000, *system->memory, 0x1000, 0x1000);
  // One call with surface 0 alone: 1 is clean, 2 is colour, and 3 starts at 0x8000, past the end
  // of the range at 0x2000.
  EXPECT_EQ(renderer->written_back, (std::vector<std::vector<std::size_t>>{{0}}));
  EXPECT_FALSE(renderer->core_surfaces[0].pending);
  EXPECT_FALSE(renderer->core_surfaces[1].pending);
  EXPECT_TRUE(renderer->core_surfaces[2].pending);
  EXPECT_TRUE(renderer->core_surfaces[3].pending);
  EXPECT_FALSE(gpu().finish_pending_draw(*system->memory, 0));  // all finished first
  const auto stats = base::PerfStats::take();
  // Lower bounds are enough here, since the counters are taken through a static call and not from
  // this System.
  EXPECT_GE(stats.count_of(base::PerfCount::GpuSyncs), 1u);
  EXPECT_GE(stats.count_of(base::PerfCount::DirtyWriteBacks), 1u);
}

TEST_F(MemoryWatchCallbacks, OneTopScreenIsLeftAloneWhenTheFrontEndSaysSo) {
  struct Case {
    std::uint32_t len;
    bool skip;
    bool written;
  };
  // The middle case is one byte longer than a screen and is written back despite the option, so
  // the length has to match exactly.
  for (const Case c :
       {Case{384'000, true, false}, Case{384'001, true, true}, Case{384'000, false, true}}) {
    renderer->core_surfaces = {{0x100000, 0x100000, true, true, true}};
    renderer->written_back.clear();
    renderer->skip_screen = c.skip;
    memory_watch_on_read(system->gpu.get(), 0, *system->memory, 0x100000, c.len);
    // A skipped screen still makes one write-back call, with an empty list, so the calls are
    // counted before the entries.
    ASSERT_EQ(renderer->written_back.size(), 1u);
    EXPECT_EQ(renderer->written_back[0].size(), c.written ? 1u : 0u) << c.len;
  }
}

TEST_F(MemoryWatchCallbacks, AFailedWriteBackKeepsThePendingFlags) {
  renderer->core_surfaces = {{0x1000, 0x1000, true, true, true}};
  renderer->write_back_error = "device lost";
  // Four bytes at the start of the surface are enough to pick it.
  memory_watch_on_read(system->gpu.get(), 0, *system->memory, 0x1000, 4);
  EXPECT_TRUE(renderer->core_surfaces[0].pending);
}

TEST_F(MemoryWatchCallbacks, WritesSyncTheRangeAndCountBigOnes) {
  auto& big = gpu::big_write_samples();
  const auto before = big.load();
  // 0xFFFF is the longest write not counted as big and 0x10000 the shortest that is, while both
  // reach sync_memory.
  memory_watch_on_write(system->gpu.get(), 0, *system->memory, 0x1000, 0xFFFF);
  EXPECT_EQ(big.load(), before);
  memory_watch_on_write(system->gpu.get(), 0, *system->memory, 0x1000, 0x10000);
  EXPECT_EQ(big.load(), before + 1);
  EXPECT_EQ(gpu().syncs.size(), 2u);
  // Nothing is checked after this call, which only has to return.
  memory_watch_sync(system->gpu.get());
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// The sampling counters belong to the process, so each case first brings its counter to a
// multiple of the sampling interval.
TEST_F(MemoryWatchCallbacks, BigWritesAndWriteBacksAreLoggedBySample) {
  log::set_filter("info");
  auto& big = gpu::big_write_samples();
  // At most 99 writes are needed. They come before the capture and use address 0, so their own log
  // line cannot be mistaken for the expected one.
  while (big.load() % 100 != 0)
    memory_watch_on_write(system->gpu.get(), 0, *system->memory, 0, 0x10000);
  ::testing::internal::CaptureStderr();
  // Starting from a multiple of 100, writes 0, 100 and 200 are logged, which makes three lines;
  // 200 writes would give two.
  for (int i = 0; i < 201; ++i) {
    memory_watch_on_write(system->gpu.get(), 0, *system->memory, 0x2000, 0x10000);
  }
  EXPECT_EQ(occurrences(::testing::internal::GetCapturedStderr(),
                        "big CPU write over GPU memory 00002000+10000"),
            3u);

  renderer->core_surfaces = {{0x1000, 0x1000, true, true, true}, {0x1800, 0x10, true, true, true}};
  auto& backs = gpu::write_back_samples();
  // Only a read that finds dirty surfaces raises this counter, so the loop ends only if the
  // surfaces stay dirty after a write-back.
  while (backs.load() % 40 != 0)
    memory_watch_on_read(system->gpu.get(), 0, *system->memory, 0x1000, 4);
  ::testing::internal::CaptureStderr();
  // From a multiple of 40, reads 0 and 40 are logged, hence 41 reads for two lines.
  for (int i = 0; i < 41; ++i)
    memory_watch_on_read(system->gpu.get(), 0, *system->memory, 0x1000, 0x1000);
  EXPECT_EQ(occurrences(::testing::internal::GetCapturedStderr(),
                        "depth sync write-back for 00001000+1000: [surface 0, surface 1]"),
            2u);
  // The log filter outlives this test, so it is set again from VELMOR_LOG, or to info when that is
  // unset.
  const char* env = std::getenv("VELMOR_LOG");
  log::set_filter(env != nullptr ? env : "info");
}

// VELMOR_SKIP_SCREEN_SYNC is read once per process: this case runs as its own CTest entry
// with the switch present (see CMakeLists.txt).
TEST_F(MemoryWatchCallbacks, TheSwitchSkipsOneTopScreen) {
  if (std::getenv("VELMOR_SYSTEM_SWITCH_CASE") == nullptr)
    GTEST_SKIP() << "runs as its own CTest entry";
  ASSERT_TRUE(memory::skip_screen_sync());
  // The second length is one byte over a screen and shows that the switch, too, spares the exact
  // size only.
  for (const std::uint32_t len : {384'000u, 384'001u}) {
    renderer->core_surfaces = {{0x100000, 0x100000, true, true, true}};
    renderer->written_back.clear();
    memory_watch_on_read(system->gpu.get(), 0, *system->memory, 0x100000, len);
    ASSERT_EQ(renderer->written_back.size(), 1u);
    EXPECT_EQ(renderer->written_back[0].size(), len == 384'000u ? 0u : 1u) << len;
  }
}

TEST_F(MemoryWatchCallbacks, SettlingThroughTheSystemsWatchReachesTheGpu) {
  system->memory->map(0x1000, 0x20000000, 0x1000, memory::PERM_READ | memory::PERM_WRITE,
                      memory::MemoryKind::Private);
  {
    auto& w = system->memory->write_watch();
    // The watch is changed under its lock, and the enclosing braces release it before the guest
    // write below.
    std::lock_guard lock(w.lock());
    w.watch(system->memory->fast_write_table(), 0x1000, 0x800);
  }
  system->memory->install_memory_watch(system->memory_watch());
  // 0x1004 lies inside the watched 0x1000..0x1800, so this single byte sets off the write callback
  // and one sync.
  system->memory->write_u8(0x1004, 1);
  EXPECT_EQ(gpu().syncs.size(), 1u);
  system->memory->remove_memory_watch();
}

}  // namespace memory_watch_callbacks_test
}  // namespace velmor::core
