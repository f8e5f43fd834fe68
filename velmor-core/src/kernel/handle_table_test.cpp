/*
 * Checks the handle table through a whole kernel, so that issuing and removing handles is seen
 * together with the reference counts and slots of the objects behind them. The tests follow a
 * handle from its issue by create_event or insert, through lookup, to its removal and the release
 * of its object. They then cover the counter near its wrap and the two pseudo-handles, which
 * resolve_handle answers without the table. Several cases count on the fixture's kernel starting
 * empty, since they expect 0x10000 as the first handle or an object count of 0.
 */
#include "velmor-core/src/kernel/handle_table.hpp"

#include <gtest/gtest.h>

#include "velmor-core/testing/kernel/kernel_test_fixture.hpp"

namespace velmor::core::kernel {
namespace {

using Handles = KernelFixture;

TEST_F(Handles, AreIssuedUpwardsAndNeverReused) {
  const auto [first_object, first] = k.create_event("a", ResetType::OneShot);
  EXPECT_EQ(first, 0x10000u);
  EXPECT_EQ(k.handles.get(first), first_object);
  EXPECT_TRUE(k.handles.remove(k, first));
  EXPECT_FALSE(k.handles.remove(k, first));
  EXPECT_EQ(k.handles.get(first), std::nullopt);
  // The removed 0x10000 is not given out again: the counter had already moved on to 0x10001.
  EXPECT_EQ(k.create_event("b", ResetType::OneShot).second, 0x10001u);
}

TEST_F(Handles, ObjectLivesWhileAnyHandleHoldsIt) {
  const auto [object, h1] = k.create_event("e", ResetType::Sticky);
  const std::uint32_t h2 = k.handles.insert(k, object, "Event");
  EXPECT_EQ(k.objects.get(object)->ref_count, 2u);
  k.handles.remove(k, h1);
  ASSERT_NE(k.objects.as<Event>(object), nullptr);
  EXPECT_EQ(k.objects.get(object)->ref_count, 1u);
  k.handles.remove(k, h2);
  EXPECT_EQ(k.objects.get(object), nullptr);
  // The freed slot is the next one handed out.
  EXPECT_EQ(k.insert_object(Semaphore{}), object);
}

TEST_F(Handles, NamesAreKeptPerHandle) {
  const auto [object, handle] = k.create_event("hid:pad", ResetType::OneShot);
  const std::uint32_t other = k.handles.insert(k, object, "MemoryBlock");
  EXPECT_EQ(k.handles.name_of(handle), "hid:pad");
  EXPECT_EQ(k.handles.name_of(other), "MemoryBlock");
  EXPECT_EQ(k.handles.name_of(CURRENT_THREAD_HANDLE), "?");
  EXPECT_EQ(k.handles.name_of(CURRENT_PROCESS_HANDLE), "?");
  EXPECT_EQ(k.handles.name_of(0x12345), "?");
  k.handles.remove(k, other);
  EXPECT_EQ(k.handles.name_of(other), "?");
}

TEST_F(Handles, CounterSkipsZeroAndThePseudoHandlesWhenItWraps) {
  const std::uint32_t object = k.insert_object(Event{});
  // From 0xFFFF7FFF the next two values are the pseudo-handles, hence 0xFFFF8002; from 0xFFFFFFFF
  // the counter wraps to 0, which is skipped, hence 1.
  const struct {
    std::uint32_t next;
    std::uint32_t first;
    std::uint32_t second;
  } cases[] = {
      {0xFFFF7FFF, 0xFFFF7FFF, 0xFFFF8002},
      {0xFFFF8000, 0xFFFF8002, 0xFFFF8003},
      {0xFFFFFFFF, 0xFFFFFFFF, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    // Replacing the table releases nothing, so the object keeps the references taken in earlier
    // rounds.
    k.handles = HandleTable(c.next);
    EXPECT_EQ(k.handles.insert(k, object, "Event"), c.first);
    EXPECT_EQ(k.handles.insert(k, object, "Event"), c.second);
  }
}

TEST_F(Handles, InsertingForAFreeSlotAddsNoReference) {
  // A service may pass an index that is gone; the handle exists but holds nothing.
  const std::uint32_t handle = k.handles.insert(k, 7, "Event");
  EXPECT_EQ(k.handles.get(handle), 7u);
  EXPECT_EQ(k.objects.size(), 0u);
  EXPECT_TRUE(k.handles.remove(k, handle));
}

TEST_F(Handles, ProcessPseudoHandleCreatesOneObject) {
  const auto first = k.resolve_handle(CURRENT_PROCESS_HANDLE);
  ASSERT_TRUE(first);
  EXPECT_EQ(k.resolve_handle(CURRENT_PROCESS_HANDLE), first);
  ASSERT_NE(k.objects.as<Process>(*first), nullptr);
  // Resolving twice leaves the count at 1, the kernel's own reference, as resolving a handle adds
  // none.
  EXPECT_EQ(k.objects.get(*first)->ref_count, 1u);
  EXPECT_EQ(k.process_object, first);
}

TEST_F(Handles, ThreadPseudoHandleNeedsACurrentThread) {
  EXPECT_EQ(k.resolve_handle(CURRENT_THREAD_HANDLE), std::nullopt);
  const std::uint32_t thread = spawn(30);
  EXPECT_EQ(k.resolve_handle(CURRENT_THREAD_HANDLE), std::nullopt);  // ready, not current
  k.tick(cpu, 0);
  const auto object = k.resolve_handle(CURRENT_THREAD_HANDLE);
  ASSERT_TRUE(object);
  EXPECT_EQ(k.resolve_handle(CURRENT_THREAD_HANDLE), object);
  ASSERT_NE(k.objects.as<ThreadObject>(*object), nullptr);
  EXPECT_EQ(k.objects.as<ThreadObject>(*object)->thread_index, thread);
  EXPECT_EQ(k.objects.get(*object)->ref_count, 1u);  // the thread-object map's reference
  EXPECT_EQ(k.thread_object(thread), *object);
}

TEST_F(Handles, UnknownHandlesResolveToNothing) {
  // No handle, the first value a fresh table would issue, and the first value past the
  // pseudo-handles.
  for (const std::uint32_t handle : {0u, 0x10000u, 0xFFFF8002u}) {
    EXPECT_EQ(k.resolve_handle(handle), std::nullopt) << handle;
  }
}

}  // namespace
}  // namespace velmor::core::kernel
