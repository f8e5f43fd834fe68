// Tests of the saved kernel: the bytes of a fresh kernel, round trips of a busy one, the maps
// and the set in any order, every refusal of the encoding and every value the check refuses.
#include "velmor-core/src/kernel/kernel_saved.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velmor-core/src/system/system.hpp"

namespace velmor::core::kernel {
namespace {

using base::WireError;
using base::WireReader;
using base::WireWriter;
using Buffer = std::vector<std::uint8_t>;

// Checks with EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one.
Buffer saved(const Kernel& k) {
  WireWriter w;
  EXPECT_TRUE(write_kernel_state(w, k));
  return w.take();
}

// Hands the error back so that a test can compare its code. Bytes left over are only a mistake
// after a successful read; a failed one stops wherever the fault was.
base::Result<Kernel, WireError> load(const Buffer& bytes) {
  WireReader r(bytes);
  auto k = read_kernel_state(r);
  if (k) {
    EXPECT_EQ(r.remaining(), 0u);
  }
  return k;
}

// Every saved field of the two kernels.
void expect_same(const Kernel& a, const Kernel& b) {
  // Comparing field by field names the field that differs, which comparing the bytes would not. A
  // new saved field needs its own line here. heap_start is left out because a load does not take
  // it from the bytes.
  EXPECT_EQ(a.objects.slots(), b.objects.slots());
  EXPECT_EQ(a.objects.free_list(), b.objects.free_list());
  EXPECT_EQ(a.handles.objects(), b.handles.objects());
  EXPECT_EQ(a.handles.names(), b.handles.names());
  EXPECT_EQ(a.handles.next_handle(), b.handles.next_handle());
  EXPECT_EQ(a.threads, b.threads);
  EXPECT_EQ(a.current, b.current);
  EXPECT_EQ(a.tls_counter, b.tls_counter);
  EXPECT_EQ(a.free_tls, b.free_tls);
  EXPECT_EQ(a.thread_id_counter, b.thread_id_counter);
  EXPECT_EQ(a.process_id, b.process_id);
  EXPECT_EQ(a.title_id, b.title_id);
  EXPECT_EQ(a.memory_region, b.memory_region);
  EXPECT_EQ(a.heap_end, b.heap_end);
  EXPECT_EQ(a.linear_end, b.linear_end);
  EXPECT_EQ(a.linear_base, b.linear_base);
  EXPECT_EQ(a.shared_device_memory, b.shared_device_memory);
  EXPECT_EQ(a.reschedule, b.reschedule);
  EXPECT_EQ(a.idle, b.idle);
  EXPECT_EQ(a.rotation_toggle, b.rotation_toggle);
  EXPECT_EQ(a.thread_objects, b.thread_objects);
  EXPECT_EQ(a.process_object, b.process_object);
  EXPECT_EQ(a.timers, b.timers);
  EXPECT_EQ(a.pulse_list, b.pulse_list);
}

// Object indices and handles of the busy kernel below.
constexpr std::uint32_t EVENT = 0;
// These indices follow the order in which busy_kernel inserts its objects: Event 0, Mutex 1,
// Semaphore 2, Timer 3, and so on up to ResourceLimit 8. An object inserted earlier in that
// function shifts the numbers after it.
constexpr std::uint32_t MUTEX = 1;
constexpr std::uint32_t FREED = 2;
constexpr std::uint32_t TIMER = 3;
constexpr std::uint32_t THREAD_OBJECT = 9;
constexpr std::uint32_t PROCESS_OBJECT = 10;
constexpr std::uint32_t EVENT_HANDLE = 0x10000;
// Ten handles are given out, 0x10000 to 0x10009: nine by held and one for the thread object.
// Closing one of them does not move the counter back, so the next is 0x1000A.
constexpr std::uint32_t NEXT_HANDLE = 0x1000A;

// Three threads (the last ended, its block free, the middle one waiting), one object of each
// kind, a free slot, handles, the thread and process objects, pulse entries, and every flag and
// value away from a fresh kernel's.
Kernel busy_kernel() {
  Kernel k(0x0004000000123400, memory::MemoryRegion::System, 0x30000000);
  for (int i = 0; i < 3; ++i) k.create_thread("t", 0x00100000, 0x10000000, 0, 40, 0);
  k.current = 0;
  k.threads[0].state = ThreadState::Running;
  // Ending the last thread gives its block back, which is the one entry the round trip test
  // expects in free_tls.
  k.exit_thread(2);
  // Inserts the object and gives it a handle in one step, so slot n gets handle 0x10000 + n for as
  // long as no slot is freed in between.
  const auto held = [&k](ObjectData data, const char* name) {
    k.handles.insert(k, k.insert_object(std::move(data)), name);
  };
  held(Event{"ev", true, ResetType::Pulse}, "Event");
  held(Mutex{"mu", 1, 1, 2}, "Mutex");
  held(Semaphore{"se", -1, 2}, "Semaphore");
  held(Timer{0x1234, "ti", 100, false, ResetType::Sticky}, "Timer");
  held(AddressArbiter{"ar", {{1, 0x0FF00000}}}, "AddressArbiter");
  held(SharedMemory{"MemoryBlock@10000000", 1, 0x10000000, 0, 0x1000, 0x27000000}, "SharedMemory");
  held(ClientSession{"fs:USER", 7}, "ClientSession");
  held(ClientPort{"srv:"}, "ClientPort");
  held(ResourceLimit{}, "ResourceLimit");
  k.handles.insert(k, k.thread_object(1), "Thread");
  // Resolving this handle is what makes the process object, in slot 10 after the thread object's
  // 9. It has to come before the semaphore is closed: a new object takes a freed slot first and
  // would land in slot 2.
  EXPECT_EQ(k.resolve_handle(CURRENT_PROCESS_HANDLE), PROCESS_OBJECT);
  // Closing the semaphore's handle frees its slot.
  EXPECT_TRUE(k.handles.remove(k, EVENT_HANDLE + FREED));
  GuestThread& waiter = k.threads[1];
  waiter.state = ThreadState::WaitingObjects;
  waiter.wait_list = {EVENT, TIMER};
  waiter.wait_all = true;
  // 2 to the power of 32 does not fit a u32; a deadline cut to 32 bits would read back as 0.
  waiter.deadline = 0x1'0000'0000;
  waiter.wait_kind = WaitKind::WaitMany;
  k.pulse_list = {EVENT, TIMER};
  k.heap_end = 0x08100000;
  k.linear_end = 0x30200000;
  k.shared_device_memory = true;
  k.reschedule = true;
  k.idle = true;
  k.rotation_toggle = true;
  return k;
}

// The handle table with one target set.
void set_target(Kernel& k, std::uint32_t handle, std::uint32_t object) {
  // Rebuilds the table from a changed copy of its map, because insert picks the handle value
  // itself and could not give the values the refusal cases need, such as 0, 0xFFFF or next_handle.
  // The names and the counter stay as they were.
  auto targets = k.handles.objects();
  targets[handle] = object;
  k.handles = HandleTable(std::move(targets), k.handles.names(), k.handles.next_handle());
}

TEST(SavedKernel, TheFreshKernelOfANewSystemIsThirtySevenBytesAndReadsBackEqual) {
  const auto system = System::create(SystemConfig{});
  const Buffer bytes = saved(*system->kernel);
  // Numbers are written in groups of seven bits, lowest first, with the top bit set while more
  // follow. 0x80 0x80 0x04 is 4 << 14, or 0x10000, and 0x80 0x80 0x80 0x40 is 0x40 << 21, or
  // 0x08000000. An empty list or map is its count of 0 alone, and an absent option a single 0.
  const Buffer expected = {
      0x00,                          // objects
      0x00,                          // free_slots
      0x00, 0x80, 0x80, 0x04, 0x00,  // targets, next_handle 0x10000, names
      0x00, 0x00,                    // threads, current_thread
      0x00, 0x00, 0x00,              // next_tls_slot, free_tls, next_thread_id
      0x22, 0x00, 0x00,              // process_id, program_id, memory_region
      0x80, 0x80, 0x80, 0x40,        // heap_end 0x08000000
      0x80, 0x80, 0x80, 0xA0, 0x01,  // linear_end 0x14000000
      0x80, 0x80, 0x80, 0xA0, 0x01,  // linear_base
      0x00, 0x00, 0x00, 0x00,        // blocks_use_region, reschedule, idle, slice_toggle
      0x00, 0x00, 0x00, 0x00,        // thread_objects, process_object, timers, pulse_objects
  };
  EXPECT_EQ(bytes.size(), 37u);
  EXPECT_EQ(bytes, expected);
  const auto back = load(bytes);
  ASSERT_TRUE(back) << static_cast<int>(back.error());
  expect_same(*back, *system->kernel);
  EXPECT_EQ(back->heap_start, HEAP_BASE);
}

TEST(SavedKernel, ABusyKernelReadsBackEqualAndWritesTheSameBytesAgain) {
  const Kernel k = busy_kernel();
  // Shows that the kernel passes before anything is changed, so the refusals tested further down
  // come from the change made there and not from this starting point.
  ASSERT_TRUE(check_kernel_state(k));
  const Buffer bytes = saved(k);
  const auto back = load(bytes);
  ASSERT_TRUE(back) << static_cast<int>(back.error());
  expect_same(*back, k);
  EXPECT_EQ(saved(*back), bytes);
  ASSERT_EQ(back->objects.free_list(), std::vector<std::uint32_t>{FREED});
  EXPECT_EQ(back->free_tls.size(), 1u);

  // The restored kernel goes on as the saved one would: the freed slot is taken first.
  Kernel restored = *back;
  EXPECT_EQ(restored.insert_object(Process{}), FREED);
  // The saved thread_objects map still leads from thread 1 to slot 9, so no second object is made
  // for the same thread.
  EXPECT_EQ(restored.thread_object(1), THREAD_OBJECT);
  // The counter came back too: the new handle is 0x1000A and not the closed 0x10002, which the
  // title may still hold as a stale value.
  EXPECT_EQ(restored.handles.insert(restored, EVENT, "Event"), NEXT_HANDLE);
}

TEST(SavedKernel, EveryCutOfABusyKernelEndsTheInputEarly) {
  const Buffer bytes = saved(busy_kernel());
  // Takes each proper prefix, from no bytes to all but the last. Each must give end_of_input and
  // not bad_value, so a cut is reported as a cut before the values of the kernel are judged.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const Buffer cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    const auto back = load(cut);
    ASSERT_FALSE(back) << n;
    EXPECT_EQ(back.error(), WireError::end_of_input) << n;
  }
}

TEST(SavedKernel, MapsAreWrittenInAscendingKeyOrderWhateverTheirInsertionOrder) {
  std::unordered_map<std::uint32_t, std::uint32_t> up;
  std::unordered_map<std::uint32_t, std::uint32_t> down;
  for (std::uint32_t key = 1; key <= 40; ++key) up[key * 977] = key;
  // The key is unsigned, so the loop has to stop at 1; a condition of key >= 0 would hold for
  // ever.
  for (std::uint32_t key = 40; key >= 1; --key) down[key * 977] = key;
  WireWriter a;
  write_u32_map(a, up);
  WireWriter b;
  write_u32_map(b, down);
  EXPECT_EQ(a.bytes(), b.bytes());
  WireWriter small;
  write_u32_map(small, {{3, 1}, {1, 2}, {2, 3}});
  // The count 3, then the pairs (1, 2), (2, 3) and (3, 1), sorted by key although they were given
  // with key 3 first.
  EXPECT_EQ(small.bytes(), (Buffer{0x03, 0x01, 0x02, 0x02, 0x03, 0x03, 0x01}));

  Kernel one = busy_kernel();
  Kernel two = busy_kernel();
  // Copies both maps entry by entry into new ones that ask for a single bucket. The contents are
  // equal, but the order of iteration may differ, and that must not show in the bytes.
  two.handles = HandleTable(std::unordered_map<std::uint32_t, std::uint32_t>(
                                two.handles.objects().begin(), two.handles.objects().end(), 1),
                            std::unordered_map<std::uint32_t, std::string>(
                                two.handles.names().begin(), two.handles.names().end(), 1),
                            two.handles.next_handle());
  EXPECT_EQ(saved(one), saved(two));
}

// A kernel's bytes with its objects, free slots and handle table in place of a fresh one's.
Buffer fresh_with_front(const Buffer& front) {
  // The part that front replaces is 7 bytes long here: one count each for the objects, free slots
  // and targets, three bytes for next_handle and one count for the names. A change to the encoding
  // of these fields moves the cut.
  const Buffer fresh = saved(Kernel(0, memory::MemoryRegion::Application, 0x14000000));
  Buffer bytes = front;
  // The fresh bytes from the thread list on.
  bytes.insert(bytes.end(), fresh.begin() + 7, fresh.end());
  return bytes;
}

TEST(SavedKernel, ARepeatedHandleTakesTheLaterTarget) {
  // Two Process slots, handle 0x10000 listed for the first and then the second.
  const Buffer front = {0x02, 0x01, 0x09, 0x01, 0x01, 0x09, 0x01,  // objects
                        0x00,                                      // free_slots
                        0x02, 0x80, 0x80, 0x04, 0x00, 0x80, 0x80, 0x04, 0x01, 0x81, 0x80,
                        0x04,  // next_handle 0x10001
                        0x02, 0x80, 0x80, 0x04, 0x01, 'a',  0x80, 0x80, 0x04, 0x01, 'b'};
  // The map's count in the bytes is 2 but one entry remains, so the size of a loaded map may be
  // less than its written count.
  const auto back = load(fresh_with_front(front));
  ASSERT_TRUE(back) << static_cast<int>(back.error());
  EXPECT_EQ(back->handles.objects().size(), 1u);
  EXPECT_EQ(back->handles.get(0x10000), 1u);
  EXPECT_EQ(back->handles.name_of(0x10000), "b");
}

TEST(SavedKernel, FreeBlocksInAnyOrderLoadAsOneSetAndTheSmallestGoesFirst) {
  Buffer bytes = saved(Kernel(0, memory::MemoryRegion::Application, 0x14000000));
  // free_tls at offset 10: 0x1FF82400, 0x1FF82200, 0x1FF82400 again.
  const Buffer blocks = {0x03, 0x80, 0xC8, 0xE0, 0xFF, 0x01, 0x80, 0xC4,
                         0xE0, 0xFF, 0x01, 0x80, 0xC8, 0xE0, 0xFF, 0x01};
  // Offset 10 holds the count 0 of an empty free_tls, after the 7 front bytes, the thread count,
  // the current thread and next_tls_slot. That byte goes, and the count 3 with its three values
  // takes its place.
  bytes.erase(bytes.begin() + 10);
  bytes.insert(bytes.begin() + 10, blocks.begin(), blocks.end());
  auto back = load(bytes);
  ASSERT_TRUE(back) << static_cast<int>(back.error());
  EXPECT_EQ(back->free_tls, (std::set<std::uint32_t>{0x1FF82200, 0x1FF82400}));
  // A new thread takes a freed block before a fresh one, and the lowest first: 0x1FF82200,
  // although the bytes listed 0x1FF82400 ahead of it. The order in the input therefore has no
  // effect on later threads.
  const std::uint32_t thread = back->create_thread("t", 0x00100000, 0x10000000, 0, 40, 0);
  EXPECT_EQ(back->threads[thread].tls_slot, 0x1FF82200u);
  EXPECT_EQ(back->free_tls, std::set<std::uint32_t>{0x1FF82400});
}

// One byte to overwrite in a fresh kernel's encoding and the error that the read must then end
// with.
struct Patch {
  const char* what;
  std::size_t offset;  // into the fresh kernel's 37 bytes
  std::uint8_t value;
  WireError error;
};

TEST(SavedKernel, AFaultInAnyFieldEndsTheReadWithItsCode) {
  const Buffer fresh = saved(Kernel(0, memory::MemoryRegion::Application, 0x14000000));
  // The offsets count through the 37 bytes spelled out in the fresh kernel test, so a field added
  // or widened there moves those behind it. The last case asks for 127 threads when 29 bytes are
  // left.
  const std::vector<Patch> cases = {
      {"memory_region 3", 14, 0x03, WireError::bad_value},
      {"reschedule byte 2", 30, 0x02, WireError::bad_bool},
      {"blocks_use_region byte 2", 29, 0x02, WireError::bad_bool},
      {"slice_toggle byte 2", 32, 0x02, WireError::bad_bool},
      {"current_thread tag 2", 8, 0x02, WireError::bad_option_tag},
      {"process_object tag 2", 34, 0x02, WireError::bad_option_tag},
      {"objects tag 2", 0, 0x01, WireError::bad_option_tag},  // the count's slot is the 00 after
      {"a threads count past the input", 7, 0x7F, WireError::end_of_input},
  };
  for (const Patch& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer bytes = fresh;
    bytes[c.offset] = c.value;
    // With an object count of 1 the byte at offset 1 is no longer the free-slot count but the tag
    // of the first slot, so the bad tag goes there.
    if (c.offset == 0) bytes[1] = 0x02;
    const auto back = load(bytes);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), c.error);
  }

  Buffer region = fresh;
  region[14] = 0x80;  // 0x80 0x80 ...: a region index past a u32 is a varint fault
  // Five bytes carry 35 bits, and 0x7F in the fifth sets bits above the 32nd. The number fails
  // before it is compared with the known regions, hence bad_varint and not the bad_value of region
  // 3.
  region.insert(region.begin() + 15, {0x80, 0x80, 0x80, 0x7F});
  EXPECT_EQ(load(region).error(), WireError::bad_varint);

  // A count of 2 to the power of 40 with six bytes behind it. The read has to end with an error,
  // so the count must not be trusted as a size to allocate.
  WireWriter huge;
  huge.put_varint(std::uint64_t{1} << 40);
  for (int i = 0; i < 6; ++i) huge.put_u8(0x00);
  EXPECT_EQ(load(huge.take()).error(), WireError::end_of_input);

  // One object, handle 0x10000 to slot 0, and a name of length 1 whose byte is 0xC0, which no
  // UTF-8 text can contain.
  Buffer name = fresh_with_front({0x01, 0x01, 0x09, 0x01, 0x00, 0x01, 0x80, 0x80, 0x04, 0x00, 0x81,
                                  0x80, 0x04, 0x01, 0x80, 0x80, 0x04, 0x01, 0xC0});
  EXPECT_EQ(load(name).error(), WireError::bad_utf8);
}

// One change to a busy kernel that is enough by itself to have it refused.
struct Damage {
  const char* what;
  std::function<void(Kernel&)> apply;
};

TEST(SavedKernel, ValuesTheRunningCodeWouldIndexUncheckedAreRefused) {
  // Where a range is tested, most cases use the first value outside it: 3 for the three threads,
  // 11 for the slots 0 to 10, 0xFFFF just below the first handle and 0x1000A at next_handle.
  const std::vector<Damage> cases = {
      {"current_thread past the threads", [](Kernel& k) { k.current = 9999; }},
      {"current_thread at the thread count", [](Kernel& k) { k.current = 3; }},
      {"a Thread object naming thread 5 of 3",
       [](Kernel& k) {
         std::get<ThreadObject>(k.objects.get(THREAD_OBJECT)->data).thread_index = 5;
       }},
      {"a mutex owned by no thread",
       [](Kernel& k) { std::get<Mutex>(k.objects.get(MUTEX)->data).owner = 3; }},
      {"a thread saved at another position", [](Kernel& k) { k.threads[1].thread_index = 0; }},
      {"a free slot entry past the table",
       [](Kernel& k) { k.objects.free_list().push_back(k.objects.size()); }},
      {"a free slot entry naming a used slot",
       [](Kernel& k) { k.objects.free_list().push_back(EVENT); }},
      {"a free slot listed twice", [](Kernel& k) { k.objects.free_list().push_back(FREED); }},
      {"a handle to a free slot", [](Kernel& k) { set_target(k, EVENT_HANDLE, FREED); }},
      {"a handle past the table", [](Kernel& k) { set_target(k, EVENT_HANDLE, 11); }},
      {"a handle below 0x10000", [](Kernel& k) { set_target(k, 0xFFFF, EVENT); }},
      {"handle 0", [](Kernel& k) { set_target(k, 0, EVENT); }},
      {"a handle at next_handle", [](Kernel& k) { set_target(k, NEXT_HANDLE, EVENT); }},
      {"a thread_objects key at the thread count",
       [](Kernel& k) { k.thread_objects[3] = THREAD_OBJECT; }},
      {"a thread_objects value that is an Event", [](Kernel& k) { k.thread_objects[0] = EVENT; }},
      {"a thread_objects value on a free slot", [](Kernel& k) { k.thread_objects[0] = FREED; }},
      {"a process_object that is a Thread", [](Kernel& k) { k.process_object = THREAD_OBJECT; }},
      {"a process_object past the table", [](Kernel& k) { k.process_object = 11; }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own busy kernel, so one change cannot hide behind the refusal of
    // an earlier one.
    Kernel k = busy_kernel();
    c.apply(k);
    EXPECT_EQ(check_kernel_state(k).error(), WireError::bad_value);
    // The writer saves the damaged kernel as it stands, so the load has to reach the same refusal
    // through its own call of the check.
    const auto back = load(saved(k));
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), WireError::bad_value);
  }

  // What the landed code looks up safely loads as saved.
  Kernel k = busy_kernel();
  // An index that names no object is no reason to refuse these lists: fire_timers and
  // clear_pulse_list test the pointer they look up, and object_ready_for takes a missing object as
  // ready.
  k.timers.push_back(9999);
  k.pulse_list.push_back(FREED);
  k.threads[1].wait_list.push_back(9999);
  std::get<AddressArbiter>(k.objects.get(4)->data).waiters.push_back({77, 0});
  std::get<Mutex>(k.objects.get(MUTEX)->data).locked = 0;
  std::get<Mutex>(k.objects.get(MUTEX)->data).owner = 0;
  const auto back = load(saved(k));
  ASSERT_TRUE(back) << static_cast<int>(back.error());
  expect_same(*back, k);
}

TEST(SavedKernel, OneThreadAndACurrentThreadOf9999IsRefused) {
  Kernel k(0, memory::MemoryRegion::Application, 0x14000000);
  k.create_thread("main", 0x00100000, 0x10000000, 0, 48, 0);
  k.current = 0;
  // The same kernel loads with current thread 0, so the refusal below is due to the changed index
  // alone.
  ASSERT_TRUE(load(saved(k)));
  k.current = 9999;
  EXPECT_EQ(load(saved(k)).error(), WireError::bad_value);
}

}  // namespace
}  // namespace velmor::core::kernel
