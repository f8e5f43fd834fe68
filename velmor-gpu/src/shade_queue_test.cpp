// The shade queue: helper counts, helping threads, helper names and a stress run in which every
// job runs exactly once. The ShadeQueueCell cases need their variables set (CTest sets them),
// since the queue reads them once per process.
#include "velmor-gpu/src/shade_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmor::gpu::shade_queue {
namespace {

std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

std::size_t helpers_named() {
  const auto names = thread_names();
  return static_cast<std::size_t>(std::ranges::count_if(
      names, [](const std::string& n) { return n.starts_with("shade helper "); }));
}

// Waits for `done` without a time limit on the result; the test fails by its own timeout.
void wait_until(const std::atomic<int>& done, int value) {
  while (done.load() < value) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool variable_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string(v) == value;
}

TEST(ShadeQueue, HelperCounts) {
  struct Case {
    std::optional<std::string_view> value;
    std::size_t count;
  };
  const Case cases[] = {
      {std::nullopt, 1},
      {"", 1},
      {"abc", 1},
      {"-1", 1},
      {" 2", 1},
      {"2 ", 1},
      {"0", 1},
      {"4", 4},
      {"+2", 2},
      {"64", 64},
      {"65", 64},
      {"100000", 64},
      {"99999999999999999999999", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper_count(c.value), c.count) << (c.value ? *c.value : "(absent)");
  }
}

// In a process of its own: the GPU's waits help with shading ahead off too, and must not
// start helpers there.
TEST(ShadeQueueDeathTest, HelpingBeforeAnyPushStartsNothing) {
  if (std::getenv("VELMOR_GAME_HELPS") != nullptr || std::getenv("VELMOR_SHADE_HELPERS")) {
    GTEST_SKIP() << "needs the default switches";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool helped = help_one();
        std::exit(!helped && helpers_named() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ShadeQueue, FirstPushStartsTheHelpersAndAnEmptyQueueAnswersFalse) {
  if (std::getenv("VELMOR_GAME_HELPS") != nullptr || std::getenv("VELMOR_SHADE_HELPERS")) {
    GTEST_SKIP() << "needs the default switches";
  }
  std::atomic<int> ran{0};
  push([&] { ++ran; });
  while (help_one()) {
  }
  wait_until(ran, 1);
  EXPECT_FALSE(help_one());
  const auto names = thread_names();
  EXPECT_EQ(names.count("shade helper 0"), 1U);
  EXPECT_EQ(helpers_named(), 1U);
}

TEST(ShadeQueue, HelpingThreadRunsAJobWhileTheHelperIsBusy) {
  if (std::getenv("VELMOR_GAME_HELPS") != nullptr) GTEST_SKIP() << "needs helping on";
  // Occupy every helper until the second job has run.
  std::atomic<bool> release{false};
  std::atomic<int> busy{0};
  const std::size_t helpers =
      helper_count(std::getenv("VELMOR_SHADE_HELPERS")
                       ? std::optional<std::string_view>(std::getenv("VELMOR_SHADE_HELPERS"))
                       : std::nullopt);
  std::atomic<int> finished{0};
  for (std::size_t h = 0; h < helpers; ++h) {
    push([&] {
      ++busy;
      while (!release.load()) std::this_thread::yield();
      ++finished;
    });
  }
  wait_until(busy, static_cast<int>(helpers));
  std::atomic<int> ran{0};
  push([&] { ++ran; });
  EXPECT_TRUE(help_one());
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(help_one());
  release = true;
  wait_until(finished, static_cast<int>(helpers));  // the jobs use this frame
}

TEST(ShadeQueue, AFailingJobKeepsItsHelper) {
  std::atomic<int> ran{0};
  push([] { throw std::runtime_error("broken chunk"); });
  for (int n = 0; n < 4; ++n) push([&] { ++ran; });
  wait_until(ran, 4);  // the helper that caught the failure goes on
  EXPECT_GE(helpers_named(), 1U);
}

// Producers push from several threads while others help; every job runs exactly once.
TEST(ShadeQueue, StressEveryJobOnce) {
  constexpr int PRODUCERS = 4;
  constexpr int JOBS = 2000;
  auto counts = std::make_unique<std::atomic<int>[]>(PRODUCERS * JOBS);
  std::atomic<int> done{0};
  std::atomic<bool> producing{true};
  std::vector<std::thread> helpers;
  for (int h = 0; h < 2; ++h) {
    helpers.emplace_back([&] {
      while (producing.load() || done.load() < PRODUCERS * JOBS) {
        if (!help_one()) std::this_thread::yield();
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    producers.emplace_back([&, p] {
      for (int j = 0; j < JOBS; ++j) {
        // The job owns a box of its own, released after its one run.
        auto payload = std::make_unique<int>(p * JOBS + j);
        push([&counts, &done, payload = std::move(payload)] {
          counts[static_cast<std::size_t>(*payload)].fetch_add(1);
          done.fetch_add(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  producing = false;
  wait_until(done, PRODUCERS * JOBS);
  for (auto& t : helpers) t.join();
  for (int i = 0; i < PRODUCERS * JOBS; ++i)
    ASSERT_EQ(counts[static_cast<std::size_t>(i)].load(), 1) << i;
}

TEST(ShadeQueueCell, GameHelpsOff) {
  if (!variable_is("VELMOR_GAME_HELPS", "0")) GTEST_SKIP() << "set VELMOR_GAME_HELPS=0";
  EXPECT_FALSE(help_one());
  EXPECT_EQ(helpers_named(), 0U);  // helping off creates nothing
  std::atomic<bool> release{false};
  std::atomic<int> busy{0};
  std::atomic<int> finished{0};
  push([&] {
    ++busy;
    while (!release.load()) std::this_thread::yield();
    ++finished;
  });
  wait_until(busy, 1);
  std::atomic<int> ran{0};
  push([&] { ++ran; });
  EXPECT_FALSE(help_one());  // a job waits, yet helping is off
  EXPECT_EQ(ran.load(), 0);
  release = true;
  wait_until(ran, 1);  // the helper runs it
  wait_until(finished, 1);
}

TEST(ShadeQueueCell, FourHelpers) {
  if (!variable_is("VELMOR_SHADE_HELPERS", "4")) GTEST_SKIP() << "set VELMOR_SHADE_HELPERS=4";
  push([] {});
  const auto names = thread_names();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(names.count("shade helper " + std::to_string(i)), 1U) << i;
  EXPECT_EQ(helpers_named(), 4U);
}

TEST(ShadeQueueCell, HelperCountIsCapped) {
  if (!variable_is("VELMOR_SHADE_HELPERS", "100")) GTEST_SKIP() << "set VELMOR_SHADE_HELPERS=100";
  ::testing::internal::CaptureStderr();
  push([] {});
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("VELMOR_SHADE_HELPERS asks for 100 shade helpers; 64 are started"),
            std::string::npos)
      << logged;
  EXPECT_EQ(helpers_named(), 64U);
  EXPECT_EQ(thread_names().count("shade helper 63"), 1U);
}

TEST(ShadeQueueCell, StopJoinsTheHelpers) {
  if (!variable_is("VELMOR_SHADE_HELPERS", "+2")) GTEST_SKIP() << "set VELMOR_SHADE_HELPERS=+2";
  std::atomic<int> ran{0};
  for (int n = 0; n < 50; ++n) push([&] { ++ran; });
  EXPECT_EQ(helpers_named(), 2U);
  stop();
  EXPECT_EQ(ran.load(), 50);  // queued jobs are finished first
  EXPECT_EQ(helpers_named(), 0U);
  push([&] { ++ran; });  // after the stop, the helpers start again
  wait_until(ran, 51);
  EXPECT_EQ(helpers_named(), 2U);
  stop();
  EXPECT_EQ(helpers_named(), 0U);
}

}  // namespace
}  // namespace velmor::gpu::shade_queue
