/*
 * Drives the HID service as a title would, sending raw command words and then reading the shared
 * block back from physical memory. The fixture's map_block fetches the handles, finds the block
 * and reports it as mapped; until then a frame writes nothing. Each call to frame stands for one
 * frame of input, after which the tests compare ring indices, tick stamps, entries and event state
 * at fixed offsets. The last test calls update_motion directly, without a system.
 */
#include "velmor-core/src/services/hid/hid.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "velmor-core/src/system/service_host.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;

// Takes every free page of BASE, so the next allocation there fails.
inline void drain_base(System& system) {
  memory::PhysicalMemory& physical = system.memory->physical();
  const memory::RegionSpan span = physical.region(memory::MemoryRegion::Base);
  // The ownership map is cut down to the pages of BASE, so the other regions keep their free
  // pages.
  auto owned = physical.ownership().subspan(span.first_page, span.page_count);
  std::fill(owned.begin(), owned.end(), std::uint8_t{1});
}

// phys is 0 until map_block sets it, so the tests that read the block through at() call map_block
// first.
class HidTest : public ServiceFixture {
 protected:
  // GetIPCHandles, then the title maps the block through the supervisor's hook.
  void map_block() {
    // In the reply, word 1 is the result and word 3 the handle of the block.
    send("hid:USER", {0x000A0000});
    ASSERT_EQ(word(1), 0u);
    const auto index = system->kernel->handles.get(word(3));
    ASSERT_TRUE(index);
    const auto* block = system->kernel->objects.as<kernel::SharedMemory>(*index);
    ASSERT_NE(block, nullptr);
    phys = block->physical_address;
    // Frames write samples only after this step; fetching the handles alone is not enough.
    ServiceHost{*system}.hid_block_mapped(0x10000000, phys);
  }
  void frame(const input::ConsoleInput& input) { Hid::update_shared_memory(*system, input); }
  template <class T>
  T at(std::uint32_t offset) {
    // The bytes are taken as they lie in memory, which matches the block's little-endian values on
    // a little-endian host.
    std::array<std::uint8_t, sizeof(T)> bytes{};
    system->memory->physical().read(phys + offset, bytes);
    return std::bit_cast<T>(bytes);
  }
  MotionSample sample_at(std::uint32_t offset) {
    return {at<std::int16_t>(offset), at<std::int16_t>(offset + 2), at<std::int16_t>(offset + 4)};
  }
  std::uint32_t pad_entry(std::uint32_t field) {
    // Follows the ring index at 0x010 to the newest entry: with index 1 the entry starts at 0x038.
    // Field 0 is the state, 4 the pressed bits and 8 the released bits.
    return at<std::uint32_t>(0x028 + at<std::uint32_t>(0x010) * 0x10 + field);
  }
  std::int16_t pad_circle(std::uint32_t field) {
    // The circle pad follows the three state words, so field 0 is x and field 2 is y.
    return at<std::int16_t>(0x028 + at<std::uint32_t>(0x010) * 0x10 + 12 + field);
  }
  const Hid& hid() const { return system->service_states.hid; }
  std::uint32_t phys = 0;
};

TEST_F(HidTest, GetIpcHandlesMakesTheBlockAndEventsOnce) {
  send("hid:USER", {0x000A0000});
  // Nine words: header, result, descriptor, the block's handle and five event handles.
  const Words first = words(9);
  EXPECT_EQ(first[0], 0x000A0047u);
  EXPECT_EQ(first[1], 0u);
  EXPECT_EQ(first[2], 0x14000000u);
  const auto block_index = system->kernel->handles.get(first[3]);
  ASSERT_TRUE(block_index);
  const auto* block = system->kernel->objects.as<kernel::SharedMemory>(*block_index);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->name, "HID");
  EXPECT_EQ(block->size, 0x2B0u);
  const char* names[] = {"HID:PadOrTouch1", "HID:PadOrTouch2", "HID:Accelerometer", "HID:Gyroscope",
                         "HID:DebugPad"};
  for (std::uint32_t i = 0; i < 5; ++i) {
    const auto index = system->kernel->handles.get(first[4 + i]);
    ASSERT_TRUE(index);
    const auto* event = system->kernel->objects.as<kernel::Event>(*index);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->name, names[i]);
    EXPECT_EQ(event->reset_type, kernel::ResetType::OneShot);
    // The index the service signals must be the object behind the handle the title waits on.
    EXPECT_EQ(*index, hid().events[i]);
  }
  // The second port must answer the very same handles, which shows that nothing was made twice.
  send("hid:SPVR", {0x000A0000});
  EXPECT_EQ(words(9), first);
}

TEST_F(HidTest, NoFreeBasePageAnswersOutOfMemoryAndMakesNothing) {
  drain_base(*system);
  // Counted before the request, so a block or event left behind by the failed call would show.
  const std::uint32_t objects = system->kernel->objects.size();
  ServiceLogCapture capture;
  send("hid:USER", {0x000A0000});
  // An error reply has only the result word, hence 0x40 in the header instead of 0x47.
  EXPECT_EQ(words(2), (Words{0x000A0040, 0xD86007F3}));
  EXPECT_EQ(system->kernel->objects.size(), objects);
  EXPECT_FALSE(hid().handles_made);
  EXPECT_NE(capture.take().find("HID shared memory"), std::string::npos);
}

TEST_F(HidTest, SimpleCommands) {
  // The low half of each reply header counts the plain words in steps of 0x40, the result
  // included: 0x80 is two words, and 0x180 is six, the result and five zeros.
  const struct {
    std::uint32_t header;
    Words reply;
  } cases[] = {
      {0x00150000, {0x00150080, 0, 0x41660000}},
      {0x00160000, {0x00160180, 0, 0, 0, 0, 0, 0}},
      {0x00170000, {0x00170080, 0, 63}},
      {0x00110000, {0x00110040, 0}},
  };
  for (const auto& c : cases) {
    send("hid:USER", {c.header});
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply);
  }
}

TEST_F(HidTest, NothingIsWrittenUntilTheBlockIsMapped) {
  send("hid:USER", {0x000A0000});
  frame({});
  // The service's own fields are checked, since there is no mapped block to read: neither the
  // rings nor the orientation may move.
  EXPECT_EQ(hid().pad_index, 0u);
  EXPECT_FALSE(hid().has_orientation);
}

TEST_F(HidTest, RingIndicesMoveFirstAndTicksStampOnWrap) {
  map_block();
  // Sixteen frames wrap the eight-entry rings twice. Frame 8 stamps 800 with 0 before it; frame 16
  // stamps 1600 and moves 800 to the previous stamp.
  for (std::uint64_t n = 1; n <= 16; ++n) {
    system->cpu.ticks = n * 100;
    frame({});
    EXPECT_EQ(at<std::uint32_t>(0x010), n % 8);
    EXPECT_EQ(at<std::uint32_t>(0x0B8), n % 8);
    if (n < 8) {
      EXPECT_EQ(at<std::uint64_t>(0x000), 0u);
    } else if (n < 16) {
      EXPECT_EQ(at<std::uint64_t>(0x000), 800u);
      EXPECT_EQ(at<std::uint64_t>(0x008), 0u);
      EXPECT_EQ(at<std::uint64_t>(0x0A8), 800u);
    } else {
      EXPECT_EQ(at<std::uint64_t>(0x000), 1600u);
      EXPECT_EQ(at<std::uint64_t>(0x008), 800u);
      EXPECT_EQ(at<std::uint64_t>(0x0B0), 800u);
    }
  }
}

TEST_F(HidTest, PadStateBitsAndCirclePad) {
  map_block();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Half a deflection sets no direction bit but still gives 75 in the entry, and -2.0 is clamped
  // to -150. NaN fails each direction comparison and reads as a centred stick.
  const struct {
    std::uint32_t buttons;
    float x;
    float y;
    std::uint32_t state;
    std::int16_t circle_x;
    std::int16_t circle_y;
  } cases[] = {
      {0, 0.6F, 0, 0x10000000, 90, 0},
      {0, -2.0F, 0, 0x20000000, -150, 0},
      {0, 0.5F, -0.5F, 0, 75, -75},
      {0, 0, 0.51F, 0x40000000, 0, 76},
      {0, 0, -1.0F, 0x80000000, 0, -150},
      {0x4000 | 0x100000, 0, 0, 0, 0, 0},            // ZL and bit 20 are not pad buttons
      {0x10000000 | 0x801, 0, 0, 0x10000801, 0, 0},  // a carried direction bit stays
      {0, nan, nan, 0, 0, 0},
  };
  // The frames run on one system, so each case lands in the next ring entry; the state and circle
  // values do not depend on the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    input::ConsoleInput input;
    input.buttons = c.buttons;
    input.circle_x = c.x;
    input.circle_y = c.y;
    frame(input);
    EXPECT_EQ(at<std::uint32_t>(0x01C), c.state);
    EXPECT_EQ(pad_entry(0), c.state);
    EXPECT_EQ(pad_circle(0), c.circle_x);
    EXPECT_EQ(pad_circle(2), c.circle_y);
  }
}

TEST_F(HidTest, PressedAndReleased) {
  map_block();
  input::ConsoleInput input;
  // From no buttons to 0x3 presses both bits; dropping to 0x2 then releases bit 0 alone, and the
  // bit still held appears in neither word.
  input.buttons = 0x3;
  frame(input);
  EXPECT_EQ(pad_entry(4), 0x3u);
  EXPECT_EQ(pad_entry(8), 0u);
  input.buttons = 0x2;
  frame(input);
  EXPECT_EQ(pad_entry(4), 0u);
  EXPECT_EQ(pad_entry(8), 0x1u);
}

TEST_F(HidTest, TouchEntriesOnlyWhileTouched) {
  map_block();
  input::ConsoleInput input;
  input.touch_active = 1;
  input.touch_x = 319;
  input.touch_y = 17;
  frame(input);
  // The first frame fills entry 1, hence the extra 8 bytes; the second fills entry 2, at 16.
  EXPECT_EQ(at<std::uint16_t>(0x0C8 + 8), 319);
  EXPECT_EQ(at<std::uint16_t>(0x0C8 + 8 + 2), 17);
  EXPECT_EQ(at<std::uint32_t>(0x0C8 + 8 + 4), 1u);
  input.touch_active = 0;
  frame(input);
  // Reads the whole 8-byte entry at once: x, y and the touched word must all be zero.
  EXPECT_EQ(at<std::uint64_t>(0x0C8 + 16), 0u);
}

TEST_F(HidTest, MotionSectionsFollowTheEnableCounts) {
  map_block();
  // Kept as an object index, so the event's signalled flag can be read directly.
  const std::uint32_t accel_event = hid().events[2];
  // Two enables and one disable leave one user, so the sensor must still run.
  send("hid:USER", {0x00110000});
  send("hid:USER", {0x00110000});
  send("hid:USER", {0x00120000});
  frame({});
  EXPECT_EQ(at<std::uint32_t>(HID_ACCELEROMETER_SECTION + 0x10), 1u);
  // Held level, gravity is -1 on y, and 512 raw units make one g. The same sample must stand in
  // the latest slot and in ring entry 1.
  EXPECT_EQ(sample_at(HID_ACCELEROMETER_SECTION + 0x18), (MotionSample{0, -512, 0}));
  EXPECT_EQ(sample_at(HID_ACCELEROMETER_SECTION + 0x20 + 6), (MotionSample{0, -512, 0}));
  EXPECT_TRUE(system->kernel->objects.as<kernel::Event>(accel_event)->signalled);
  EXPECT_EQ(at<std::uint32_t>(HID_GYROSCOPE_SECTION + 0x10), 0u);  // never enabled

  // The last user leaves, so the next frame must not move the index from 1.
  send("hid:USER", {0x00120000});
  frame({});
  EXPECT_EQ(at<std::uint32_t>(HID_ACCELEROMETER_SECTION + 0x10), 1u);  // stopped, kept
  // One disable more than there were enables: the count must stay at 0.
  send("hid:USER", {0x00120000});
  EXPECT_EQ(hid().accel_users, 0u);

  send("hid:USER", {0x00130000});
  // The index goes 1 to 31 and then 0, so the last of the 32 frames fills entry 0.
  for (int i = 0; i < 32; ++i) frame({});
  EXPECT_EQ(at<std::uint32_t>(HID_GYROSCOPE_SECTION + 0x10), 0u);  // 32 entries: wrapped
  EXPECT_EQ(hid().gyro_index, 0u);
}

TEST_F(HidTest, TiltGivesGravityAndRate) {
  map_block();
  send("hid:USER", {0x00110000});
  send("hid:USER", {0x00130000});
  // A level frame first sets the orientation that the next frame's rate is measured from.
  frame({});
  EXPECT_EQ(sample_at(HID_ACCELEROMETER_SECTION + 0x18), (MotionSample{0, -512, 0}));
  EXPECT_EQ(sample_at(HID_GYROSCOPE_SECTION + 0x18), (MotionSample{0, 0, 0}));
  input::ConsoleInput tilted;
  tilted.tilt_x = 0.3F;
  frame(tilted);
  // The tilt is in radians: -512 x sin 0.3 is about -151 and -512 x cos 0.3 about -489.
  EXPECT_EQ(sample_at(HID_ACCELEROMETER_SECTION + 0x18), (MotionSample{-151, -489, 0}));
  // The turn gives sin 0.15 x 6875.5, about 1027.5 degrees a second, and 14.375 raw units a degree
  // make it 14770.
  EXPECT_EQ(sample_at(HID_GYROSCOPE_SECTION + 0x18), (MotionSample{0, 0, 14770}));
  // An unchanged tilt has no rate, even though the device is still tilted.
  frame(tilted);
  EXPECT_EQ(sample_at(HID_GYROSCOPE_SECTION + 0x18), (MotionSample{0, 0, 0}));
}

TEST(HidMotion, ExtremeTiltsSaturateOrReadAsLevel) {
  // A swing from rest far beyond the sensor's range in one frame.
  for (const auto& [tilt, rate] : {std::pair{3.0F, 32767}, std::pair{-3.0F, -32768}}) {
    // A new record for each case, so the swing starts from level and not from the previous
    // extreme. The raw rate, near 98600 either way, is clamped to the s16 limits.
    Hid fresh;
    input::ConsoleInput level;
    (void)update_motion(fresh, level);
    level.tilt_x = tilt;
    EXPECT_EQ(update_motion(fresh, level).gyroscope.z, rate);
  }
  Hid hid;
  input::ConsoleInput input;
  // A NaN tilt makes the angle NaN, which fails the test for being above zero, so the level
  // orientation is used.
  input.tilt_x = std::numeric_limits<float>::quiet_NaN();
  const MotionSamples nan = update_motion(hid, input);
  EXPECT_EQ(nan.accelerometer, (MotionSample{0, -512, 0}));
}

}  // namespace
}  // namespace velmor::core::services
