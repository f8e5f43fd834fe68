// The compile pool: every index of every iteration once, on threads named "aot-{}", with the
// caller's own work beside them; without threads the caller does it all.
#include "velmor-aot/src/x64/compile_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velmor-base/src/thread_name.hpp"

namespace velmor::aot::x64 {
namespace {

TEST(CompilePool, RunsEveryIndexOnceInEachIteration) {
  for (const std::size_t threads : {0u, 1u, 3u}) {
    SCOPED_TRACE(threads);
    CompilePool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    const std::thread::id caller = std::this_thread::get_id();
    for (const std::size_t count : {37u, 0u, 1u, 200u}) {
      SCOPED_TRACE(count);
      std::vector<std::atomic<int>> runs(count);
      std::mutex mutex;
      std::set<std::string> names;
      pool.run(count, [&](std::size_t i) {
        runs[i].fetch_add(1);
        const std::lock_guard lock(mutex);
        names.insert(std::this_thread::get_id() == caller ? "caller" : base::thread_name());
      });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
      for (const std::string& name : names) {
        if (threads == 0) {
          EXPECT_EQ(name, "caller");
        } else {
          EXPECT_TRUE(name.starts_with("aot-")) << name;
        }
      }
    }
  }
}

TEST(CompilePool, TheCallerWorksBesideTheIteration) {
  for (const std::size_t threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    CompilePool pool(threads);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> bodies{0};
    int meanwhile = 0;
    pool.run(
        50, [&](std::size_t) { bodies.fetch_add(1); },
        [&] {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          ++meanwhile;
        });
    EXPECT_EQ(bodies.load(), 50);
    EXPECT_EQ(meanwhile, 1);
    // An empty iteration still runs the caller's part.
    pool.run(0, [&](std::size_t) { bodies.fetch_add(1); }, [&] { ++meanwhile; });
    EXPECT_EQ(bodies.load(), 50);
    EXPECT_EQ(meanwhile, 2);
  }
}

// Once closed, the threads serve one more iteration and the caller does the rest.
TEST(CompilePool, AClosedPoolEndsAfterItsNextIteration) {
  CompilePool pool(2);
  const std::thread::id caller = std::this_thread::get_id();
  pool.close_after_next_run();
  for (const bool on_threads : {true, false, false}) {
    std::atomic<int> elsewhere{0};
    std::atomic<int> bodies{0};
    pool.run(20, [&](std::size_t) {
      bodies.fetch_add(1);
      if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
    });
    EXPECT_EQ(bodies.load(), 20);
    EXPECT_EQ(elsewhere.load(), on_threads ? 20 : 0);
  }
}

}  // namespace
}  // namespace velmor::aot::x64
