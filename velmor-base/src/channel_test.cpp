// The worker channel: order, Empty and Closed, a receiver that is gone, and workers that throw.
#include "velmor-base/src/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/thread_name.hpp"
#include "velmor-base/testing/thread_attributes_testing.hpp"

namespace velmor::base {
namespace {

// Atomic because the tap adds to it on the failing worker's thread while the test reads it on its
// own.
std::atomic<int> worker_failure_lines{0};

// Counts only the lines for one worker name, quotes included as the log text writes them, so
// failures of other workers do not disturb the count.
void count_worker_failures(log::Level level, std::string_view target, std::string_view message) {
  if (level == log::Level::Error && target == "velmor_base" &&
      message.find("'channel-test-throw'") != std::string_view::npos) {
    worker_failure_lines.fetch_add(1);
  }
}

TEST(Channel, QueuedMessagesComeBeforeClosedAndEmptyMeansASenderRemains) {
  auto [sender, receiver] = channel<std::string>();
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Empty);
  Sender<std::string> copy = sender;
  EXPECT_TRUE(sender.send("one"));
  EXPECT_TRUE(copy.send("two"));
  // Two senders were counted, so this leaves one and the channel stays open.
  sender.drop();
  EXPECT_EQ(receiver.try_receive().value(), "one");
  EXPECT_EQ(receiver.try_receive().value(), "two");
  // The copy still holds the channel open.
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Empty);
  // Assigning an empty sender gives up the one held. That was the last, so the state turns from
  // Empty to Closed.
  copy = Sender<std::string>{};
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Closed);
  // Returns at once, because the wait also ends when no sender is left.
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

// The shared pointer's use count shows when the channel holds a message and when it lets go.
TEST(Channel, SendingToAReceiverThatIsGoneFailsAndDropsTheMessage) {
  auto shared = std::make_shared<int>(7);
  auto [sender, receiver] = channel<std::shared_ptr<int>>();
  EXPECT_TRUE(sender.send(shared));
  EXPECT_EQ(shared.use_count(), 2);
  {
    // Moving the receiver into this scope ends it at the closing brace, which discards the queue
    // while the sender still exists.
    const Receiver<std::shared_ptr<int>> gone = std::move(receiver);
  }
  EXPECT_EQ(shared.use_count(), 1);  // the queued copy went with the receiver
  EXPECT_FALSE(sender.send(shared));
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(ChannelThreads, AWorkerSendsInOrderThenTheChannelCloses) {
  auto [sender, receiver] = channel<int>();
  // The sender is moved and not copied into the body. A copy left in the test would keep the
  // channel open, and the last receive below would wait for ever.
  spawn_worker("channel-test-send", "spawn test worker", [tx = std::move(sender)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.send(i);
    // The worker checks its name itself and sends the outcome as a number after the thousand
    // messages.
    tx.send(thread_name() == "channel-test-send" ? 1 : 0);
  });
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(receiver.receive(), i);
  EXPECT_EQ(receiver.receive(), 1) << "the worker runs under its own name";
  EXPECT_EQ(receiver.receive(), std::nullopt);
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Closed);
}

TEST(ChannelThreads, AWorkerThatSendsNothingLeavesClosedOnly) {
  auto [sender, receiver] = channel<int>();
  // A second channel holds the worker in place until the test has seen Empty; otherwise the worker
  // could end first and the check would find Closed.
  auto [go_sender, go] = channel<bool>();
  spawn_worker("channel-test-idle", "spawn test worker",
               [tx = std::move(sender), wait = std::move(go)]() mutable {
                 static_cast<void>(wait.receive());
               });
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Empty);
  go_sender.send(true);
  // Waits until the worker's body, and the sender in it, has been destroyed.
  EXPECT_EQ(receiver.receive(), std::nullopt);
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Closed);
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Closed);
}

TEST(ChannelThreads, AThrowingWorkerIsLoggedOnceAndItsChannelCloses) {
  // A static initialiser runs once per process, so running the test again there does not add the
  // tap twice and double the count.
  static const bool tapped = [] {
    log::add_tap(&count_worker_failures);
    return true;
  }();
  ASSERT_TRUE(tapped);
  const int before = worker_failure_lines.load();
  // Both rounds use the same worker name, so the second failure adds no line and the count stays
  // at one above its start.
  for (int round = 0; round < 2; ++round) {
    auto [sender, receiver] = channel<int>();
    spawn_worker("channel-test-throw", "spawn test worker", [tx = std::move(sender)]() mutable {
      tx.send(1);
      throw std::runtime_error("broken on purpose");
    });
    EXPECT_EQ(receiver.receive(), 1);
    // The worker logs in its handler and only then destroys the body, so once this returns nothing
    // the count below is settled.
    EXPECT_EQ(receiver.receive(), std::nullopt);
    // The line is written before the body's sender goes.
    EXPECT_EQ(worker_failure_lines.load(), before + 1) << "round " << round;
  }
}

TEST(ChannelThreads, ASizedWorkerRunsUnderItsNameWithItsStack) {
  auto [sender, receiver] = channel<velmor::testing::ThreadAttributes>();
  constexpr std::size_t STACK = 8U << 20;
  // The attributes are read inside the body because they belong to the thread that asks.
  const auto started = try_spawn_worker("sized-worker", STACK, [tx = std::move(sender)]() mutable {
    tx.send(velmor::testing::current_thread_attributes());
  });
  ASSERT_TRUE(started) << started.error();
  const auto seen = receiver.receive();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->name, "sized-worker");
  EXPECT_EQ(seen->stack, STACK);
  EXPECT_EQ(receiver.receive(), std::nullopt) << "the body and its sender are gone";
}

TEST(ChannelThreads, ASizedWorkerThatCannotStartSaysWhyAndDropsItsBody) {
  auto [sender, receiver] = channel<int>();
  // No system gives a thread a stack of nearly the whole address space.
  const auto started = try_spawn_worker("huge-worker", std::numeric_limits<std::size_t>::max() / 2,
                                        [tx = std::move(sender)]() mutable { tx.send(1); });
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
  // No thread was started, so the body was destroyed before the call returned, and Closed shows
  // without any waiting.
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Closed);
}

}  // namespace
}  // namespace velmor::base
