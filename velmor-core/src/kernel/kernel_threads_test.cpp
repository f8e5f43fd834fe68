/*
 * Checks how threads are created, ended, put to wait and switched, by driving a kernel from the
 * shared fixture and reading its records directly. Tests spawn threads, change their state through
 * calls such as exit_thread and sleep_current_until, and then inspect slots, TLS blocks, reference
 * counts and mutexes. Where a wake-up or a switch is expected, a call to tick with a chosen time
 * makes it happen, and the results are read after it. Steps within a test build on the state left
 * by the earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "velmor-core/testing/kernel/kernel_test_fixture.hpp"

namespace velmor::core::kernel {
namespace {

using Threads = KernelFixture;

TEST_F(Threads, NewThreadRecord) {
  const std::uint32_t arm = k.create_thread("main", 0x00100000, 0x10000000, 7, 48, 0);
  const std::uint32_t thumb = k.create_thread("thread1", 0x00200001, 0x0FFF0000, 0, 70, -2);
  EXPECT_EQ(arm, 0u);
  EXPECT_EQ(thumb, 1u);
  EXPECT_TRUE(k.reschedule);

  const GuestThread& a = t(arm);
  EXPECT_EQ(a.name, "main");
  EXPECT_EQ(a.r[0], 7u);
  EXPECT_EQ(a.r[13], 0x10000000u);
  EXPECT_EQ(a.r[14], 0xFFFFFFF0u);
  EXPECT_EQ(a.r[15], 0x00100000u);
  EXPECT_EQ(a.cpsr.t, 0);
  // The word 0x1F is System mode with the condition flags and the T bit clear.
  EXPECT_EQ(cpu::Cpu::psr_word(a.cpsr), 0x1Fu);
  EXPECT_EQ(a.fpexc, 0x40000000u);
  EXPECT_EQ(a.fpscr, 0u);
  EXPECT_EQ(a.tls_address, 0x1FF82000u);
  EXPECT_EQ(a.priority, 48u);
  EXPECT_EQ(a.thread_id, 0u);
  EXPECT_EQ(a.state, ThreadState::Ready);
  EXPECT_TRUE(a.slice_restart);
  EXPECT_EQ(a.wake_result, WakeResult::None);
  EXPECT_EQ(a.wait_kind, WaitKind::NoKind);

  const GuestThread& b = t(thumb);
  EXPECT_EQ(b.r[15], 0x00200000u);
  EXPECT_EQ(b.cpsr.t, 1);
  EXPECT_EQ(b.entry, 0x00200001u);
  // The requested priority 70 is above the maximum and is cut to 63.
  EXPECT_EQ(b.priority, 63u);
  EXPECT_EQ(b.processor, -2);
  EXPECT_EQ(b.thread_id, 1u);
  EXPECT_EQ(b.tls_address, 0x1FF82200u);
}

// Slots and TLS blocks are reused independently. Threads 0 to 2 get the blocks at 0x1FF82000,
// 0x1FF82200 and 0x1FF82400, and the first two are freed. Slot 1 then receives thread 0's old
// block, because slot 0 is still held while its block is already the smallest free one.
TEST_F(Threads, EndedSlotsAndFreedTlsBlocksAreReused) {
  spawn(30);  // 0
  spawn(30);  // 1
  spawn(30);  // 2
  // A handle still holds thread 0's object, so its slot stays.
  const std::uint32_t handle = k.handles.insert(k, k.thread_object(0), "Thread");
  k.exit_thread(0);
  k.exit_thread(1);
  EXPECT_EQ(k.free_tls, (std::set<std::uint32_t>{0x1FF82000, 0x1FF82200}));

  const struct {
    bool close_handle_first;
    std::uint32_t slot;
    std::uint32_t tls;
  } steps[] = {
      {false, 1, 0x1FF82000},  // the lowest ended slot without a handle, the smallest block
      {true, 0, 0x1FF82200},
      {false, 3, 0x1FF82600},  // nothing to reuse: appended, a fresh block
  };
  // The steps share one kernel, so each starts from the slots and blocks the previous one left.
  for (const auto& step : steps) {
    if (step.close_handle_first) k.handles.remove(k, handle);
    const std::uint32_t slot = spawn(30);
    EXPECT_EQ(slot, step.slot);
    EXPECT_EQ(t(slot).tls_address, step.tls);
    EXPECT_EQ(t(slot).state, ThreadState::Ready);
  }
  EXPECT_TRUE(k.free_tls.empty());
  // The first three threads took ids 0 to 2 and the loop's first step took 3, so the thread now in
  // slot 0 has id 4.
  EXPECT_EQ(t(0).thread_id, 4u);
}

TEST_F(Threads, ReusingASlotForgetsTheOldThreadEverywhere) {
  const std::uint32_t old = spawn(30);
  const std::uint32_t object = k.thread_object(old);
  const std::uint32_t arbiter = k.insert_object(AddressArbiter{"", {{old, 0x1000}, {5, 0x2000}}});
  k.objects.retain(arbiter);
  k.exit_thread(old);
  EXPECT_EQ(spawn(30), old);
  EXPECT_EQ(k.objects.get(object), nullptr);
  EXPECT_FALSE(k.thread_objects.contains(old));
  // Only the entry naming the reused slot goes; the one for index 5 stays, although no such thread
  // was spawned.
  EXPECT_EQ(k.objects.as<AddressArbiter>(arbiter)->waiters,
            (std::vector<ArbiterWaiter>{{5, 0x2000}}));
}

TEST_F(Threads, EndingTwiceFreesTheTlsBlockOnce) {
  const std::uint32_t a = spawn(30);
  k.exit_thread(a);
  const std::uint32_t b = spawn(30);  // reuses a's slot and block
  ASSERT_EQ(b, a);
  const std::uint32_t c = spawn(30);
  k.exit_thread(c);
  // The second call finds the thread already ended and returns before it touches the TLS set.
  k.exit_thread(c);
  EXPECT_EQ(k.free_tls, (std::set<std::uint32_t>{t(c).tls_address}));
  EXPECT_EQ(spawn(30), c);
  EXPECT_NE(t(c).tls_address, t(b).tls_address);
}

// The owner has locked the mutex twice, and its exit must still free it in one go. The later tick,
// not the exit, hands it over: the waiter with priority 20 gets it ahead of the one with 40,
// although that one was set waiting first.
TEST_F(Threads, EndingUnlocksTheThreadsMutexesForTheirWaiters) {
  const std::uint32_t owner = spawn(30);
  const std::uint32_t low = spawn(40);
  const std::uint32_t high = spawn(20);
  const std::uint32_t mutex = held(Mutex{"Mutex", 1, owner, 2});
  const std::uint32_t other = held(Mutex{"Mutex", 1, high, 1});
  wait(low, {mutex});
  wait(high, {mutex});
  make_current(owner);
  k.exit_thread(owner);
  EXPECT_FALSE(k.current);
  EXPECT_EQ(t(owner).state, ThreadState::Ended);
  const Mutex& m = *k.objects.as<Mutex>(mutex);
  EXPECT_EQ(m.locked, 0u);
  EXPECT_EQ(m.lock_count, 0u);
  EXPECT_EQ(k.objects.as<Mutex>(other)->locked, 1u);  // someone else's stays locked

  k.tick(cpu, 10);
  EXPECT_EQ(m.locked, 1u);
  EXPECT_EQ(m.owner, high);
  EXPECT_EQ(m.lock_count, 1u);
  EXPECT_EQ(t(high).wake_result, WakeResult::Signalled);
  EXPECT_EQ(t(low).state, ThreadState::WaitingObjects);
  EXPECT_EQ(k.current, high);
}

TEST_F(Threads, ThreadObjectIsReadyOnceTheThreadEnds) {
  const std::uint32_t worker = spawn(30);
  const std::uint32_t joiner = spawn(20);
  wait(joiner, {k.thread_object(worker)});
  // The worker is still alive at this tick, so its object is not ready and the joiner goes on
  // waiting.
  k.tick(cpu, 0);
  EXPECT_EQ(t(joiner).state, ThreadState::WaitingObjects);
  k.exit_thread(worker);
  k.tick(cpu, 1);
  EXPECT_EQ(t(joiner).wake_result, WakeResult::Signalled);
  EXPECT_EQ(k.current, joiner);
}

TEST_F(Threads, CurrentThreadOutOfRangeIsNone) {
  EXPECT_EQ(k.current_thread(), nullptr);
  spawn(30);
  // Index 5 is set although one thread exists, so the range check, not the empty optional, has to
  // answer here.
  k.current = 5;
  EXPECT_EQ(k.current_thread(), nullptr);
}

// Thread a starts in ARM state and b in Thumb, with a different value in each of a's registers, so
// a register that was lost, mixed up or leaked into the other thread shows up.
TEST_F(Threads, SwitchingMovesTheCpuStateAndClearsTheMonitor) {
  const std::uint32_t a = spawn(30, 0x00100000);
  const std::uint32_t b = spawn(30, 0x00200001);
  EXPECT_TRUE(k.tick(cpu, 0));
  ASSERT_EQ(k.current, a);
  EXPECT_EQ(cpu.r[15], 0x00100000u);
  EXPECT_EQ(cpu.tpidruro, 0x1FF82000u);

  // a runs for a while and blocks.
  for (std::uint32_t i = 0; i < 16; ++i) cpu.r[i] = 0x100 + i;
  for (std::uint32_t i = 0; i < 32; ++i) cpu.s[i] = 0x200 + i;
  cpu.cpsr.n = 1;
  cpu.cpsr.ge = 0xA;
  cpu.fpscr = 0x03000000;
  cpu.fpexc = 0;
  cpu.exclusive = 1;
  k.sleep_current_until(1000);
  // At tick 5 thread a sleeps until 1000, so b is the one left to run. It must see its own fresh
  // state and none of the values set above.
  EXPECT_TRUE(k.tick(cpu, 5));
  ASSERT_EQ(k.current, b);
  EXPECT_EQ(cpu.r[15], 0x00200000u);
  EXPECT_EQ(cpu.cpsr.t, 1);
  EXPECT_EQ(cpu.cpsr.n, 0);
  EXPECT_EQ(cpu.r[0], 0u);
  EXPECT_EQ(cpu.s[3], 0u);
  EXPECT_EQ(cpu.fpexc, 0x40000000u);
  EXPECT_EQ(cpu.tpidruro, 0x1FF82200u);
  EXPECT_EQ(cpu.exclusive, 0);
  EXPECT_EQ(t(a).r[7], 0x107u);
  EXPECT_EQ(t(a).s[31], 0x21Fu);
  EXPECT_EQ(t(a).cpsr.ge, 0xA);
  EXPECT_EQ(t(a).fpscr, 0x03000000u);
  EXPECT_TRUE(t(a).slice_restart);

  // b blocks too; a wakes at its deadline with everything it had.
  k.sleep_current_until(5000);
  // The time equals a's deadline exactly, which is enough to wake it, while b sleeps until 5000.
  EXPECT_TRUE(k.tick(cpu, 1000));
  ASSERT_EQ(k.current, a);
  EXPECT_EQ(cpu.r[7], 0x107u);
  EXPECT_EQ(cpu.s[31], 0x21Fu);
  EXPECT_EQ(cpu.cpsr.n, 1);
  EXPECT_EQ(cpu.cpsr.t, 0);
  // Thread a had cleared this register itself, so 0 shows that the saved value came back rather
  // than the starting one.
  EXPECT_EQ(cpu.fpexc, 0u);
  EXPECT_EQ(t(a).wake_result, WakeResult::None);  // a sleep delivers no result
  EXPECT_EQ(t(b).r[15], 0x00200000u);
}

// A wait or a sleep that replaces a list the thread still holds lets go of its references
// first: each object ends with its handle's reference and those of the list now held.
TEST_F(Threads, ANewWaitOrSleepReleasesTheListItReplaces) {
  const std::uint32_t a = spawn(30);
  const std::uint32_t first = held(Event{});
  const std::uint32_t second = held(Event{});
  const auto refs = [&](std::uint32_t object) { return k.objects.get(object)->ref_count; };
  ASSERT_EQ(refs(first), 1u);
  wait(a, {first, second});
  EXPECT_EQ(refs(first), 2u);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::uint32_t first_refs;
    std::uint32_t second_refs;
  };
  // Counts follow on from 2 and 2. Waiting on second alone drops first to 1; repeating that list
  // changes nothing, since it is retained and then released. Listing first twice adds two
  // references to its handle's one, giving 3, and the sleep brings both back to 1.
  const Step steps[] = {
      {"a wait on one of the two", [&] { wait(a, {second}); }, 1, 2},
      {"the same list again", [&] { wait(a, {second}); }, 1, 2},
      {"the other, twice", [&] { wait(a, {first, first}); }, 3, 1},
      {"a sleep", [&] { k.sleep_current_until(5000); }, 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(refs(first), step.first_refs);
    EXPECT_EQ(refs(second), step.second_refs);
  }
  EXPECT_TRUE(t(a).wait_list.empty());
}

}  // namespace
}  // namespace velmor::core::kernel
