// The shader compiler threads over a made-up driver: how many start and their names, the order
// they take work in, what counts towards saving, the save and the records they write, and a
// stop while one builds.
#include "velmor-vulkan/src/renderer/compiler_threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmor-base/src/thread_name.hpp"
#include "velmor-vulkan/src/renderer/compile_handle.hpp"
#include "velmor-vulkan/testing/renderer/compiler_test_support.hpp"
#include "velmor-vulkan/testing/renderer/fake_pipeline_driver.hpp"

namespace velmor::vulkan::renderer {
namespace {

using test::compiler_gate;
using test::fake_pipeline_driver;
using test::FakeCreate;
using Clock = std::chrono::steady_clock;

// The save clock, moved by the tests.
std::atomic<std::int64_t> compiler_clock_ms{0};
Clock::time_point compiler_test_now() {
  return Clock::time_point{} + std::chrono::milliseconds(compiler_clock_ms.load());
}

// A placed key told apart by its first fragment word.
PipelineKey compiler_key(std::uint32_t id) {
  PipelineKey k;
  k.write_mask = 15;
  k.fragment[0] = id;
  return k;
}

BuildPipeline compiler_build(std::uint32_t id, bool prebuilt = false) {
  return BuildPipeline{.key = compiler_key(id),
                       .vertex_module = module_handle(test::FAKE_PLACED_VERTEX),
                       .prebuilt = prebuilt};
}

// The ids of the whole builds, in the order they were made.
std::vector<std::uint32_t> compiler_built_ids() {
  std::vector<std::uint32_t> ids;
  for (const FakeCreate& c : fake_pipeline_driver().taken()) {
    if (c.whole() && c.flags == 0) ids.push_back(c.words[0]);
  }
  return ids;
}

std::size_t threads_named_shader_compiler() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == COMPILER_THREAD_NAME) ++n;
  }
  return n;
}

class CompilerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_pipeline_driver().reset();
    compiler_gate().open();
    compiler_clock_ms = 0;
    auto& d = fake_pipeline_driver();
    std::lock_guard lock(d.mutex);
    d.during = [](const FakeCreate&) { compiler_gate().pass(); };
  }
  void TearDown() override {
    compiler_gate().open();
    fake_pipeline_driver().reset();
  }

  static CompilerSetup setup() {
    CompilerSetup s;
    s.handles.device = test::fake_pipeline_device(0);
    s.handles.fragment_module = test::FAKE_FRAGMENT;
    s.handles.fragment_depth_module = test::FAKE_FRAGMENT_DEPTH;
    s.now = &compiler_test_now;
    return s;
  }
};

TEST_F(CompilerThreads, CountFollowsTheProcessors) {
  struct Case {
    unsigned processors;
    unsigned threads;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{5, 3},
                       Case{8, 3}, Case{16, 3}}) {
    EXPECT_EQ(compiler_thread_count(c.processors), c.threads) << c.processors;
  }
}

TEST_F(CompilerThreads, RunUnderTheirNameUntilStopped) {
  const std::size_t before = threads_named_shader_compiler();
  auto handle = CompileHandle::start(setup(), 8);
  EXPECT_EQ(handle->thread_count(), 3u);
  // Each names itself once running.
  EXPECT_TRUE(test::eventually([&] { return threads_named_shader_compiler() == before + 3; }));
  static_cast<void>(handle->stop());
  EXPECT_FALSE(handle->has_threads());
  EXPECT_EQ(threads_named_shader_compiler(), before);
}

// Translations, then warm-ups in order, then pipeline requests newest first; a key asked again
// while queued replaces its queued request and is built once.
TEST_F(CompilerThreads, TakeWorkInItsOrder) {
  auto handle = CompileHandle::start(setup(), 2);
  ASSERT_EQ(handle->thread_count(), 1u);
  compiler_gate().close();
  handle->submit(compiler_build(1));
  ASSERT_TRUE(compiler_gate().holding(1));

  handle->request(compiler_build(20, true));
  handle->request(compiler_build(21, true));
  std::vector<CompileRequest> listed{compiler_build(30, true), compiler_build(31, true),
                                     compiler_build(32, true)};
  EXPECT_TRUE(handle->request_many(std::move(listed)).empty());
  handle->submit(compiler_build(40));
  handle->submit(compiler_build(41));
  EXPECT_EQ(handle->jobs_outstanding(), 8u);
  handle->submit(compiler_build(31));
  EXPECT_EQ(handle->jobs_outstanding(), 8u);
  {
    // Translation requests come with translated programs; the queue gives them first.
    std::lock_guard lock(handle->queue()->mutex);
    handle->queue()->translations.emplace_back(compiler_build(10));
    handle->queue()->translations.emplace_back(compiler_build(11));
  }
  compiler_gate().open();

  ASSERT_TRUE(test::eventually([] { return compiler_built_ids().size() == 10; }));
  const auto results = test::drain_all(*handle);
  EXPECT_EQ(results.size(), 8u);
  EXPECT_EQ(handle->jobs_outstanding(), 0u);
  const auto stopped = handle->stop();
  EXPECT_EQ(handle->collect_unreceived_pipelines().size(), 2u);  // the two translations
  EXPECT_EQ(compiler_built_ids(),
            (std::vector<std::uint32_t>{1, 10, 11, 20, 21, 31, 41, 40, 32, 30}));
  EXPECT_TRUE(stopped.made_since_save);
}

// A result is only taken while jobs are outstanding; each drain leaves the count right.
TEST_F(CompilerThreads, JobsOutstandingFollowEveryDrain) {
  auto handle = CompileHandle::start(setup(), 4);
  for (std::uint32_t round = 0; round < 4; ++round) {
    for (std::uint32_t i = 0; i < 5; ++i) handle->submit(compiler_build(100 * round + i));
    handle->submit(compiler_build(100 * round));  // still queued, or built already
    const std::uint64_t asked = handle->jobs_outstanding();
    EXPECT_GE(asked, 5u);
    EXPECT_LE(asked, 6u);
    const auto results = test::drain_all(*handle);
    EXPECT_EQ(results.size(), asked);
    EXPECT_EQ(handle->jobs_outstanding(), 0u);
    EXPECT_FALSE(handle->try_receive());
  }
}

// A prebuilt pipeline made in under 20 ms came from the driver's cache: nothing to save. The
// quick build sleeps well below that, so a loaded machine still finds it quick.
TEST_F(CompilerThreads, QuickPrebuiltBuildsDoNotCountForSaving) {
  struct Case {
    bool prebuilt;
    int sleep_ms;
    bool counts;
  };
  for (const Case c : {Case{true, 2, false}, Case{true, 30, true}, Case{false, 0, true}}) {
    {
      auto& d = fake_pipeline_driver();
      std::lock_guard lock(d.mutex);
      d.during = [ms = c.sleep_ms](const FakeCreate&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      };
    }
    auto handle = CompileHandle::start(setup(), 2);
    if (c.prebuilt) {
      handle->request(compiler_build(7, true));
    } else {
      handle->submit(compiler_build(7));
    }
    const auto results = test::drain_all(*handle);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].pipeline);
    EXPECT_EQ(results[0].counts_as_new, c.counts) << c.sleep_ms;
    EXPECT_EQ(handle->stop().made_since_save, c.counts) << c.sleep_ms;
  }
}

// With new pipelines the cache is saved once the interval has passed since the last save;
// waiting records are written first; without a cache path nothing is written.
TEST_F(CompilerThreads, SaveTheCacheAndWriteRecords) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> writes;
  const auto wrote = [&](std::string what) {
    {
      std::lock_guard lock(mutex);
      writes.push_back(std::move(what));
    }
    changed.notify_all();
  };
  const auto wait_for_writes = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return writes.size() >= n; });
  };
  for (const bool with_path : {true, false}) {
    writes.clear();
    compiler_clock_ms = 0;
    CompilerSetup s = setup();
    if (with_path) s.cache_path = std::make_shared<const std::filesystem::path>("/c/T.bin");
    s.append_records = [&](const std::filesystem::path& path, std::vector<std::uint8_t> r32,
                           std::vector<std::uint8_t> rstr) {
      wrote(path.string() + " records " + std::to_string(r32.size()) + " " +
            std::to_string(rstr.size()));
    };
    s.save_cache = [&](const PipelineDevice& device, const std::filesystem::path& path) {
      EXPECT_EQ(device.layout, test::fake_pipeline_device(0).layout);
      wrote(path.string() + " saved at " + std::to_string(compiler_clock_ms.load()));
    };
    auto handle = CompileHandle::start(std::move(s), 2);

    // Made 10 s after the start: the save waits for the rest of the minute.
    compiler_clock_ms = 10'000;
    handle->push_records(std::vector<std::uint8_t>(140), std::vector<std::uint8_t>(248));
    handle->submit(compiler_build(1));
    ASSERT_EQ(test::drain_all(*handle).size(), 1u);
    if (with_path) {
      ASSERT_TRUE(wait_for_writes(1));
    }
    compiler_clock_ms = 61'000;
    handle->push_records(std::vector<std::uint8_t>(280), {});  // wakes a thread
    if (with_path) {
      ASSERT_TRUE(wait_for_writes(3));
    }
    const auto stopped = handle->stop();
    if (with_path) {
      EXPECT_FALSE(stopped.made_since_save);
      EXPECT_EQ(writes,
                (std::vector<std::string>{"/c/T.bin records 140 248", "/c/T.bin records 280 0",
                                          "/c/T.bin saved at 61000"}));
    } else {
      EXPECT_TRUE(writes.empty());
    }
  }
}

// A stop while a thread builds: the build ends, the queued requests are dropped, the records
// come back, and the made pipeline is among those never received.
TEST_F(CompilerThreads, StopWaitsForTheBuildAndDropsTheRest) {
  auto handle = CompileHandle::start(setup(), 2);
  compiler_gate().close();
  handle->submit(compiler_build(1));
  ASSERT_TRUE(compiler_gate().holding(1));
  handle->submit(compiler_build(2));
  handle->request(compiler_build(3, true));
  handle->push_records(std::vector<std::uint8_t>(140, 9), {});
  auto stopping = std::async(std::launch::async, [&] { return handle->stop(); });
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  compiler_gate().open();
  const StoppedCompiler stopped = stopping.get();
  EXPECT_EQ(stopped.records_32, std::vector<std::uint8_t>(140, 9));
  EXPECT_TRUE(stopped.records_str.empty());
  EXPECT_TRUE(stopped.made_since_save);
  EXPECT_EQ(compiler_built_ids(), std::vector<std::uint32_t>{1});
  const auto unreceived = handle->collect_unreceived_pipelines();
  ASSERT_EQ(unreceived.size(), 1u);
  EXPECT_EQ(unreceived[0], fake_pipeline_driver().taken().back().made);
  EXPECT_EQ(handle->jobs_outstanding(), 0u);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
