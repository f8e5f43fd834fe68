#include "velmor-base/src/processors.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace velmor::base {
namespace {

// The count follows the calling thread's mask: narrowed to one processor on a thread of its
// own (the test's other threads keep theirs).
TEST(UsableProcessors, FollowsTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
  EXPECT_LE(usable_processors(), std::thread::hardware_concurrency());

  unsigned narrowed = 0;
  std::thread([&] {
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    narrowed = usable_processors();
  }).join();
  EXPECT_EQ(narrowed, 1U);
  EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
}

}  // namespace
}  // namespace velmor::base
