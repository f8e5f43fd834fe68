/*
 * Drives object readiness, acquisition, events and timers through a kernel set up by
 * KernelFixture. The usual path is to spawn threads, put them to wait on objects, change an object
 * or signal it, and then call tick with a chosen time, after which the thread's wake result and
 * the object's state show what happened. Time is whatever value the test passes in, so deadlines
 * are tried one tick early and then exactly. The timer grid is tested through update_timers alone,
 * without threads, and the conversion from nanoseconds to ticks needs no kernel.
 */
#include <gtest/gtest.h>

#include <limits>

#include "velmor-core/src/kernel/ticks.hpp"
#include "velmor-core/testing/kernel/kernel_test_fixture.hpp"

namespace velmor::core::kernel {
namespace {

constexpr std::uint64_t MAX_TICK = std::numeric_limits<std::uint64_t>::max();

using Sync = KernelFixture;

TEST_F(Sync, TimersFireOncePerCallAndReArmOnTheirGrid) {
  // In the first case four grid points, 1000 to 1300, have passed, yet the timer fires once and
  // goes on at 1400. In the sixth one step of 100 exceeds the 10 left below the maximum. In the
  // last, two steps of 2 to the power of 63 no longer fit 64 bits.
  const struct {
    std::uint64_t deadline;
    std::uint64_t interval;
    std::uint64_t now;
    bool fires;
    std::optional<std::uint64_t> next;
  } cases[] = {
      {1000, 100, 1350, true, 1400},
      {1000, 100, 1000, true, 1100},
      {1000, 100, 999, false, 1000},
      {1000, 100, 1400, true, 1500},  // the next point strictly after now
      {1000, 0, 5000, true, std::nullopt},
      {MAX_TICK - 10, 100, MAX_TICK - 5, true, MAX_TICK},           // the sum saturates
      {0, 0x8000000000000000, 0xF000000000000000, true, MAX_TICK},  // the product does
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.deadline << " + " << c.interval << " at " << c.now);
    Kernel kernel{0, memory::MemoryRegion::Application, 0x14000000};
    const std::uint32_t index =
        kernel.insert_object(Timer{c.deadline, "Timer", c.interval, false, ResetType::Sticky});
    kernel.update_timers(c.now);
    const Timer& timer = *kernel.objects.as<Timer>(index);
    EXPECT_EQ(timer.signalled, c.fires);
    EXPECT_EQ(kernel.reschedule, c.fires);
    EXPECT_EQ(timer.deadline, c.next);
  }
}

TEST_F(Sync, TimerWakesItsWaiterAtTheTick) {
  const std::uint32_t waiter = spawn(30);
  const std::uint32_t timer = held(Timer{1000, "Timer", 100, false, ResetType::OneShot});
  wait(waiter, {timer});
  EXPECT_EQ(k.next_deadline(), 1000u);
  k.tick(cpu, 999);
  EXPECT_EQ(t(waiter).state, ThreadState::WaitingObjects);
  // Late by 350 ticks, the timer goes on at 1400 on its old grid and not at 1450, a full interval
  // after the call.
  k.tick(cpu, 1350);
  EXPECT_EQ(t(waiter).state, ThreadState::Running);
  EXPECT_EQ(t(waiter).wake_result, WakeResult::Signalled);
  EXPECT_FALSE(k.objects.as<Timer>(timer)->signalled);  // one-shot: taken by the waiter
  EXPECT_EQ(k.objects.as<Timer>(timer)->deadline, 1400u);
  EXPECT_EQ(k.next_deadline(), std::nullopt);  // nobody blocked
}

TEST_F(Sync, PulseTimerWithoutWaitersIsLost) {
  const std::uint32_t timer = held(Timer{100, "Timer", 0, false, ResetType::Pulse});
  // The timer does fire and enters the pulse list, but the same call finds no waiter, clears the
  // signal and removes the entry.
  k.update_timers(200);
  EXPECT_FALSE(k.objects.as<Timer>(timer)->signalled);
  EXPECT_TRUE(k.pulse_list.empty());

  const std::uint32_t waiter = spawn(30);
  const std::uint32_t waited = held(Timer{300, "Timer", 0, false, ResetType::Pulse});
  wait(waiter, {waited});
  // Here the waiter keeps both signal and entry alive past update_timers; the tick that follows
  // wakes the thread and then clears them. With interval 0 the timer is already disarmed and does
  // not fire again in that tick.
  k.update_timers(300);
  EXPECT_TRUE(k.objects.as<Timer>(waited)->signalled);
  EXPECT_EQ(k.pulse_list, (std::vector<std::uint32_t>{waited}));
  k.tick(cpu, 300);
  EXPECT_EQ(t(waiter).wake_result, WakeResult::Signalled);
  EXPECT_FALSE(k.objects.as<Timer>(waited)->signalled);
  EXPECT_TRUE(k.pulse_list.empty());
}

TEST_F(Sync, EventsWakeAsTheirResetTypeSays) {
  const struct {
    ResetType type;
    bool both_wake;
    bool signalled_after;
  } cases[] = {
      {ResetType::OneShot, false, false},
      {ResetType::Sticky, true, true},
      {ResetType::Pulse, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    k = Kernel{0, memory::MemoryRegion::Application, 0x14000000};
    const std::uint32_t low = spawn(40);
    const std::uint32_t high = spawn(20);
    const std::uint32_t e = event(c.type);
    wait(low, {e});
    wait(high, {e});
    k.current.reset();
    // Cleared so that the check below can only pass if signal_event set it.
    k.reschedule = false;
    EXPECT_TRUE(k.signal_event(e));
    EXPECT_TRUE(k.reschedule);
    k.tick(cpu, 0);
    EXPECT_EQ(t(high).wake_result, WakeResult::Signalled);
    // The thread with priority 20 is served before the one with 40, so it takes a one-shot event
    // and leaves the other waiting.
    EXPECT_EQ(t(low).wake_result, c.both_wake ? WakeResult::Signalled : WakeResult::None);
    EXPECT_EQ(k.objects.as<Event>(e)->signalled, c.signalled_after);
    // Each waiter's reference went with its wait list; the handle's stays.
    EXPECT_EQ(k.objects.get(e)->ref_count, c.both_wake ? 1u : 2u);
  }
}

TEST_F(Sync, PulseWithoutWaitersLeavesTheEventClear) {
  const std::uint32_t e = event(ResetType::Pulse);
  // A pulse without waiters returns before the signal and the reschedule flag are set, which is
  // why both stay false.
  EXPECT_FALSE(k.signal_event(e));
  EXPECT_FALSE(k.objects.as<Event>(e)->signalled);
  EXPECT_FALSE(k.reschedule);
  // Signalling what is not an event changes nothing.
  const std::uint32_t s = held(Semaphore{"Semaphore", 0, 1});
  EXPECT_FALSE(k.signal_event(s));
  EXPECT_FALSE(k.signal_event(99));
}

TEST_F(Sync, SemaphoreGoesToTheLowestPriorityValueFirst) {
  const std::uint32_t a = spawn(40);
  const std::uint32_t b = spawn(10);
  const std::uint32_t c = spawn(25);
  const std::uint32_t sem = held(Semaphore{"Semaphore", 0, 5});
  wait(a, {sem});
  wait(b, {sem});
  wait(c, {sem});
  k.current.reset();
  k.tick(cpu, 0);
  EXPECT_EQ(k.current, std::nullopt);  // nothing ready, nothing runs
  EXPECT_TRUE(k.idle);

  // Two units for three waiters: priorities 10 and 25 each take one, the count reaches 0 and
  // priority 40 goes on waiting, although it was the first to wait.
  k.objects.as<Semaphore>(sem)->count = 2;
  k.tick(cpu, 1);
  EXPECT_EQ(t(b).wake_result, WakeResult::Signalled);
  EXPECT_EQ(t(c).wake_result, WakeResult::Signalled);
  EXPECT_EQ(t(a).state, ThreadState::WaitingObjects);
  EXPECT_EQ(k.objects.as<Semaphore>(sem)->count, 0);
  EXPECT_FALSE(k.idle);
  EXPECT_EQ(k.current, b);
}

TEST_F(Sync, MutexIsRecursiveForItsOwnerAndBlocksOthers) {
  const std::uint32_t owner = spawn(30);
  const std::uint32_t other = spawn(20);
  const std::uint32_t mutex = held(Mutex{});
  wait(owner, {mutex});
  k.tick(cpu, 0);
  // The second wait on a mutex already held succeeds because object_ready_for lets the owner pass,
  // and acquiring it again raises lock_count to 2.
  wait(owner, {mutex});
  k.tick(cpu, 1);
  EXPECT_EQ(k.objects.as<Mutex>(mutex)->lock_count, 2u);
  // This thread has the better priority, 20 against 30, but priority does not take a mutex away
  // from its owner.
  wait(other, {mutex});
  k.tick(cpu, 2);
  EXPECT_EQ(t(other).state, ThreadState::WaitingObjects);
  EXPECT_EQ(k.objects.as<Mutex>(mutex)->owner, owner);
}

TEST_F(Sync, WaitAnyTakesTheFirstReadyObjectInListOrder) {
  const std::uint32_t waiter = spawn(30);
  const std::uint32_t e0 = event(ResetType::OneShot);
  const std::uint32_t e1 = event(ResetType::OneShot);
  const std::uint32_t e2 = event(ResetType::OneShot);
  k.objects.as<Event>(e1)->signalled = true;
  k.objects.as<Event>(e2)->signalled = true;
  wait(waiter, {e0, e1, e2});
  k.tick(cpu, 0);
  EXPECT_EQ(t(waiter).wake_result, WakeResult::Signalled);
  // wake_index is the position in the wait list, so 1 stands for e1. Only that event is used up;
  // e2 keeps its signal for a later wait.
  EXPECT_EQ(t(waiter).wake_index, 1u);
  EXPECT_FALSE(k.objects.as<Event>(e1)->signalled);
  EXPECT_TRUE(k.objects.as<Event>(e2)->signalled);
  EXPECT_TRUE(t(waiter).wait_list.empty());
}

TEST_F(Sync, WaitAllNeedsEveryObject) {
  const std::uint32_t waiter = spawn(30);
  const std::uint32_t e0 = event(ResetType::OneShot);
  const std::uint32_t e1 = event(ResetType::OneShot);
  k.objects.as<Event>(e0)->signalled = true;
  wait(waiter, {e0, e1}, true, 500, 100);
  // The timeout of 500 counts from the given time 100, which makes the deadline 600.
  EXPECT_EQ(k.next_deadline(), 600u);
  k.tick(cpu, 200);
  EXPECT_EQ(t(waiter).state, ThreadState::WaitingObjects);
  EXPECT_TRUE(k.objects.as<Event>(e0)->signalled);  // nothing taken while one is missing
  k.signal_event(e1);
  k.tick(cpu, 300);
  EXPECT_EQ(t(waiter).wake_result, WakeResult::Signalled);
  EXPECT_EQ(t(waiter).wake_index, 0u);
  EXPECT_FALSE(k.objects.as<Event>(e0)->signalled);
  EXPECT_FALSE(k.objects.as<Event>(e1)->signalled);
  EXPECT_FALSE(t(waiter).deadline);
}

TEST_F(Sync, WaitAllOnNothingEndsAtTheNextTick) {
  const std::uint32_t waiter = spawn(30);
  // With no object that could be missing, a wait for all is already fulfilled, and the thread must
  // not block for ever.
  wait(waiter, {}, true);
  k.tick(cpu, 0);
  EXPECT_EQ(t(waiter).wake_result, WakeResult::Signalled);
  EXPECT_EQ(t(waiter).wake_index, 0u);
  EXPECT_EQ(k.current, waiter);
}

TEST_F(Sync, WaitsTimeOutAtTheirDeadline) {
  const std::uint32_t waiter = spawn(30);
  const std::uint32_t e = event(ResetType::OneShot);
  for (const bool wait_all : {false, true}) {
    SCOPED_TRACE(wait_all);
    wait(waiter, {e}, wait_all, 100, 1000);
    k.tick(cpu, 1099);
    EXPECT_EQ(t(waiter).state, ThreadState::WaitingObjects);
    k.tick(cpu, 1100);
    EXPECT_EQ(t(waiter).wake_result, WakeResult::TimedOut);
    EXPECT_EQ(t(waiter).state, ThreadState::Running);
    // The event is back to the handle's reference alone, so a timeout also releases what the wait
    // list held.
    EXPECT_EQ(k.objects.get(e)->ref_count, 1u);
    // Reset by hand, or the second round could pass on the TimedOut left over from the first.
    t(waiter).wake_result = WakeResult::None;
  }
}

TEST_F(Sync, ArbiterWaitsTimeOut) {
  const std::uint32_t waiter = spawn(30);
  make_current(waiter);
  // The wait is written straight into the thread's fields with no arbiter object behind it, so
  // only the deadline can end it.
  t(waiter).state = ThreadState::WaitingArbiter;
  t(waiter).arbiter_address = 0x1000;
  t(waiter).deadline = 50;
  k.tick(cpu, 49);
  EXPECT_EQ(t(waiter).state, ThreadState::WaitingArbiter);
  k.tick(cpu, 50);
  EXPECT_EQ(t(waiter).wake_result, WakeResult::TimedOut);
  EXPECT_FALSE(t(waiter).arbiter_address);
}

TEST_F(Sync, DeadlinesSaturate) {
  const std::uint32_t waiter = spawn(30);
  wait(waiter, {event(ResetType::OneShot)}, false, 100, MAX_TICK - 10);
  // A wrapped sum would be 89, a deadline long past, and the wait would end at the next tick.
  EXPECT_EQ(t(waiter).deadline, MAX_TICK);
  EXPECT_EQ(saturating_add(MAX_TICK, 1), MAX_TICK);
  EXPECT_EQ(saturating_add(5, 6), 11u);
}

TEST_F(Sync, NextDeadlineCountsOnlyWhatBlockedThreadsWaitFor) {
  EXPECT_EQ(k.next_deadline(), std::nullopt);
  held(Timer{50, "Timer", 0, false, ResetType::OneShot});  // nobody waits on it
  const std::uint32_t waited = held(Timer{700, "Timer", 0, false, ResetType::OneShot});
  const std::uint32_t sleeper = spawn(30);
  const std::uint32_t waiter = spawn(30);
  EXPECT_EQ(k.next_deadline(), std::nullopt);
  wait(waiter, {waited});
  EXPECT_EQ(k.next_deadline(), 700u);
  // sleep_current_until acts on the current thread, so the sleeper has to be made current first.
  // Its 300 then comes before the 700 of the timer that the other thread waits for.
  make_current(sleeper);
  k.sleep_current_until(300);
  EXPECT_EQ(k.next_deadline(), 300u);
}

TEST(Ticks, NanosecondsToTicks) {
  // Results are rounded down: at 268,111,856 ticks a second, 1 ns is about 0.27 of a tick and
  // gives 0, while 4 ns is about 1.07 and gives 1. In the last case nanoseconds times rate is far
  // beyond 64 bits, so a plain 64-bit product would fail it.
  const struct {
    std::int64_t ns;
    std::uint64_t ticks;
  } cases[] = {
      {0, 0},
      {1, 0},
      {4, 1},
      {1'000'000'000, 268'111'856},
      {1'500'000'000, 402'167'784},
      {16'666'667, 4'468'531},
      {std::numeric_limits<std::int64_t>::max(), 2'472'895'395'379'634'344},
  };
  for (const auto& c : cases) EXPECT_EQ(ns_to_ticks(c.ns), c.ticks) << c.ns;
}

}  // namespace
}  // namespace velmor::core::kernel
