/*
 * Checks the handle, mutex, semaphore, event, timer, wait and address-arbitration calls by issuing
 * them by number, then comparing the result registers and the kernel objects behind the handles.
 * Creating calls go through make, which hands back the new handle, and object reaches the typed
 * object from it. Time stands where a test puts cpu.ticks, so deadlines can be compared exactly. A
 * call that blocks shows in the current thread's state and not in r0, so a test that needs another
 * running thread afterwards switches to a new one.
 */
#include <gtest/gtest.h>

#include "velmor-core/testing/kernel/svc/svc_test_fixture.hpp"

namespace velmor::core::kernel::svc {
namespace {

constexpr std::uint32_t CLOSE_HANDLE = 0x23;
constexpr std::uint32_t CREATE_EVENT = 0x17;
constexpr std::uint32_t WAIT1 = 0x24;
constexpr std::uint32_t WAITN = 0x25;
// Used for both halves of a timeout, which together make -1; a negative timeout waits without a
// deadline.
constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

using SyncCalls = SvcFixture;

TEST_F(SyncCalls, CreateEventMapsResetTypes) {
  // 5 is outside the known values and must fall back to OneShot.
  const struct {
    std::uint32_t value;
    ResetType type;
  } cases[] = {{0, ResetType::OneShot},
               {1, ResetType::Sticky},
               {2, ResetType::Pulse},
               {5, ResetType::OneShot}};
  for (const auto& c : cases) {
    const std::uint32_t h = make(CREATE_EVENT, {0, c.value});
    ASSERT_NE(object<Event>(h), nullptr);
    EXPECT_EQ(object<Event>(h)->reset_type, c.type) << c.value;
    EXPECT_EQ(object<Event>(h)->name, "Event");
    EXPECT_EQ(k.handles.name_of(h), "Event");
  }
}

TEST_F(SyncCalls, CloseHandleAlwaysAnswersSuccess) {
  const std::uint32_t h = make(CREATE_EVENT, {0, 0});
  // The second h is closed already, 0x12345 was not handed out here, and the last is the pseudo
  // handle of the running thread.
  for (const std::uint32_t handle : {h, h, 0x12345u, CURRENT_THREAD_HANDLE}) {
    cpu.r[0] = 0xFF;
    call(CLOSE_HANDLE, {handle});
    EXPECT_EQ(r(0), 0u);
  }
  EXPECT_EQ(k.handles.get(h), std::nullopt);
}

TEST_F(SyncCalls, Semaphores) {
  const struct {
    std::int32_t count;
    std::int32_t maximum;
    std::int32_t release;
    std::int32_t after;
  } cases[] = {
      {1, 2, 3, 2},
      {0, 10, 4, 4},
      {5, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},  // the sum would wrap in 32 bits
  };
  for (const auto& c : cases) {
    const std::uint32_t h =
        make(0x15, {0, static_cast<std::uint32_t>(c.count), static_cast<std::uint32_t>(c.maximum)});
    // Cleared so that the check below sees the release set it, and not something earlier.
    k.reschedule = false;
    call(0x16, {0, h, static_cast<std::uint32_t>(c.release)});
    EXPECT_EQ(r(0), 0u);
    // r1 holds the count from before the release, even where the new count was clamped.
    EXPECT_EQ(r(1), static_cast<std::uint32_t>(c.count));
    EXPECT_EQ(object<Semaphore>(h)->count, c.after) << c.count << " + " << c.release;
    EXPECT_TRUE(k.reschedule);
  }
  // A valid handle of the wrong kind is refused just like an unknown one.
  call(0x16, {0, make(CREATE_EVENT, {0, 0}), 1});
  EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw);
}

TEST_F(SyncCalls, MutexLockCountIgnoresTheOwner) {
  const std::uint32_t h = make(0x13, {0, 1});
  Mutex& m = *object<Mutex>(h);
  EXPECT_EQ(m.locked, 1u);
  EXPECT_EQ(m.owner, main_thread);
  EXPECT_EQ(m.lock_count, 1u);
  // Set by hand to stand for a mutex taken twice, so the first release must not unlock it.
  m.lock_count = 2;
  // From here the releases come from a thread that does not own the mutex, and they must still
  // count.
  switch_to_new_thread(30);
  call(0x14, {h});
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(m.lock_count, 1u);
  EXPECT_EQ(m.locked, 1u);
  call(0x14, {h});
  EXPECT_EQ(m.lock_count, 0u);
  EXPECT_EQ(m.locked, 0u);
  call(0x14, {h});  // not below 0
  EXPECT_EQ(m.lock_count, 0u);

  const std::uint32_t unlocked = make(0x13, {0, 0});
  EXPECT_EQ(object<Mutex>(unlocked)->locked, 0u);
  EXPECT_EQ(object<Mutex>(unlocked)->lock_count, 0u);
}

TEST_F(SyncCalls, TimersArmCancelAndClear) {
  cpu.ticks = 1000;
  const std::uint32_t h = make(0x1A, {0, 1});
  ASSERT_NE(object<Timer>(h), nullptr);
  // Creating the timer must also enter it on the kernel's timer list, at the end.
  EXPECT_EQ(k.timers.back(), *k.handles.get(h));
  Timer& timer = *object<Timer>(h);
  EXPECT_FALSE(timer.deadline);

  k.reschedule = false;
  // Initial -1 ns counts as now; interval 1 s.
  call(0x1B, {h, 1'000'000'000, 0xFFFFFFFF, 0xFFFFFFFF, 0});
  EXPECT_EQ(r(0), 0u);
  // The negative delay was raised to 0, so the deadline is the current tick itself.
  EXPECT_EQ(timer.deadline, 1000u);
  EXPECT_EQ(timer.interval, 268'111'856u);
  EXPECT_TRUE(k.reschedule);

  cpu.ticks = 2000;
  call(0x1C, {h});  // fires it first, then disarms; the signal stays
  EXPECT_TRUE(timer.signalled);
  EXPECT_FALSE(timer.deadline);
  call(0x1D, {h});
  EXPECT_FALSE(timer.signalled);
  // Clearing an unknown timer handle succeeds, while setting one is an error.
  call(0x1D, {0x999});
  EXPECT_EQ(r(0), 0u);
  call(0x1B, {0x999});
  EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw);
}

TEST_F(SyncCalls, GetSystemTickCosts150Ticks) {
  // A value above 32 bits shows the split: low word 5 in r0, high word 1 in r1.
  cpu.ticks = 0x1'0000'0005;
  call(0x28);
  EXPECT_EQ(r(0), 5u);
  EXPECT_EQ(r(1), 1u);
  call(0x28);
  // The first call answered 5 and added its cost afterwards, so the second one reads 5 + 150.
  EXPECT_EQ(r(0), 155u);
}

TEST_F(SyncCalls, WaitOneOnAReadyObjectTakesIt) {
  const std::uint32_t h = make(CREATE_EVENT, {0, 0});
  object<Event>(h)->signalled = true;
  call(WAIT1, {h, 0, INFINITE, INFINITE});
  EXPECT_EQ(r(0), 0u);
  // Type 0 is OneShot, so the wait uses up the signal it took.
  EXPECT_FALSE(object<Event>(h)->signalled);
  EXPECT_EQ(current().state, ThreadState::Running);
}

TEST_F(SyncCalls, WaitOneWithTimeoutZeroAnswersAtOnce) {
  const std::uint32_t h = make(CREATE_EVENT, {0, 0});
  call(WAIT1, {h, 0, 0, 0});
  EXPECT_EQ(r(0), RESULT_TIMEOUT.raw);
  EXPECT_EQ(current().state, ThreadState::Running);
  // A poll that fails leaves the thread running, so it must not ask for a switch either.
  EXPECT_FALSE(k.reschedule);
}

TEST_F(SyncCalls, WaitOneBlocksUntilSignalledOrTimedOut) {
  const std::uint32_t h = make(CREATE_EVENT, {0, 0});
  cpu.ticks = 100;
  call(WAIT1, {h, 0, 1'000'000'000, 0});  // one second
  EXPECT_EQ(current().state, ThreadState::WaitingObjects);
  EXPECT_EQ(current().wait_kind, WaitKind::WaitOne);
  // The deadline is an absolute tick, the time of the call plus one second: 268,111,956.
  EXPECT_EQ(current().deadline, 100u + 268'111'856u);
  EXPECT_TRUE(k.reschedule);

  // The handle is checked before the thread's state matters, so this is refused although the
  // thread is already waiting.
  call(WAIT1, {0x4444, 0, 0, 0});
  EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw);
}

TEST_F(SyncCalls, WaitManyWaitAllOnNothingAnswersAtOnce) {
  // Count 0, wait-all set, timeout 0. With no object that is not ready, the answer is success and
  // not a timeout.
  call(WAITN, {0, DATA, 0, 1, 0});
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(r(1), 0u);
  EXPECT_EQ(current().state, ThreadState::Running);
}

TEST_F(SyncCalls, WaitManyReadsItsHandlesFromGuestMemory) {
  const std::uint32_t a = make(CREATE_EVENT, {0, 0});
  // Type 1 is Sticky, so b stays signalled through the waits that follow.
  const std::uint32_t b = make(CREATE_EVENT, {0, 1});
  object<Event>(b)->signalled = true;
  mem.write_u32(DATA, a);
  mem.write_u32(DATA + 4, b);

  call(WAITN, {0, DATA, 2, 0, 0});  // any
  EXPECT_EQ(r(0), 0u);
  // a at index 0 is not signalled, so the answer is the index of b.
  EXPECT_EQ(r(1), 1u);
  EXPECT_TRUE(object<Event>(b)->signalled);  // sticky

  // b is ready but a is not, so a wait for both fails at once.
  call(WAITN, {0, DATA, 2, 1, 0});  // all, timeout 0
  EXPECT_EQ(r(0), RESULT_TIMEOUT.raw);

  call(WAITN, {INFINITE, DATA, 2, 1, INFINITE});  // all, no timeout: blocks
  EXPECT_EQ(current().state, ThreadState::WaitingObjects);
  EXPECT_EQ(current().wait_kind, WaitKind::WaitMany);
  EXPECT_TRUE(current().wait_all);
  EXPECT_FALSE(current().deadline);
  EXPECT_EQ(current().wait_list.size(), 2u);
}

TEST_F(SyncCalls, WaitManyRefusesBadHandlesAndCounts) {
  const std::uint32_t a = make(CREATE_EVENT, {0, 0});
  mem.write_u32(DATA, a);
  // The first handle is good and the second is not, which must fail the whole call.
  mem.write_u32(DATA + 4, 0x7777);
  call(WAITN, {0, DATA, 2, 0, 0});
  EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw);
  // 257 is one above the limit; the other two would be negative, and so pass, in a signed compare.
  for (const std::uint32_t count : {257u, 0x80000000u, 0xFFFFFFFFu}) {
    call(WAITN, {0, DATA, count, 0, 0});
    EXPECT_EQ(r(0), RESULT_INVALID_SIZE.raw) << count;
  }
  EXPECT_EQ(current().state, ThreadState::Running);
}

TEST_F(SyncCalls, DuplicateHandleKeepsTheName) {
  const std::uint32_t h = make(CREATE_EVENT, {0, 0});
  const std::uint32_t copy = make(0x27, {0, h});
  EXPECT_NE(copy, h);
  // Two different handles, one object behind them.
  EXPECT_EQ(k.handles.get(copy), k.handles.get(h));
  EXPECT_EQ(k.handles.name_of(copy), "Event");
  const std::uint32_t thread = make(0x27, {0, CURRENT_THREAD_HANDLE});
  // The pseudo handle resolves to the running thread but has no name of its own to pass on.
  EXPECT_EQ(k.handles.name_of(thread), "?");
  call(0x27, {0, 0x5555});
  EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw);
}

TEST_F(SyncCalls, SignalAndClearEvent) {
  const std::uint32_t h = make(CREATE_EVENT, {0, 1});
  call(0x18, {h});
  EXPECT_EQ(r(0), 0u);
  EXPECT_TRUE(object<Event>(h)->signalled);
  call(0x19, {h});
  EXPECT_FALSE(object<Event>(h)->signalled);
  // Another kind is accepted and left alone; an unknown handle is not.
  const std::uint32_t sem = make(0x15, {0, 0, 1});
  call(0x18, {sem});
  EXPECT_EQ(r(0), 0u);
  call(0x19, {0x3333});
  EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw);
}

// Gives each test a new arbiter and one guest word to arbitrate on.
class Arbiter : public SvcFixture {
 protected:
  static constexpr std::uint32_t WORD = DATA + 0x40;
  std::uint32_t arbiter = 0;

  void SetUp() override {
    SvcFixture::SetUp();
    arbiter = make(0x21);
  }
  // The current thread runs ArbitrateAddress with the type, value and timeout.
  void arbitrate(std::uint32_t type, std::int32_t value, std::int64_t timeout = -1) {
    // Made unsigned before it is split into r4 (low) and r5 (high). The default of -1 fills both
    // with 0xFFFFFFFF and so waits without a deadline.
    const auto t = static_cast<std::uint64_t>(timeout);
    call(0x22, {arbiter, WORD, type, static_cast<std::uint32_t>(value),
                static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)});
  }
};

TEST_F(Arbiter, DecrementAndWaitOnlyWhenBelow) {
  // 5 is not below 5, so the word is left alone and the thread runs on.
  mem.write_u32(WORD, 5);
  arbitrate(2, 5);
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(mem.read_u32(WORD), 5u);
  EXPECT_EQ(current().state, ThreadState::Running);

  // 3 is below 5, so the word drops to 2 and the thread waits.
  mem.write_u32(WORD, 3);
  arbitrate(2, 5);
  EXPECT_EQ(r(0), 0u);
  EXPECT_EQ(mem.read_u32(WORD), 2u);
  EXPECT_EQ(current().state, ThreadState::WaitingArbiter);
  EXPECT_EQ(current().arbiter_address, WORD);
  EXPECT_EQ(current().wait_kind, WaitKind::Arbitrate);
  EXPECT_FALSE(current().deadline);
  EXPECT_EQ(object<AddressArbiter>(arbiter)->waiters,
            (std::vector<ArbiterWaiter>{{main_thread, WORD}}));
}

TEST_F(Arbiter, TimedWaitsGetADeadline) {
  mem.write_u32(WORD, 0);
  cpu.ticks = 50;
  // Type 3 waits with a timeout and does not decrement: 0 is below 1, so the thread blocks, but
  // the word stays 0.
  arbitrate(3, 1, 1'000'000'000);
  EXPECT_EQ(current().deadline, 50u + 268'111'856u);
  EXPECT_EQ(mem.read_u32(WORD), 0u);
}

TEST_F(Arbiter, SignalWakesByPriorityThenArrival) {
  mem.write_u32(WORD, 0);
  // Waiters in arrival order with their priorities.
  const std::uint32_t priorities[] = {40, 20, 30, 20};
  std::vector<std::uint32_t> waiters;
  for (const std::uint32_t priority : priorities) {
    // Each wait blocks the thread that makes it, so every waiter needs a thread of its own.
    waiters.push_back(switch_to_new_thread(priority));
    arbitrate(1, 1);
    ASSERT_EQ(current().state, ThreadState::WaitingArbiter);
  }
  // The value is how many to wake, a lower priority number first and the earlier arrival on a tie.
  // 1 wakes waiter 1, the first with priority 20; 2 wakes waiter 3 (20) and then waiter 2 (30); -1
  // wakes whoever is left, waiter 0. A value of 0 wakes nobody.
  const struct {
    std::int32_t value;
    std::vector<std::size_t> woken;  // indices into waiters
  } steps[] = {
      {0, {}},
      {1, {1}},
      {2, {3, 2}},
      {-1, {0}},
  };
  // Kept across the steps, because a thread woken in one step is still Ready in the next.
  std::set<std::uint32_t> awake;
  for (const auto& step : steps) {
    // The signal has to come from a running thread, and the last waiter made is blocked.
    switch_to_new_thread(10);
    k.reschedule = false;
    arbitrate(0, step.value);
    EXPECT_EQ(r(0), 0u);
    // Expected for value 0 as well, where no thread was woken.
    EXPECT_TRUE(k.reschedule);
    for (const std::size_t i : step.woken) awake.insert(waiters[i]);
    for (const std::uint32_t w : waiters) {
      SCOPED_TRACE(::testing::Message() << "value " << step.value << " thread " << w);
      const GuestThread& t = k.threads[w];
      if (awake.contains(w)) {
        EXPECT_EQ(t.state, ThreadState::Ready);
        EXPECT_EQ(t.wake_result, WakeResult::Signalled);
        EXPECT_FALSE(t.arbiter_address);
      } else {
        EXPECT_EQ(t.state, ThreadState::WaitingArbiter);
      }
    }
  }
  EXPECT_TRUE(object<AddressArbiter>(arbiter)->waiters.empty());
}

TEST_F(Arbiter, BadTypeAndHandle) {
  // 5 is not a known arbitration type, and that is refused even with a valid arbiter.
  arbitrate(5, 0);
  EXPECT_EQ(r(0), RESULT_OUT_OF_RANGE.raw);
  call(0x22, {0x6666, WORD, 0, 1});
  EXPECT_EQ(r(0), RESULT_INVALID_HANDLE.raw);
  // A wait on something that is not an arbiter still blocks, until its timeout.
  mem.write_u32(WORD, 0);
  const std::uint32_t event = make(CREATE_EVENT, {0, 0});
  // Type 3 with a timeout of 1000 ns: 0 is below 1, so the thread blocks, and it gets a deadline
  // to end the wait.
  call(0x22, {event, WORD, 3, 1, 1000, 0});
  EXPECT_EQ(current().state, ThreadState::WaitingArbiter);
  EXPECT_TRUE(current().deadline);
}

}  // namespace
}  // namespace velmor::core::kernel::svc
