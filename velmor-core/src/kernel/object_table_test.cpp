/*
 * Checks slot reuse, reference counts and kind names on a bare ObjectTable, then moves up to
 * Kernel for the timer list, the starting values and the service events. The table tests add
 * references by hand, because insert stores an object with count 0. The kernel tests create
 * objects through the kernel's own helpers and look at the resulting table, timer list and handle
 * table. Each test builds its own table or kernel, so no state passes between them.
 */
#include "velmor-core/src/kernel/object_table.hpp"

#include <gtest/gtest.h>

#include "velmor-core/src/kernel/kernel.hpp"

namespace velmor::core::kernel {
namespace {

TEST(ObjectTable, FreedSlotsAreReusedLastFreedFirst) {
  ObjectTable table;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t index = table.insert(Event{});
    EXPECT_EQ(index, static_cast<std::uint32_t>(i));
    table.retain(index);
  }
  // Freeing 1 and then 3 leaves the list as {1, 3}. Inserts pop from the back, so they get 3, then
  // 1, and with the list empty the next one appends slot 4.
  table.release(1);
  table.release(3);
  EXPECT_EQ(table.free_list(), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(table.insert(Mutex{}), 3u);
  EXPECT_EQ(table.insert(Mutex{}), 1u);
  EXPECT_EQ(table.insert(Mutex{}), 4u);
  EXPECT_NE(table.as<Mutex>(1), nullptr);
  EXPECT_EQ(table.as<Event>(1), nullptr);
}

TEST(ObjectTable, ReferenceCounts) {
  ObjectTable table;
  const std::uint32_t index = table.insert(Semaphore{});
  EXPECT_EQ(table.get(index)->ref_count, 0u);
  // The count goes 0, 1, 2 and the first release brings it back to 1. The second release finds 1
  // and destroys the object.
  table.retain(index);
  table.retain(index);
  table.release(index);
  ASSERT_NE(table.get(index), nullptr);
  EXPECT_EQ(table.get(index)->ref_count, 1u);
  table.release(index);
  EXPECT_EQ(table.get(index), nullptr);
  // Releasing what is gone, or was never there, changes nothing.
  table.release(index);
  table.release(99);
  table.retain(99);
  EXPECT_EQ(table.free_list(), (std::vector<std::uint32_t>{index}));

  // An object nobody referenced goes at its first release.
  const std::uint32_t unheld = table.insert(Event{});
  // The count is still 0 here, which release treats like 1: the object goes and nothing is
  // subtracted.
  table.release(unheld);
  EXPECT_EQ(table.get(unheld), nullptr);
}

TEST(ObjectTable, KindsAndTheirNames) {
  const struct {
    ObjectData data;
    ObjectKind kind;
    std::string_view name;
  } cases[] = {
      {ThreadObject{}, ObjectKind::Thread, "Thread"},
      {Event{}, ObjectKind::Event, "Event"},
      {Mutex{}, ObjectKind::Mutex, "Mutex"},
      {Semaphore{}, ObjectKind::Semaphore, "Semaphore"},
      {Timer{}, ObjectKind::Timer, "Timer"},
      {AddressArbiter{}, ObjectKind::AddressArbiter, "AddressArbiter"},
      {SharedMemory{}, ObjectKind::SharedMemory, "SharedMemory"},
      {ClientSession{}, ObjectKind::ClientSession, "ClientSession"},
      {ClientPort{}, ObjectKind::ClientPort, "ClientPort"},
      {Process{}, ObjectKind::Process, "Process"},
      {ResourceLimit{}, ObjectKind::ResourceLimit, "ResourceLimit"},
  };
  // The row number is compared with the numeric value of the kind, so the rows must stay in the
  // order of the ObjectKind values.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const KernelObject object{cases[i].data, 0};
    EXPECT_EQ(object.kind(), cases[i].kind);
    EXPECT_EQ(static_cast<std::size_t>(object.kind()), i);
    EXPECT_EQ(kind_name(ObjectSlot{object}), cases[i].name);
  }
  EXPECT_EQ(kind_name(ObjectSlot{}), "missing");
}

TEST(ObjectTable, TimersJoinTheTimerListAndTheFrameEndRebuildsIt) {
  Kernel k{0, memory::MemoryRegion::Application, 0x14000000};
  const std::uint32_t a = k.insert_object(Timer{});
  k.insert_object(Event{});
  const std::uint32_t b = k.insert_object(Timer{});
  // The event inserted between the two timers must not show up in the list, and the timers keep
  // their creation order.
  EXPECT_EQ(k.timers, (std::vector<std::uint32_t>{a, b}));
  k.release_object(a);
  k.rebuild_timer_list();
  EXPECT_EQ(k.timers, (std::vector<std::uint32_t>{b}));
}

TEST(Kernel, NewKernelKeepsItsValues) {
  const Kernel k{0x0004000000055D00, memory::MemoryRegion::Base, 0x30000000};
  EXPECT_EQ(k.title_id, 0x0004000000055D00u);
  EXPECT_EQ(k.memory_region, memory::MemoryRegion::Base);
  EXPECT_EQ(k.linear_base, 0x30000000u);
  EXPECT_EQ(k.linear_end, 0x30000000u);
  EXPECT_EQ(k.heap_end, 0x08000000u);
  EXPECT_EQ(k.process_id, 0x22u);
  EXPECT_EQ(k.handles.next_handle(), 0x10000u);
  EXPECT_TRUE(k.threads.empty());
  EXPECT_FALSE(k.current);
  EXPECT_FALSE(k.reschedule);
  EXPECT_FALSE(k.process_object);
  EXPECT_EQ(k.objects.size(), 0u);
}

TEST(Kernel, ServiceEventsAreHeldByTheCaller) {
  Kernel k{0, memory::MemoryRegion::Application, 0x14000000};
  const auto two = create_two_events(k, "a", "b");
  const auto three = create_three_events(k, "c", "d", "e");
  // The table stores objects with count 0, so the expected 1 is a reference added during creation.
  // The empty handle table checked at the end shows that no handle owns it.
  for (const std::uint32_t index : {two[0], two[1], three[0], three[1], three[2]}) {
    const Event* e = k.objects.as<Event>(index);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->signalled);
    EXPECT_EQ(e->reset_type, ResetType::OneShot);
    EXPECT_EQ(k.objects.get(index)->ref_count, 1u);
  }
  EXPECT_EQ(k.objects.as<Event>(three[2])->name, "e");
  EXPECT_TRUE(k.handles.objects().empty());
}

}  // namespace
}  // namespace velmor::core::kernel
