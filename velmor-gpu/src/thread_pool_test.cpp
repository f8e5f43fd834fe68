// The worker pools: thread counts by processor count, names, stacks, failing jobs and the stop.
#include "velmor-gpu/src/thread_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "velmor-gpu/src/pools.hpp"

namespace velmor::gpu {
namespace {

// Checks the pool sizes and names, then real pools with one or two workers. Promises and futures
// order the steps between the test and the workers, so no test relies on sleeping. Jobs capture
// locals by reference, so each test waits for its jobs or stops the pool before those locals go.
TEST(Pools, ThreadCountsFollowTheProcessors) {
  struct Case {
    std::size_t processors, texture_pack, shader, default_pool;
  };
  // The default pool leaves one processor free but keeps one thread; texture packs take half the
  // processors, from 1 to 4. Shaders match that except for a count of 0, which gives 2.
  const Case cases[] = {{0, 1, 2, 1}, {1, 1, 1, 1}, {2, 1, 1, 1},
                        {6, 3, 3, 5}, {8, 4, 4, 7}, {16, 4, 4, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processors);
    EXPECT_EQ(texture_pack_thread_count(c.processors), c.texture_pack);
    EXPECT_EQ(shader_thread_count(nullptr, c.processors), c.shader);
    EXPECT_EQ(default_thread_count(c.processors), c.default_pool);
  }
  EXPECT_EQ(default_thread_name(2), "raster 2");
  EXPECT_EQ(texture_pack_thread_name(0), "texture pack 0");
  EXPECT_EQ(shader_worker_thread_name(3), "shader worker 3");
}

std::string current_thread_name() {
  // Room for 15 characters and the terminating null.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

std::size_t current_stack_size() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(ThreadPool, WorkersCarryTheirNamesAndStacks) {
  ThreadPool pool({.threads = 2,
                   .name = shader_worker_thread_name,
                   .stack_size = SHADER_WORKER_STACK,
                   .failure = "shader pool"});
  EXPECT_EQ(pool.thread_count(), 2u);
  std::promise<std::pair<std::string, std::size_t>> seen;
  pool.spawn([&] { seen.set_value({current_thread_name(), current_stack_size()}); });
  const auto [name, stack] = seen.get_future().get();
  // Either worker may take the job. These names are exactly 15 characters long, so they arrive
  // uncut.
  EXPECT_TRUE(name == "shader worker 0" || name == "shader worker 1") << name;
  EXPECT_GE(stack, SHADER_WORKER_STACK);
}

TEST(ThreadPool, AFailingJobLeavesTheWorkerRunning) {
  // With a single worker, the second job can only run on the thread that saw the throw.
  ThreadPool pool({.threads = 1, .name = texture_pack_thread_name});
  pool.spawn([] { throw std::runtime_error("broken picture"); });
  std::promise<void> done;
  pool.spawn([&] { done.set_value(); });
  done.get_future().get();
}

TEST(ThreadPool, StopFinishesTheRunningJobAndDropsTheRest) {
  ThreadPool pool({.threads = 1, .name = texture_pack_thread_name});
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<int> ran{0};
  pool.spawn([&] {
    started.set_value();
    release.get_future().wait();
    ran.fetch_add(1);
  });
  // Makes sure the first job is running, not queued, or the stop could drop it.
  started.get_future().wait();
  pool.spawn([&] { ran.fetch_add(10); });  // still queued when the stop comes
  std::thread stopper([&] { pool.stop(); });
  // Once spawning is refused the stop has dropped the queue and waits for the running job.
  while (pool.spawn([] {})) std::this_thread::yield();
  // Releasing earlier could let the worker reach the queued job and add 10.
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(pool.thread_count(), 0u);
  EXPECT_FALSE(pool.spawn([&] { ran.fetch_add(100); }));
  // A repeated stop must return without harm.
  pool.stop();
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace velmor::gpu
