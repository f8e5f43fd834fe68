// Tests of the saved kernel objects: the bytes of every kind, the landed fields saved in another
// shape, a table with a free slot, and every refusal.
#include "velmor-core/src/kernel/object_saved.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::core::kernel {
namespace {

using base::WireError;
using base::WireReader;
using base::WireWriter;
using Buffer = std::vector<std::uint8_t>;

// Returns one slot as saved, with its leading tag but without the count that starts a table; tests
// add that byte themselves.
Buffer saved_slot(const ObjectSlot& slot) {
  WireWriter w;
  EXPECT_TRUE(write_object_slot(w, slot));
  return w.take();
}

// The slots of `bytes` (their count first), all input used.
std::vector<ObjectSlot> read_table(const Buffer& bytes) {
  WireReader r(bytes);
  // The count is read here because read_object_slots expects its caller to have taken it.
  const std::uint64_t count = r.take_varint().value();
  auto slots = read_object_slots(r, count);
  EXPECT_TRUE(slots) << static_cast<int>(slots.error());
  // Bytes left over would mean that the reader took fewer fields than were written.
  EXPECT_EQ(r.remaining(), 0u);
  return slots.value_or(std::vector<ObjectSlot>{});
}

// The expected bytes run tag, kind, fields, handle count; a free slot is the tag alone.
struct SlotCase {
  const char* what;
  ObjectSlot slot;
  Buffer bytes;
};

TEST(SavedObjects, EveryKindIsSavedInItsFieldOrderAndReadsBackEqual) {
  // The mapped block shows the reordering best: the struct lists mapped, mapped address, fixed
  // address, size and physical address, while the bytes give 40 for the fixed address, 80 20 for
  // size 0x1000, 20 for the physical address, and then 01 10 for the mapping at 0x10. A handle
  // count of 300 takes two bytes, AC 02: the low seven bits 0x2C with the continuation bit set,
  // then 2.
  const std::vector<SlotCase> cases = {
      {"free slot", std::nullopt, {0x00}},
      {"thread object", KernelObject{ThreadObject{5}, 1}, {0x01, 0x00, 0x05, 0x01}},
      {"sticky signalled event",
       KernelObject{Event{"A", true, ResetType::Sticky}, 1},
       {0x01, 0x01, 0x01, 'A', 0x01, 0x01, 0x01}},
      {"locked mutex",
       KernelObject{Mutex{"M", 1, 3, 2}, 1},
       {0x01, 0x02, 0x01, 'M', 0x01, 0x03, 0x02, 0x01}},
      {"semaphore -1 of 2",
       KernelObject{Semaphore{"S", -1, 2}, 1},
       {0x01, 0x03, 0x01, 'S', 0x01, 0x04, 0x01}},
      // Saved name first although the struct starts with the deadline.
      {"armed pulse timer",
       KernelObject{Timer{300, "T", 5, false, ResetType::Pulse}, 2},
       {0x01, 0x04, 0x01, 'T', 0x02, 0x00, 0x01, 0xAC, 0x02, 0x05, 0x02}},
      {"disarmed timer",
       KernelObject{Timer{std::nullopt, "T", 0, true, ResetType::OneShot}, 1},
       {0x01, 0x04, 0x01, 'T', 0x00, 0x01, 0x00, 0x00, 0x01}},
      {"arbiter with two waiters",
       KernelObject{AddressArbiter{"R", {{1, 0x100}, {0, 4}}}, 1},
       {0x01, 0x05, 0x01, 'R', 0x02, 0x01, 0x80, 0x02, 0x00, 0x04, 0x01}},
      {"mapped block",
       KernelObject{SharedMemory{"B", 1, 0x10, 0x40, 0x1000, 0x20}, 3},
       {0x01, 0x06, 0x01, 'B', 0x40, 0x80, 0x20, 0x20, 0x01, 0x10, 0x03}},
      {"unmapped block",
       KernelObject{SharedMemory{"B", 0, 0, 0, 0x1000, 0x20}, 1},
       {0x01, 0x06, 0x01, 'B', 0x00, 0x80, 0x20, 0x20, 0x00, 0x01}},
      {"session",
       KernelObject{ClientSession{"fs", 3}, 1},
       {0x01, 0x07, 0x02, 'f', 's', 0x03, 0x01}},
      {"port", KernelObject{ClientPort{"p"}, 1}, {0x01, 0x08, 0x01, 'p', 0x01}},
      {"process", KernelObject{Process{}, 2}, {0x01, 0x09, 0x02}},
      {"resource limit", KernelObject{ResourceLimit{}, 1}, {0x01, 0x0A, 0x01}},
      {"count past one byte", KernelObject{Process{}, 300}, {0x01, 0x09, 0xAC, 0x02}},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(saved_slot(c.slot), c.bytes);
    // The leading 1 turns the expected bytes into a table of one slot. Reading those, rather than
    // the writer's output, checks the reader on its own.
    Buffer table{0x01};
    table.insert(table.end(), c.bytes.begin(), c.bytes.end());
    const std::vector<ObjectSlot> back = read_table(table);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], c.slot);
  }
}

TEST(SavedObjects, LandedFieldsOutsideTheirFlagAreNotSavedAndReadBackZero) {
  // An unlocked mutex and an unmapped block keep stale values the saved form does not hold.
  const Buffer mutex = saved_slot(KernelObject{Mutex{"M", 0, 7, 0}, 1});
  // Owner 7 leaves no trace: after the name come the empty owner option, lock count 0 and handle
  // count 1.
  EXPECT_EQ(mutex, (Buffer{0x01, 0x02, 0x01, 'M', 0x00, 0x00, 0x01}));
  // The stale mapped address is 0x500; with the mapped flag at 0 it must not reach the bytes.
  const Buffer block = saved_slot(KernelObject{SharedMemory{"B", 0, 0x500, 0, 0x1000, 0x20}, 1});
  Buffer table{0x02};
  table.insert(table.end(), mutex.begin(), mutex.end());
  table.insert(table.end(), block.begin(), block.end());
  const std::vector<ObjectSlot> back = read_table(table);
  ASSERT_EQ(back.size(), 2u);
  // Equality compares the stale fields too, so the expected objects carry 0 where the saved ones
  // had 7 and 0x500.
  EXPECT_EQ(back[0], ObjectSlot(KernelObject{Mutex{"M", 0, 0, 0}, 1}));
  EXPECT_EQ(back[1], ObjectSlot(KernelObject{SharedMemory{"B", 0, 0, 0, 0x1000, 0x20}, 1}));
}

TEST(SavedObjects, AFreeSlotBetweenTwoKeepsItsIndex) {
  Buffer table{0x03};
  for (const ObjectSlot& slot : {ObjectSlot(KernelObject{Process{}, 1}), ObjectSlot(),
                                 ObjectSlot(KernelObject{ResourceLimit{}, 1})}) {
    const Buffer bytes = saved_slot(slot);
    table.insert(table.end(), bytes.begin(), bytes.end());
  }
  // After the count 3 come 01 09 01 for the process, the lone 00 for the free slot and 01 0A 01
  // for the resource limit.
  EXPECT_EQ(table, (Buffer{0x03, 0x01, 0x09, 0x01, 0x00, 0x01, 0x0A, 0x01}));
  const std::vector<ObjectSlot> back = read_table(table);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_TRUE(back[0]);
  EXPECT_FALSE(back[1]);
  // An assertion that stops the test, because the next line dereferences the slot.
  ASSERT_TRUE(back[2]);
  EXPECT_EQ(back[2]->kind(), ObjectKind::ResourceLimit);
}

struct Refusal {
  const char* what;
  Buffer table;  // the count, then the slots
  WireError error;
};

// Each table is well formed up to one fault, and the error must be the one for that fault. The
// number cases sit just past a limit: kind 11 follows the last kind, 80 80 80 80 10 is 2^32, one
// more than a u32 holds, and as a zigzag value the same bytes mean 2^31, one more than an i32
// holds. In the last case the list announces 2^28 waiters with a single byte behind it, so reading
// has to stop at the end of the input.
TEST(SavedObjects, ReadingStopsAtTheFirstFaultWithItsCode) {
  const std::vector<Refusal> cases = {
      {"kind 11", {0x01, 0x01, 0x0B, 0x01}, WireError::bad_value},
      {"kind past a u32", {0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, WireError::bad_varint},
      {"event reset type 3", {0x01, 0x01, 0x01, 0x01, 'A', 0x03, 0x01, 0x01}, WireError::bad_value},
      {"timer reset type 3",
       {0x01, 0x01, 0x04, 0x01, 'T', 0x03, 0x00, 0x00, 0x00, 0x01},
       WireError::bad_value},
      {"signalled 2", {0x01, 0x01, 0x01, 0x01, 'A', 0x01, 0x02, 0x01}, WireError::bad_bool},
      {"timer signalled 2",
       {0x01, 0x01, 0x04, 0x01, 'T', 0x00, 0x02, 0x00, 0x00, 0x01},
       WireError::bad_bool},
      {"deadline tag 2",
       {0x01, 0x01, 0x04, 0x01, 'T', 0x00, 0x00, 0x02, 0x00, 0x01},
       WireError::bad_option_tag},
      {"owner tag 2", {0x01, 0x01, 0x02, 0x01, 'M', 0x02, 0x00, 0x01}, WireError::bad_option_tag},
      {"mapped address tag 2",
       {0x01, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01},
       WireError::bad_option_tag},
      {"slot tag 2", {0x01, 0x02}, WireError::bad_option_tag},
      {"name not UTF-8", {0x01, 0x01, 0x08, 0x01, 0xFF, 0x01}, WireError::bad_utf8},
      {"handle count past a u32",
       {0x01, 0x01, 0x09, 0x80, 0x80, 0x80, 0x80, 0x10},
       WireError::bad_varint},
      {"semaphore count past an i32",
       {0x01, 0x01, 0x03, 0x00, 0x80, 0x80, 0x80, 0x80, 0x10, 0x00, 0x01},
       WireError::bad_varint},
      {"second slot cut short", {0x02, 0x01, 0x09, 0x01, 0x01, 0x01}, WireError::end_of_input},
      {"name cut short", {0x01, 0x01, 0x08, 0x03, 'a'}, WireError::end_of_input},
      {"more slots than bytes", {0x05, 0x00, 0x00}, WireError::end_of_input},
      {"waiters cut short",
       {0x01, 0x01, 0x05, 0x00, 0x80, 0x80, 0x80, 0x80, 0x01, 0x01},
       WireError::end_of_input},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    WireReader r(c.table);
    // Read by hand instead of through read_table, which expects success and fully used input.
    const std::uint64_t count = r.take_varint().value();
    const auto slots = read_object_slots(r, count);
    // The test must stop here if reading succeeded, since error() may be asked only of a failed
    // result.
    ASSERT_FALSE(slots);
    EXPECT_EQ(slots.error(), c.error);
  }
}

}  // namespace
}  // namespace velmor::core::kernel
