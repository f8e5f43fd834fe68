/*
 * Exercises the infrared service both through its commands, sent as raw command words, and by
 * direct calls to its device side. The fixture places a shared block in a page filled with a known
 * byte, so the tests can compare what the service wrote with what it had to leave alone. Most ring
 * tests initialise first, deliver packets, then check the counters in the service's state against
 * their copies in the block. The expected bytes are spelled out, so a change to framing, packing
 * or ring layout shows up here.
 */
#include "velmor-core/src/services/ir/ir_user.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;
// Not zero, so that zeros written by the service can be told from bytes it left alone.
constexpr std::uint8_t UNTOUCHED = 0xEE;

class IrUserTest : public ServiceFixture {
 protected:
  // The title's block: a page of BASE filled with UNTOUCHED, of which `size` bytes are the
  // SharedMemory object; answers its handle.
  std::uint32_t make_block(std::uint32_t size) {
    memory::PhysicalMemory& physical = system->memory->physical();
    const auto page = physical.alloc(memory::MemoryRegion::Base, 0x1000);
    EXPECT_TRUE(page);
    phys = page->phys;
    // The whole page is filled although only `size` bytes belong to the object, which makes a
    // write past the block's end visible.
    const Bytes fill(0x1000, UNTOUCHED);
    physical.write(phys, fill);
    kernel::Kernel& k = *system->kernel;
    kernel::SharedMemory block;
    block.name = "ir block";
    block.size = size;
    block.physical_address = phys;
    block_object = k.insert_object(std::move(block));
    // The handle carries the title's reference. Once it is removed, the object lives on only
    // through the reference the service holds.
    return k.handles.insert(k, block_object, "ir block");
  }
  void initialize_shared(std::uint32_t block_size, std::uint32_t receive_size,
                         std::uint32_t capacity) {
    const std::uint32_t handle = make_block(block_size);
    // Six normal words come first, of which the service uses the receive size and the capacity;
    // then a descriptor word and the handle as word 8.
    send("ir:USER", {0x00180182, block_size, receive_size, capacity, 0, 0, 0, 0, handle});
    ASSERT_EQ(words(2), (Words{0x00180040, 0}));
  }
  void require_connection(std::uint32_t device) {
    send("ir:USER", {0x00060040, device});
    // Success is the reply for a refused device too, so callers check ir().connected for the
    // outcome.
    ASSERT_EQ(words(2), (Words{0x00060040, 0}));
  }
  Bytes bytes(std::uint32_t offset, std::uint32_t n) const {
    Bytes out(n);
    system->memory->physical().read(phys + offset, out);
    return out;
  }
  std::uint32_t u32(std::uint32_t offset) const {
    const Bytes b = bytes(offset, 4);
    return base::load_le<std::uint32_t>(b.data());
  }
  IrUser& ir() { return system->service_states.ir_user; }

  std::uint32_t phys = 0;
  std::uint32_t block_object = 0;
};

// Full deflection gives 0xFCD and 0x033 rather than the ends of the 12-bit range, and inputs of 5
// and -5 give the same bytes as 1 and -1. A held button clears its bit in the fifth byte.
TEST(IrReport, StickAndButtons) {
  const struct {
    float x;
    float y;
    std::uint32_t buttons;
    std::array<std::uint8_t, 6> report;
  } cases[] = {
      {0, 0, 0, {0x10, 0x00, 0x08, 0x80, 0xFF, 0x00}},
      {1, -1, 0, {0x10, 0xCD, 0x3F, 0x03, 0xFF, 0x00}},
      {1, -1, 0x4000, {0x10, 0xCD, 0x3F, 0x03, 0xDF, 0x00}},
      {5, -5, 0x8000, {0x10, 0xCD, 0x3F, 0x03, 0xBF, 0x00}},  // clamped; ZR held
  };
  for (const auto& c : cases) {
    EXPECT_EQ(input_report(c.x, c.y, c.buttons), c.report);
  }
}

TEST_F(IrUserTest, InitialisationMarksTheBlock) {
  initialize_shared(0x1000, 0x800, 16);
  EXPECT_EQ(bytes(0x00, 0x20), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Initialisation clears exactly 0x20 bytes; the slots behind them are not touched.
  EXPECT_EQ(bytes(0x20, 1), Bytes{UNTOUCHED});
  EXPECT_TRUE(ir().buffers_configured);
  EXPECT_EQ(ir().receive_size, 0x800u);
  EXPECT_EQ(ir().packet_capacity, 16u);
}

TEST_F(IrUserTest, ConnectionOnlyToTheExtraStick) {
  initialize_shared(0x1000, 0x800, 16);
  require_connection(2);
  EXPECT_FALSE(ir().connected);
  require_connection(0x101);  // the low byte names the device
  EXPECT_TRUE(ir().connected);
  EXPECT_EQ(bytes(0x08, 5), (Bytes{2, 0, 2, 0, 1}));
  EXPECT_TRUE(system->kernel->objects.as<kernel::Event>(ir().connection_event)->signalled);
  send("ir:USER", {0x00130000});
  EXPECT_EQ(words(3), (Words{0x00130080, 0, 2}));
  send("ir:USER", {0x00090000});
  EXPECT_FALSE(ir().connected);
  // Disconnecting clears the same bytes that connecting set.
  EXPECT_EQ(bytes(0x08, 5), (Bytes{0, 0, 0, 0, 0}));
}

// The connection is checked before the address is used, so the request needs no readable memory
// behind it.
TEST_F(IrUserTest, SendingWhileDisconnectedFails) {
  initialize_shared(0x1000, 0x800, 16);
  send("ir:USER", {0x000D0042, 2, 0, 0x10000000});
  EXPECT_EQ(words(2), (Words{0x000D0040, 0xC8A10C0D}));
}

TEST_F(IrUserTest, PeriodRequestThenCentredReports) {
  initialize_shared(0x1000, 0x800, 16);
  require_connection(1);
  // The request 01 08 in the caller's command buffer area, sent through SendIrNop.
  const std::uint32_t request = tls() + 0x1C0;  // past the command buffer
  system->memory->write_bytes(request, Bytes{0x01, 0x08});
  system->cpu.ticks = 1000;
  send("ir:USER", {0x000D0042, 2, 0, request});
  EXPECT_EQ(words(2), (Words{0x000D0040, 0}));
  EXPECT_TRUE(ir().reporting);
  EXPECT_EQ(ir().report_period, 2'144'894u);
  EXPECT_TRUE(system->kernel->objects.as<kernel::Event>(ir().send_event)->signalled);

  // Time has not moved since the request, and the first report is due one full period after it.
  IrUser::tick(*system);  // not due yet
  EXPECT_EQ(ir().packet_count, 0u);
  system->cpu.ticks = 1000 + 2'144'894 * 3 + 7;  // late: one report, the missed ones skipped
  IrUser::tick(*system);
  EXPECT_EQ(ir().packet_count, 1u);
  EXPECT_EQ(ir().next_report_tick, 1000 + 2'144'894u * 4);
  // The data ring starts behind 16 slots of 8 bytes, at 0xA0.
  const std::uint32_t data = 0x20 + 16 * 8;
  // Three header bytes, the six bytes of a centred report and the checksum make the 10 bytes that
  // the slot gives as length.
  EXPECT_EQ(bytes(data, 10), (Bytes{0xA5, 0x00, 0x06, 0x10, 0x00, 0x08, 0x80, 0xFF, 0x00, 0x9D}));
  EXPECT_EQ(u32(0x20), 0u);
  EXPECT_EQ(u32(0x24), 10u);
  EXPECT_EQ(u32(0x10), 0u);
  EXPECT_EQ(u32(0x14), 1u);
  EXPECT_EQ(u32(0x18), 1u);
  EXPECT_TRUE(system->kernel->objects.as<kernel::Event>(ir().receive_event)->signalled);

  // A period of 0 turns the reports off again.
  system->memory->write_bytes(request, Bytes{0x01, 0x00});
  send("ir:USER", {0x000D0042, 2, 0, request});
  EXPECT_FALSE(ir().reporting);
}

TEST_F(IrUserTest, PacketFramingAndNetworkId) {
  initialize_shared(0x1000, 0x800, 16);
  // Stored after initialisation, which would have zeroed it.
  ir_block::write_u8(*system, 0x0D, 0x42);
  // 64 is the shortest payload that needs the two-byte length, hence 0x40 0x40 in the header.
  const Bytes payload(64, 0x5A);
  IrUser::deliver_packet(*system, payload);
  const std::uint32_t data = 0x20 + 16 * 8;
  EXPECT_EQ(bytes(data, 4), (Bytes{0xA5, 0x42, 0x40, 0x40}));
  const Bytes framed = bytes(data, 4 + 64);
  EXPECT_EQ(bytes(data + 4 + 64, 1), Bytes{crc8(framed)});
  EXPECT_EQ(u32(0x24), 4u + 64 + 1);
}

TEST_F(IrUserTest, FullRingDropsAndReleaseFrees) {
  initialize_shared(0x1000, 0x800, 4);
  ServiceLogCapture capture;
  // Each packet is 3 + 2 + 1 = 6 bytes, so the fourth starts at 18. The fifth finds all four slots
  // taken and is dropped with a single warning, although the data ring has plenty of room.
  for (int i = 0; i < 5; ++i) IrUser::deliver_packet(*system, Bytes{0x10, std::uint8_t(i)});
  EXPECT_EQ(ir().packet_count, 4u);
  EXPECT_EQ(occurrences(capture.take(), "the receive buffer is full"), 1u);
  // Packets go one after the other in the data ring.
  EXPECT_EQ(u32(0x20 + 3 * 8), 18u);
  send("ir:USER", {0x00190040, 2});
  EXPECT_EQ(words(2), (Words{0x00190040, 0}));
  EXPECT_EQ(ir().begin_index, 2u);
  EXPECT_EQ(ir().packet_count, 2u);
  EXPECT_EQ(u32(0x10), 2u);
  EXPECT_EQ(u32(0x18), 2u);
  // The four packets brought end_index round to 0, so this one takes slot 0, freed by the release,
  // and moves it to 1.
  IrUser::deliver_packet(*system, Bytes{0x10});
  EXPECT_EQ(ir().packet_count, 3u);
  EXPECT_EQ(ir().end_index, 1u);
}

TEST_F(IrUserTest, DataRingWrapsAroundItsEnd) {
  // 4 slots and 16 data bytes: the second 5-byte packet starts at 5, the fourth wraps.
  initialize_shared(0x1000, 4 * 8 + 16, 4);
  for (int i = 0; i < 3; ++i) IrUser::deliver_packet(*system, Bytes{0x10});
  ASSERT_EQ(ir().packet_count, 3u);
  // Leaves only the packet at 10 to 14. The next one starts at 15 with 11 bytes free, so its first
  // byte lands at the ring's end and the other four at its start.
  send("ir:USER", {0x00190040, 2});
  IrUser::deliver_packet(*system, Bytes{0x10});
  EXPECT_EQ(u32(0x20 + 3 * 8), 15u);  // 15 % 16
  const std::uint32_t data = 0x20 + 4 * 8;
  EXPECT_EQ(bytes(data + 15, 1), Bytes{0xA5});
  EXPECT_EQ(bytes(data, 1), Bytes{0x00});  // network id, wrapped to the ring's start
  EXPECT_EQ(bytes(data + 16, 1), Bytes{UNTOUCHED});
}

// Requests that reach past the 0x40 calibration bytes must be logged and left unanswered; the pair
// of 0xFFFF values checks that large sums are refused as well.
TEST_F(IrUserTest, CalibrationRequests) {
  initialize_shared(0x1000, 0x800, 16);
  const Bytes row = {0x00, 0x00, 0x08, 0x80, 0x00, 0x00, 0x20, 0x3F,
                     0x00, 0x00, 0x20, 0x3F, 0xFF, 0xFF, 0xFF, 0x53};
  const struct {
    std::uint16_t offset;
    std::uint16_t size;
    bool answered;
  } cases[] = {
      {0x10, 0x30, true}, {0x14, 0x34, true}, {0x20, 0x30, false}, {0xFFFF, 0xFFFF, false}};
  ServiceLogCapture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // Empties the ring, so that each case's answer starts at data offset 0 and the packet count
    // speaks for that case alone.
    send("ir:USER", {0x00030000});  // ClearReceiveBuffer
    IrUser::handle_device_request(
        *system, Bytes{0x02, 0, std::uint8_t(c.offset), std::uint8_t(c.offset >> 8),
                       std::uint8_t(c.size), std::uint8_t(c.size >> 8)});
    ASSERT_EQ(ir().packet_count, c.answered ? 1u : 0u);
    if (!c.answered) continue;
    const std::uint32_t data = 0x20 + 16 * 8;
    // magic, id, length 53, then 0x11 and the request's offset and size.
    EXPECT_EQ(bytes(data, 8),
              (Bytes{0xA5, 0x00, 53, 0x11, std::uint8_t(c.offset), 0, std::uint8_t(c.size), 0}));
    Bytes expected;
    // Both answered cases round to 0x10 and 0x30, that is three rows. With the five bytes in
    // front, the payload is 53 bytes long.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(bytes(data + 8, 48), expected);
  }
  const std::string log_text = capture.take();
  EXPECT_EQ(occurrences(log_text, "calibration has nothing at"), 2u);
}

TEST_F(IrUserTest, UnknownDeviceRequestsAreLogged) {
  initialize_shared(0x1000, 0x800, 16);
  ServiceLogCapture capture;
  IrUser::handle_device_request(*system, Bytes{0x07, 0xAB});
  IrUser::handle_device_request(*system, Bytes{0x02, 0, 0});  // too short
  // An empty request must reach the log as well, without its first byte being read.
  IrUser::handle_device_request(*system, Bytes{});
  const std::string log_text = capture.take();
  EXPECT_EQ(occurrences(log_text, "does not know the request [07, AB]"), 1u);
  EXPECT_EQ(occurrences(log_text, "does not know the request"), 3u);
  EXPECT_EQ(ir().packet_count, 0u);
}

// Computed in 32 bits, the slot table's size would wrap to 0 and the whole receive size would pass
// for data space.
TEST_F(IrUserTest, HugeCapacityOverSmallBlockWritesNothingOutside) {
  initialize_shared(0x30, 0x1000, 0x20000000);
  // The slot table alone would be 2^32 bytes: no room for data, so the packet is dropped.
  IrUser::deliver_packet(*system, Bytes{0x10, 0, 0, 0, 0, 0});
  EXPECT_EQ(ir().packet_count, 0u);
  EXPECT_EQ(bytes(0x20, 0x1000 - 0x20), Bytes(0x1000 - 0x20, UNTOUCHED));
  // With no packets held, the release is cut to 0 and just rewrites the counters at 0x10 to 0x1F,
  // inside the block.
  send("ir:USER", {0x00190040, 5});
  EXPECT_EQ(bytes(0x30, 0x1000 - 0x30), Bytes(0x1000 - 0x30, UNTOUCHED));
}

// Two slots end exactly at the block's end, 0x30. The sizes given by the title still leave 240
// data bytes, so the packet is accepted and its slot filled, while all five of its bytes fall
// outside and are skipped.
TEST_F(IrUserTest, FieldsPastTheBlockAreSkipped) {
  // The slot table fits in 0x30 bytes, the data ring behind it does not.
  initialize_shared(0x30, 0x100, 2);
  IrUser::deliver_packet(*system, Bytes{0x10});
  EXPECT_EQ(u32(0x20), 0u);
  EXPECT_EQ(u32(0x24), 5u);
  EXPECT_EQ(bytes(0x30, 0x1000 - 0x30), Bytes(0x1000 - 0x30, UNTOUCHED));
}

TEST_F(IrUserTest, TheBlockIsHeldUntilFinalize) {
  const std::uint32_t handle = make_block(0x1000);
  // The plain initialise command takes the block in the same way but sets up no ring.
  send("ir:USER", {0x00010182, 0x1000, 0, 0, 0, 0, 0, 0, handle});
  kernel::Kernel& k = *system->kernel;
  k.handles.remove(k, handle);  // the title closes its handle
  ASSERT_NE(k.objects.as<kernel::SharedMemory>(block_object), nullptr);
  send("ir:USER", {0x00020000});
  EXPECT_EQ(words(2), (Words{0x00020040, 0}));
  // With the title's handle gone, finalising releases the last reference and the object
  // disappears.
  EXPECT_EQ(k.objects.get(block_object), nullptr);
  EXPECT_FALSE(ir().has_shared_memory);
}

TEST_F(IrUserTest, ReinitialisingDropsTheOldBlock) {
  initialize_shared(0x1000, 0x800, 16);
  const std::uint32_t first = block_object;
  kernel::Kernel& k = *system->kernel;
  const std::uint32_t count = k.objects.get(first)->ref_count;
  initialize_shared(0x1000, 0x800, 16);
  // One less, not zero: the title's own handle to the first block is still open.
  EXPECT_EQ(k.objects.get(first)->ref_count, count - 1);
  EXPECT_EQ(ir().shared_memory_object, block_object);
}

// None of these commands needs an initialised service. The fixed replies are zeros while nothing
// is connected, and asking for an event handle creates the events.
TEST_F(IrUserTest, EventHandlesAndPlainReplies) {
  const struct {
    std::uint32_t header;
    Words reply;
  } plain[] = {
      {0x00110000, {0x00110080, 0, 0}}, {0x00140000, {0x00140080, 0, 0}},
      {0x00170000, {0x00170080, 0, 0}}, {0x00150000, {0x001500C0, 0, 0, 0}},
      {0x00040000, {0x00040040, 0}},
  };
  for (const auto& c : plain) {
    send("ir:USER", {c.header});
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply);
  }
  send("ir:USER", {0x000A0000});
  // The header announces one normal word and two more for descriptor and handle, so the handle is
  // word 3.
  EXPECT_EQ(word(0), 0x000A0042u);
  EXPECT_EQ(word(2), 0u);
  const auto index = system->kernel->handles.get(word(3));
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, ir().receive_event);
  EXPECT_EQ(system->kernel->objects.as<kernel::Event>(*index)->name, "ir:USER:Receive");
}

}  // namespace
}  // namespace velmor::core::services
