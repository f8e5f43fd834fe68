// The library state over real scan threads: a newer scan wins over an older one still running,
// a scan that throws leaves the old lists, and `changed` waits for the menus.
#include "velmor/src/app/library_state.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmor::app {
namespace {

namespace fs = std::filesystem;
using seams::LibraryEntry;
using seams::LibraryScan;
using seams::SkippedFile;

// Drives LibraryState with small scanner lambdas on real worker threads. one_entry builds the
// result they return, one listed game and one skipped file, with the title id telling the scans
// apart. poll_until_idle then polls until the receiver is gone, after which the tests compare the
// lists and `changed`.
LibraryScan one_entry(const fs::path& folder, std::uint64_t title_id) {
  return {{LibraryEntry{folder / "game.3ds", title_id, false, ""}},
          {SkippedFile{(folder / "bad.3ds").string(), "not a dump"}}};
}

// Ends on both outcomes, a result taken over or a channel closed without one, because poll resets
// `scan` either way.
void poll_until_idle(LibraryState& state) {
  while (state.scan) {
    state.poll();
    sched_yield();
  }
}

TEST(LibraryStateThreads, OnlyTheNewestScanIsTakenOver) {
  // Shared with the scan threads, which may outlive the test's stack.
  auto release = std::make_shared<std::promise<void>>();
  auto first_done = std::make_shared<std::atomic<bool>>(false);
  std::shared_future<void> released = release->get_future().share();
  auto seen_data = std::make_shared<std::atomic<int>>(0);
  LibraryState state("/data", [released, first_done, seen_data](
                                  const fs::path& folder, const std::optional<fs::path>& data) {
    if (data == fs::path("/data")) ++*seen_data;
    if (folder == "/old") {
      // Holds the old scan back until the new one was taken over, so the order of finishing
      // doesn't depend on the scheduler.
      released.wait();
      first_done->store(true);
      return one_entry(folder, 1);
    }
    return one_entry(folder, 2);
  });
  state.start_scan("/old");
  state.start_scan("/new");
  poll_until_idle(state);
  EXPECT_EQ(state.entries, (std::vector<LibraryEntry>{{"/new/game.3ds", 2, false, ""}}));
  EXPECT_EQ(state.skipped, (std::vector<SkippedFile>{{"/new/bad.3ds", "not a dump"}}));
  EXPECT_TRUE(state.changed);

  // Lets the old scan finish only now. start_scan already dropped its receiver, so the poll below
  // must find nothing.
  release->set_value();
  while (!first_done->load()) sched_yield();
  state.poll();
  EXPECT_FALSE(state.scan.has_value());
  EXPECT_EQ(state.entries.front().title_id, 2U);
  // Counts both scans, also the one whose result was thrown away.
  EXPECT_EQ(seen_data->load(), 2);
}

TEST(LibraryStateThreads, AThrowingScanLeavesTheOldListsAndChangedAlone) {
  LibraryState state(std::nullopt, [](const fs::path& folder, const std::optional<fs::path>&) {
    // The throw skips the send, so poll finds the channel closed and only resets `scan`.
    if (folder == "/broken") throw std::runtime_error("the scan broke");
    return one_entry(folder, 7);
  });
  state.start_scan("/games");
  poll_until_idle(state);
  ASSERT_TRUE(state.changed);
  // Without a scan poll returns at once, so further polls must not clear the flag.
  for (int i = 0; i < 3; ++i) {
    state.poll();
    EXPECT_TRUE(state.changed) << "poll " << i;
  }
  state.changed = false;  // as the menus do when they take the lists

  state.start_scan("/broken");
  poll_until_idle(state);
  EXPECT_FALSE(state.changed);
  EXPECT_EQ(state.entries, (std::vector<LibraryEntry>{{"/games/game.3ds", 7, false, ""}}));
  EXPECT_EQ(state.skipped.size(), 1U);
}

TEST(LibraryState, StartsIdleAndPollsNothing) {
  LibraryState state("/data");
  state.poll();
  EXPECT_FALSE(state.scan.has_value());
  EXPECT_TRUE(state.entries.empty());
  EXPECT_FALSE(state.changed);
  EXPECT_EQ(state.data_dir, fs::path("/data"));
}

}  // namespace
}  // namespace velmor::app
