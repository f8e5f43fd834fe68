// Tests of the saved GPU, HID and infrared services: the bytes of fresh records, every
// refusal, round trips of busy records and of the values with more than one form, and the
// records at work in running Systems.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/services/gsp/gsp_saved.hpp"
#include "velmor-core/src/services/hid/hid_saved.hpp"
#include "velmor-core/src/services/ir/ir_user_saved.hpp"
#include "velmor-core/src/services/ir_rst/ir_rst_saved.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/gsp/gsp_test_support.hpp"
#include "velmor-core/testing/system/fake_gpu_test_support.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"

namespace velmor::core::services {
namespace {

using base::WireError;
using base::WireReader;
using base::WireWriter;
using Buffer = std::vector<std::uint8_t>;

// The byte helpers use EXPECT because a fatal ASSERT can't be used in a function that returns a
// value. After a failed write the test goes on with whatever bytes were produced.
Buffer gsp_bytes(const Gsp& gsp) {
  WireWriter w;
  EXPECT_TRUE(write_gsp_state(w, gsp));
  return w.take();
}
// One record covers both the service state and the console input, so both must be saved and put
// back together.
Buffer hid_bytes(const Hid& hid, const input::ConsoleInput& input) {
  WireWriter w;
  EXPECT_TRUE(write_hid_state(w, hid, input));
  return w.take();
}
Buffer ir_user_bytes(const IrUser& ir) {
  WireWriter w;
  EXPECT_TRUE(write_ir_user_state(w, ir));
  return w.take();
}
Buffer ir_rst_bytes(const IrRst& rst) {
  WireWriter w;
  EXPECT_TRUE(write_ir_rst_state(w, rst));
  return w.take();
}

// Each reader over all of `bytes`: success only when it read them all.
using Reader = std::function<base::Status<WireError>(const Buffer&)>;
// Builds a reader that passes a refusal on as its error. On success it also checks that no bytes
// are left and that writing the value again gives the same bytes. Those two checks fail the
// running test but do not change the returned status.
template <class Read, class Write>
Reader round_trip_reader(Read read, Write write_again) {
  // The two callables are captured by copy, since the returned function outlives this call.
  return [read, write_again](const Buffer& bytes) -> base::Status<WireError> {
    WireReader r(bytes);
    auto back = read(r);
    if (!back) return std::unexpected(back.error());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(write_again(*back), bytes);
    return {};
  };
}
const Reader READ_GSP = round_trip_reader([](WireReader& r) { return read_gsp_state(r); },
                                          [](const Gsp& g) { return gsp_bytes(g); });
const Reader READ_HID =
    round_trip_reader([](WireReader& r) { return read_hid_state(r); },
                      [](const SavedHid& h) { return hid_bytes(h.hid, h.input); });
const Reader READ_IR_USER = round_trip_reader([](WireReader& r) { return read_ir_user_state(r); },
                                              [](const IrUser& i) { return ir_user_bytes(i); });
const Reader READ_IR_RST = round_trip_reader([](WireReader& r) { return read_ir_rst_state(r); },
                                             [](const IrRst& i) { return ir_rst_bytes(i); });

Buffer zeros(std::size_t n) {
  return Buffer(n, 0x00);
}
Buffer with(Buffer bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}
// `bytes` with `length` bytes at `at` replaced by `by`.
Buffer spliced(Buffer bytes, std::size_t at, std::size_t length, const Buffer& by) {
  // The replacement may differ in length from what it replaces, which moves all later fields. A
  // length of 0 only inserts. The range from `at` must lie inside the bytes.
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), by.begin(), by.end());
  return bytes;
}

// Offsets in the fresh records.
constexpr std::size_t GSP_THREAD_SLOT_AT = 4;
// This and the other offsets hold only while the fields before them have their fresh size. A
// longer varint or a filled option ahead of one moves it, so each test changes a single place in a
// fresh record.
constexpr std::size_t GSP_RECORDS_AT = 6;
constexpr std::size_t GSP_TOP_SCREEN_AT = 7;
constexpr std::size_t GSP_GX_DEFERRED_AT = 9;
constexpr std::size_t HID_EVENT_HANDLES_AT = 3;
// One tag byte when there is no touch; the eight bytes after it are the last of the 47.
constexpr std::size_t HID_TOUCH_AT = 38;
constexpr std::size_t IR_USER_RING_AT = 2;
constexpr std::size_t IR_USER_CONNECTED_AT = 3;
constexpr std::size_t IR_USER_TICK_AT = 5;
constexpr std::size_t IR_RST_INDEX_AT = 4;

TEST(SavedDeviceServices, FreshRecordsHaveTheirBytes) {
  const auto system = System::create(SystemConfig{});
  const ServiceStates& states = system->service_states;
  // Empty options, zero numbers, false flags and empty lists each take a single zero byte, so a
  // fresh record is all zeros and its length shows how many fields it has.
  EXPECT_EQ(gsp_bytes(states.gsp), zeros(10));
  // Sixteen of the 47 bytes are the circle pad and C-stick, eight the tilt.
  EXPECT_EQ(hid_bytes(states.hid, states.console_input), zeros(47));
  EXPECT_EQ(ir_user_bytes(states.ir_user), zeros(6));
  EXPECT_EQ(ir_rst_bytes(states.ir_rst), zeros(8));
  for (const auto& [what, read, size] :
       {std::tuple{"gsp", READ_GSP, 10}, std::tuple{"hid", READ_HID, 47},
        std::tuple{"ir:USER", READ_IR_USER, 6}, std::tuple{"ir:rst", READ_IR_RST, 8}}) {
    // The reader also writes the value again, so this proves the zeros are the one form the writer
    // gives back.
    EXPECT_TRUE(read(zeros(static_cast<std::size_t>(size)))) << what;
  }

  IrUser late;
  // A varint carries seven bits a byte, lowest first. Nine bytes hold bits 0 to 62, so bit 63
  // needs a tenth byte, whose value is 1.
  late.next_report_tick = std::uint64_t{1} << 63;
  const Buffer tick = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  EXPECT_EQ(ir_user_bytes(late), spliced(zeros(6), IR_USER_TICK_AT, 1, tick));
  Hid pad;
  // Bit 31 falls in the fifth byte, which starts at bit 28: 1 << 3 is 0x08.
  pad.pad_state = 0x80000000;
  EXPECT_EQ(hid_bytes(pad, {}), spliced(zeros(47), 5, 1, {0x80, 0x80, 0x80, 0x80, 0x08}));
}

TEST(SavedDeviceServices, DamagedRecordsAreRefusedWithTheirCodes) {
  // The count claims 2^40 records with six bytes behind it. The expected refusal is end_of_input,
  // so a reader must not set aside memory for the claimed count before it has seen the records.
  const Buffer huge_records = [] {
    WireWriter w(zeros(GSP_RECORDS_AT));
    w.put_varint(std::uint64_t{1} << 40);
    for (int i = 0; i < 6; ++i) w.put_u8(0);
    return w.take();
  }();
  // Some rows sit just past a limit. The third byte of a u16 varint starts at bit 14, so 0x04
  // would set bit 16; the tenth byte of a u64 starts at bit 63, so 0x02 would set bit 64. In the
  // cut GSP record, the three given bytes and the three zeros left behind them cannot fill seven
  // words. Three HID events are refused although the handle count matches.
  const struct {
    const char* what;
    // A reference is enough, as the readers are constants at namespace scope and outlive the
    // table.
    const Reader& read;
    Buffer bytes;
    WireError error;
  } cases[] = {
      {"gsp screen tag 2", READ_GSP, with(zeros(10), GSP_TOP_SCREEN_AT, 2),
       WireError::bad_option_tag},
      {"gsp gx_deferred 2", READ_GSP, with(zeros(10), GSP_GX_DEFERRED_AT, 2), WireError::bad_bool},
      {"gsp right_acquired 2", READ_GSP, with(zeros(10), 5, 2), WireError::bad_bool},
      {"gsp relay event tag 2", READ_GSP, with(zeros(10), 3, 2), WireError::bad_option_tag},
      {"gsp thread_slot 4", READ_GSP, with(zeros(10), GSP_THREAD_SLOT_AT, 4), WireError::bad_value},
      {"gsp reserved records 2^40", READ_GSP, huge_records, WireError::end_of_input},
      {"gsp record cut inside its words", READ_GSP,
       spliced(zeros(10), GSP_RECORDS_AT, 1, {0x01, 0xFF, 1, 2, 3}), WireError::end_of_input},
      {"hid touch tag 2", READ_HID, with(zeros(47), HID_TOUCH_AT, 2), WireError::bad_option_tag},
      {"hid touch u16 third byte 04", READ_HID,
       spliced(zeros(47), HID_TOUCH_AT, 1, {0x01, 0xFF, 0xFF, 0x04, 0x00}), WireError::bad_varint},
      {"hid float cut short", READ_HID, zeros(45), WireError::end_of_input},
      {"hid three events", READ_HID,
       spliced(zeros(47), HID_EVENT_HANDLES_AT, 2, {0x03, 1, 2, 3, 0x03, 4, 5, 6}),
       WireError::bad_value},
      {"hid five handles, no events", READ_HID,
       spliced(zeros(47), HID_EVENT_HANDLES_AT, 1, {0x05, 1, 2, 3, 4, 5}), WireError::bad_value},
      {"hid orientation tag 2", READ_HID, with(zeros(47), 20, 2), WireError::bad_option_tag},
      {"ir:USER connected 2", READ_IR_USER, with(zeros(6), IR_USER_CONNECTED_AT, 2),
       WireError::bad_bool},
      {"ir:USER tick's tenth byte 02", READ_IR_USER,
       spliced(zeros(6), IR_USER_TICK_AT, 1,
               {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}),
       WireError::bad_varint},
      {"ir:USER ring of four values", READ_IR_USER,
       spliced(Buffer(zeros(2)), IR_USER_RING_AT, 0, {0x01, 1, 2, 3, 4}), WireError::end_of_input},
      {"ir:USER events tag 2", READ_IR_USER, with(zeros(6), 1, 2), WireError::bad_option_tag},
      {"ir:rst index 8", READ_IR_RST, with(zeros(8), IR_RST_INDEX_AT, 8), WireError::bad_value},
      {"ir:rst block tag 2", READ_IR_RST, with(zeros(8), 0, 2), WireError::bad_option_tag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = c.read(c.bytes);
    // Must come before error(), which has a value only after a refusal. A row that loads ends the
    // whole test here, so the rows after it do not run.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // The last places that still load.
  EXPECT_TRUE(READ_GSP(with(zeros(10), GSP_THREAD_SLOT_AT, 3)));
  EXPECT_TRUE(READ_IR_RST(with(zeros(8), IR_RST_INDEX_AT, 7)));
}

TEST(SavedDeviceServices, BusyRecordsReadBackAsSaved) {
  Gsp gsp;
  gsp.shared_memory_handle = 0x10004;
  gsp.relay_event_handle = 0x10005;
  gsp.relay_event = 12;
  gsp.thread_slot = 3;
  gsp.right_acquired = true;
  // The first record has the largest values in its byte and last word, the second is empty, so the
  // two lie at the ends of the range and must keep their order.
  gsp.reserved_records = {{0xFF, {1, 2, 3, 4, 5, 6, 0xFFFFFFFF}}, {0x00, {}}};
  gsp.screen_seen = {GspScreenSeen{1, 1, 0x1F000000}, GspScreenSeen{}};
  gsp.gx_deferred = true;
  // Filled so that the empty list and zero count after the read show they were left out of the
  // record, not merely never set.
  gsp.list_submissions = {{5, 6}};
  gsp.lists_finished = 3;
  {
    const Buffer bytes = gsp_bytes(gsp);
    WireReader r(bytes);
    // A block made but not mapped reads back so.
    const auto back = read_gsp_state(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->shared_memory_handle, 0x10004u);
    EXPECT_EQ(back->shared_memory_address, 0u);
    EXPECT_EQ(back->relay_event_handle, 0x10005u);
    EXPECT_EQ(back->relay_event, 12u);
    EXPECT_EQ(back->thread_slot, 3u);
    EXPECT_TRUE(back->right_acquired);
    EXPECT_EQ(back->reserved_records, gsp.reserved_records);
    EXPECT_EQ(back->screen_seen[0].seen, 1u);
    EXPECT_EQ(back->screen_seen[0].left, 0x1F000000u);
    EXPECT_EQ(back->screen_seen[1].seen, 0u);
    EXPECT_TRUE(back->gx_deferred);
    // This run's figures are not the state's.
    EXPECT_TRUE(back->list_submissions.empty());
    EXPECT_EQ(back->lists_finished, 0u);
  }
  // Succeeds although the two run figures were dropped, because the writer skips them both times.
  EXPECT_TRUE(READ_GSP(gsp_bytes(gsp)));

  IrUser ir;
  ir.has_shared_memory = true;
  ir.shared_memory_object = 4;
  ir.events_made = true;
  ir.receive_event = 5;
  ir.send_event = 6;
  ir.connection_event = 7;
  ir.buffers_configured = true;
  ir.receive_size = 0x1000;
  ir.packet_capacity = 30;
  // The ring is wrapped: two packets from index 29 with a capacity of 30 end at (29 + 2) % 30 = 1.
  ir.begin_index = 29;
  ir.end_index = 1;
  ir.packet_count = 2;
  ir.connected = true;
  ir.reporting = true;
  ir.report_period = 2681118;
  ir.next_report_tick = 1 << 30;
  // Pins the byte layout. Each group starts with its 0x01 tag: the memory object, the three
  // events, then the five ring values, where 0x1000 becomes 0x80 0x20. After the connected flag
  // come the reporting tag and its period in four bytes, and last the tick, where 1 << 30 is four
  // 0x80 bytes and 0x04.
  EXPECT_EQ(ir_user_bytes(ir),
            (Buffer{0x01, 0x04, 0x01, 0x05, 0x06, 0x07, 0x01, 0x80, 0x20, 0x1E, 0x1D, 0x01,
                    0x02, 0x01, 0x01, 0x9E, 0xD2, 0xA3, 0x01, 0x80, 0x80, 0x80, 0x80, 0x04}));
  EXPECT_TRUE(READ_IR_USER(ir_user_bytes(ir)));
  {
    const Buffer bytes = ir_user_bytes(ir);
    WireReader r(bytes);
    const auto back = read_ir_user_state(r);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->reporting);
    EXPECT_EQ(back->report_period, 2681118u);
  }

  IrRst rst;
  rst.has_shared_memory = true;
  rst.shared_memory_object = 9;
  rst.shared_memory_physical = 0x27FFF000;
  rst.has_event = true;
  rst.update_event = 10;
  rst.initialized = true;
  rst.sample_period = 1340559;
  rst.next_sample_tick = 77;
  // The highest index the reader accepts; 8 is refused.
  rst.index = 7;
  rst.state = 0xC000;
  rst.tick = 50;
  rst.previous_tick = 40;
  EXPECT_TRUE(READ_IR_RST(ir_rst_bytes(rst)));
  {
    const Buffer bytes = ir_rst_bytes(rst);
    WireReader r(bytes);
    const auto back = read_ir_rst_state(r);
    ASSERT_TRUE(back);
    // Equal bytes can't reveal a field that the writer leaves out, so some fields are also
    // compared directly below.
    EXPECT_EQ(ir_rst_bytes(*back), ir_rst_bytes(rst));
    EXPECT_EQ(back->shared_memory_physical, 0x27FFF000u);
    EXPECT_TRUE(back->initialized);
    EXPECT_EQ(back->sample_period, 1340559u);
    EXPECT_EQ(back->previous_tick, 40u);
  }
}

TEST(SavedDeviceServices, HidValuesOfMoreThanOneFormComeBackAsSaved) {
  Hid hid;
  hid.handles_made = true;
  hid.shared_memory_handle = 0x10001;
  hid.mapped_address = 0x10002000;
  hid.shared_memory_physical = 0x27F00000;
  // Both lists hold five entries. Both empty also loads, but three of each, or five handles
  // without events, are refused.
  hid.event_handles = {1, 2, 3, 4, 5};
  hid.events = {6, 7, 8, 9, 10};
  hid.accel_users = 2;
  hid.gyro_index = 31;
  hid.gyro_ticks = {9, 8};
  hid.has_orientation = true;
  // Quiet and signalling NaNs and a negative zero, bit for bit.
  const std::array<std::uint32_t, 4> bits = {0x7FC00001, 0xFFFFFFFF, 0x7F800001, 0x80000000};
  // Bit casts avoid float arithmetic and comparison, which can't check these values: a NaN is
  // unequal to itself, and negative zero equals positive zero.
  for (std::size_t i = 0; i < 4; ++i) hid.orientation[i] = std::bit_cast<float>(bits[i]);

  input::ConsoleInput touched;
  touched.buttons = 0x80000001;
  touched.circle_x = -1.0F;
  touched.cstick_y = 0.5F;
  touched.tilt_x = std::bit_cast<float>(0x80000000U);
  touched.touch_active = 1;
  input::ConsoleInput untouched = touched;
  untouched.touch_active = 0;
  // The touch has default coordinates, so the records can differ only through the touch tag. If
  // they were equal, a touch at the origin would be lost.
  ASSERT_NE(hid_bytes(hid, touched), hid_bytes(hid, untouched));

  for (const input::ConsoleInput& input : {touched, untouched}) {
    const Buffer bytes = hid_bytes(hid, input);
    EXPECT_TRUE(READ_HID(bytes));
    WireReader r(bytes);
    const auto back = read_hid_state(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->input, input);
    // Checked by bits because a float comparison would also accept positive zero.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back->input.tilt_x), 0x80000000u);
    EXPECT_TRUE(back->hid.handles_made);
    EXPECT_EQ(back->hid.mapped_address, 0x10002000u);
    EXPECT_EQ(back->hid.events, hid.events);
    EXPECT_EQ(back->hid.accel_users, 2u);
    EXPECT_EQ(back->hid.gyro_ticks.previous_tick, 8u);
    ASSERT_TRUE(back->hid.has_orientation);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(back->hid.orientation[i]), bits[i]) << i;
    }
  }
  // The touch words outside a touch are not the state's.
  input::ConsoleInput stale = untouched;
  stale.touch_x = 100;
  EXPECT_EQ(hid_bytes(hid, stale), hid_bytes(hid, untouched));
}

// The pad title run 60 frames; the HID record of a second System, run alike and then put out of
// step, is replaced by the first's saved one.
TEST(SavedDeviceServices, ALoadedHidRecordWritesTheSameSharedBlockAsTheSavedOne) {
  const base::Bytes code = velmor::testing::guest::pad_title_program_image();
  const velmor::testing::Bytes title =
      velmor::testing::title_program_ncch(velmor::testing::Bytes(code.begin(), code.end())).bytes;
  // Three Systems boot the same title: one supplies the record, one receives it, and one is
  // disturbed but never repaired, as the control.
  auto saved = loader::test_support::boot_ok(title);
  auto loaded = loader::test_support::boot_ok(title);
  auto unloaded = loader::test_support::boot_ok(title);
  ASSERT_TRUE(saved && loaded && unloaded);
  const std::array<System*, 3> systems = {saved.get(), loaded.get(), unloaded.get()};
  input::ConsoleInput input;
  input.buttons = input::BUTTON_A;
  input.circle_x = 0.25F;
  input.touch_active = 1;
  input.touch_x = 100;
  input.touch_y = 50;
  // The same input and frame count bring all three to the same state, including the guest memory
  // that the record does not carry.
  for (System* s : systems) {
    s->service_states.console_input = input;
    for (int frame = 0; frame < 60; ++frame) ASSERT_EQ(s->run_frame(), RUN_CONTINUE);
  }
  // Shows that the title has made its shared block. With address 0 the comparison at the end would
  // not be looking at the block.
  ASSERT_NE(saved->service_states.hid.shared_memory_physical, 0u);

  // Both get the same wrong indices, ticks and empty input, so the load is the only difference
  // between them afterwards.
  for (System* s : {loaded.get(), unloaded.get()}) {
    Hid& hid = s->service_states.hid;
    hid.pad_state = 0x0FFF;
    hid.pad_index = 5;
    hid.touch_index = 2;
    hid.pad_ticks = {1, 2};
    hid.touch_ticks = {3, 4};
    s->service_states.console_input = {};
  }
  {
    const Buffer bytes = hid_bytes(saved->service_states.hid, saved->service_states.console_input);
    WireReader r(bytes);
    auto back = read_hid_state(r);
    ASSERT_TRUE(back);
    // Only the service state and input are replaced. The writer is never given guest memory, so
    // the shared block keeps what this System's own 60 frames wrote.
    loaded->service_states.hid = std::move(back->hid);
    loaded->service_states.console_input = back->input;
  }
  EXPECT_EQ(loaded->service_states.console_input, input);

  // Changing the buttons and lifting the touch makes the coming frames write entries unlike the
  // earlier ones, so a wrong index shows in the block.
  input.buttons = input::BUTTON_B;
  input.touch_active = 0;
  for (System* s : systems) {
    for (int frame = 0; frame < 30; ++frame) {
      ASSERT_EQ(s->run_frame(), RUN_CONTINUE);
      // Set after the frame, so the first of the 30 still runs on the input held before: the
      // restored one in the loaded System, the cleared one in the control.
      s->service_states.console_input = input;
    }
  }
  // Each System's block is read through its own physical address, so the loaded one also depends
  // on the address that came from the record.
  const auto block = [](System& s) {
    std::vector<std::uint8_t> bytes(HID_SHARED_MEMORY_SIZE);
    s.memory->physical().read(s.service_states.hid.shared_memory_physical, bytes);
    return bytes;
  };
  EXPECT_EQ(block(*loaded), block(*saved));
  // Without the load the rings stay out of step.
  EXPECT_NE(block(*unloaded), block(*saved));
}

// A frame whose GX work was deferred when the state was saved runs the queue at its end.
TEST(SavedDeviceServices, ADeferredGxQueueRunsAtTheNextFrameEnd) {
  constexpr std::uint32_t BLOCK = 0x10000000;
  // The false pass is the control: the same queue must stay untouched when nothing was deferred.
  for (const bool deferred : {true, false}) {
    SCOPED_TRACE(deferred);
    auto before = System::create(SystemConfig{});
    // Mapped at the same address in both Systems, so the block address in the saved state is also
    // valid in the System that loads it.
    gsp_testing::map_block(*before, BLOCK);
    before->service_states.gsp.gx_deferred = deferred;
    const Buffer bytes = gsp_bytes(before->service_states.gsp);

    auto system = System::create(SystemConfig{});
    testing::FakeGpu& fake = testing::install_fake_gpu(*system, false);
    gsp_testing::map_block(*system, BLOCK);
    // One command list waiting in the GX queue.
    memory::GuestMemory& mem = *system->memory;
    // The queue header keeps its index in the lowest byte and its count in the next, so 0x0100 is
    // one entry at index 0. Once run, it reads 1: index 1, nothing waiting.
    mem.write_u32(BLOCK + 0x800, 0x0100);
    // The first entry starts 0x20 bytes after the queue header; command 1 there is the list.
    mem.write_u32(BLOCK + 0x820, 1);
    WireReader r(bytes);
    auto back = read_gsp_state(r);
    ASSERT_TRUE(back);
    // Must happen before end_frame, which acts on the loaded flag. The queue itself was written
    // straight to guest memory, as the record holds only the flag.
    system->service_states.gsp = std::move(*back);
    system->end_frame();

    std::size_t lists = 0;
    for (const testing::RanJob& job : fake.jobs()) lists += job.kind == 0 ? 1 : 0;
    EXPECT_EQ(lists, deferred ? 1u : 0u);
    EXPECT_EQ(mem.read_u32(BLOCK + 0x800), deferred ? 1u : 0x0100u);
    // Holds in both passes: the flag is used up by the frame end, so the queue is not run again on
    // its account.
    EXPECT_FALSE(system->service_states.gsp.gx_deferred);
  }
}

}  // namespace
}  // namespace velmor::core::services
