// The HID commands and the per-frame writer of the input block.
#include "velmor-core/src/services/hid/hid.hpp"

#include <bit>
#include <string>
#include <string_view>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/hid/input_sample.hpp"
#include "velmor-core/src/services/physical_write.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// The command number is the upper half of the request header, so the title's 0x000A0000 arrives
// here as 0x0A.
constexpr std::uint16_t GET_IPC_HANDLES = 0x0A;
constexpr std::uint16_t ENABLE_ACCELEROMETER = 0x11;
constexpr std::uint16_t DISABLE_ACCELEROMETER = 0x12;
constexpr std::uint16_t ENABLE_GYROSCOPE_LOW = 0x13;
constexpr std::uint16_t DISABLE_GYROSCOPE_LOW = 0x14;
constexpr std::uint16_t GET_GYROSCOPE_LOW_RAW_TO_DPS_COEFFICIENT = 0x15;
constexpr std::uint16_t GET_GYROSCOPE_LOW_CALIBRATE_PARAM = 0x16;
constexpr std::uint16_t GET_SOUND_VOLUME = 0x17;

// The order is fixed: signal() takes a position in this list, and the handles are answered in the
// same order. Positions 0 and 1 follow the pad and touch rings, 2 the accelerometer, 3 the
// gyroscope.
constexpr std::array<std::string_view, 5> EVENT_NAMES = {
    "HID:PadOrTouch1", "HID:PadOrTouch2", "HID:Accelerometer", "HID:Gyroscope", "HID:DebugPad"};
// The ring lengths are tied to the block's layout. Eight pad entries of 0x10 bytes from 0x028 end
// at 0x0A8, where the touch section starts; eight touch entries of 8 bytes from 0x0C8 end at
// 0x108, the accelerometer section; its eight 6-byte entries from 0x128 end at 0x158, the
// gyroscope section.
constexpr std::uint32_t PAD_ENTRIES = 8;
constexpr std::uint32_t TOUCH_ENTRIES = 8;
constexpr std::uint32_t ACCEL_ENTRIES = 8;
constexpr std::uint32_t GYRO_ENTRIES = 32;
// Keeps bits 0-11 and the direction bits 28-31; a bit such as 0x4000 never reaches the title
// through the pad word.
constexpr std::uint32_t PAD_BUTTONS = 0xF0000FFF;
constexpr float CIRCLE_SCALE = 150.0F;

log::Logger& hid_log() {
  static log::Logger& logger = log::logger("velmor_core::services::hid");
  return logger;
}

// The block and the five events, made once; false (nothing made) when BASE has no free page.
bool make_handles(System& system) {
  Hid& hid = system.service_states.hid;
  // A repeated request, from either port, answers the handles made the first time.
  if (hid.handles_made) return true;
  memory::PhysicalMemory& physical = system.memory->physical();
  // The page is taken before any kernel object is made, so a failure here leaves nothing to undo
  // and a later request can try again.
  const auto page = physical.alloc(memory::MemoryRegion::Base, 0x1000);
  if (!page) {
    hid_log().error("HID shared memory");
    return false;
  }
  kernel::Kernel& k = *system.kernel;
  kernel::SharedMemory block;
  block.name = "HID";
  block.size = HID_SHARED_MEMORY_SIZE;
  block.physical_address = page->phys;
  const std::uint32_t block_index = k.insert_object(std::move(block));
  hid.shared_memory_handle = k.handles.insert(k, block_index, "HID shared memory");
  for (const std::string_view name : EVENT_NAMES) {
    const auto [index, handle] = k.create_event(name, kernel::ResetType::OneShot);
    k.objects.retain(index);  // the service's own reference
    // The handle goes to the title and the object index stays for signal(). Both lists grow
    // together, so one position means the same event in each.
    hid.event_handles.push_back(handle);
    hid.events.push_back(index);
  }
  hid.handles_made = true;
  return true;
}

void get_ipc_handles(System& system, CommandBuffer buffer) {
  if (!make_handles(system)) {
    buffer.reply_result(GET_IPC_HANDLES, kernel::RESULT_OUT_OF_MEMORY);
    return;
  }
  const Hid& hid = system.service_states.hid;
  // Command 0x0A with one plain word (1 << 6) and seven translated words: the descriptor and six
  // handles.
  buffer.write(0, 0x000A0047);
  buffer.write(1, 0);
  // The descriptor holds the handle count less one in its top bits: 5 << 26 is 0x14000000.
  buffer.write(2, 0x14000000);  // six handles follow
  buffer.write(3, hid.shared_memory_handle);
  for (std::uint32_t i = 0; i < hid.event_handles.size(); ++i) {
    buffer.write(4 + i, hid.event_handles[i]);
  }
}

void signal(System& system, std::size_t position) {
  const Hid& hid = system.service_states.hid;
  // The list is empty until the handles are made, so an early signal does nothing.
  if (position < hid.events.size()) system.kernel->signal_event(hid.events[position]);
}

void write_pad(System& system, const input::ConsoleInput& input, std::uint64_t now) {
  Hid& hid = system.service_states.hid;
  const std::uint32_t base = hid.shared_memory_physical;
  const std::uint32_t state = pad_state_of(input);
  // Read before the new state replaces it, because the pressed and released words are differences
  // from the last frame. Going from 0x3 to 0x2 gives pressed 0 and released 0x1.
  const std::uint32_t previous = hid.pad_state;
  hid.pad_state = state;
  // The index moves before the write, so the first frame fills entry 1 and the eighth fills entry
  // 0.
  hid.pad_index = (hid.pad_index + 1) % PAD_ENTRIES;
  hid.pad_ticks.on_index(hid.pad_index, now);

  write_physical_le(system, base + 0x000, hid.pad_ticks.tick);
  write_physical_le(system, base + 0x008, hid.pad_ticks.previous_tick);
  write_physical_le(system, base + 0x010, hid.pad_index);
  write_physical_le(system, base + 0x01C, state);
  // One entry is the state, the newly pressed bits, the newly released bits, then circle x and y
  // as signed 16-bit values.
  std::array<std::uint8_t, 16> entry{};
  base::store_le(entry.data(), state);
  base::store_le(entry.data() + 4, state & ~previous);
  base::store_le(entry.data() + 8, previous & ~state);
  // Clamped before scaling, so -2.0 gives -150, stored as 0xFF6A; 0.51 gives 76.5 and is cut to
  // 76.
  base::store_le(entry.data() + 12, std::bit_cast<std::uint16_t>(
                                        truncate_s16(clamp_unit(input.circle_x) * CIRCLE_SCALE)));
  base::store_le(entry.data() + 14, std::bit_cast<std::uint16_t>(
                                        truncate_s16(clamp_unit(input.circle_y) * CIRCLE_SCALE)));
  write_physical(system, base + 0x028 + hid.pad_index * 0x10, entry);
}

void write_touch(System& system, const input::ConsoleInput& input, std::uint64_t now) {
  Hid& hid = system.service_states.hid;
  const std::uint32_t base = hid.shared_memory_physical;
  hid.touch_index = (hid.touch_index + 1) % TOUCH_ENTRIES;
  hid.touch_ticks.on_index(hid.touch_index, now);
  write_physical_le(system, base + 0x0A8, hid.touch_ticks.tick);
  write_physical_le(system, base + 0x0B0, hid.touch_ticks.previous_tick);
  write_physical_le(system, base + 0x0B8, hid.touch_index);
  // Starts as zeros and is written even when nothing is touched, so an old touch does not stay in
  // the ring.
  std::array<std::uint8_t, 8> entry{};
  if (input.touch_active != 0) {
    base::store_le(entry.data(), input.touch_x);
    base::store_le(entry.data() + 2, input.touch_y);
    base::store_le(entry.data() + 4, std::uint32_t{input.touch_active});
  }
  write_physical(system, base + 0x0C8 + hid.touch_index * 8, entry);
}

}  // namespace

std::uint32_t pad_state_of(const input::ConsoleInput& input) {
  // The mask touches only the buttons; the stick's directions are added afterwards. A circle_x of
  // 0.6 alone gives 0x10000000.
  return (input.buttons & PAD_BUTTONS) | direction_bits(input.circle_x, input.circle_y, 28);
}

// Cases that break share the plain success reply at the end, while those with their own reply
// return at once. An unknown command returns false with no reply written.
bool Hid::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  Hid& hid = system.service_states.hid;
  const std::uint16_t id = command_id(header);
  switch (id) {
    case GET_IPC_HANDLES:
      get_ipc_handles(system, buffer);
      return true;
    case ENABLE_ACCELEROMETER:
      ++hid.accel_users;
      hid_log().info("hid:USER EnableAccelerometer (users={})", hid.accel_users);
      break;
    case DISABLE_ACCELEROMETER:
      // Stops at zero: an unsigned count would otherwise wrap to a huge value and leave the sensor
      // running.
      if (hid.accel_users > 0) --hid.accel_users;
      break;
    case ENABLE_GYROSCOPE_LOW:
      ++hid.gyro_users;
      hid_log().info("hid:USER EnableGyroscopeLow (users={})", hid.gyro_users);
      break;
    case DISABLE_GYROSCOPE_LOW:
      if (hid.gyro_users > 0) --hid.gyro_users;
      break;
    case GET_GYROSCOPE_LOW_RAW_TO_DPS_COEFFICIENT:
      // The same 14.375 that update_motion multiplies the rate by, sent as its float bits
      // 0x41660000.
      buffer.reply_words(id, {std::bit_cast<std::uint32_t>(14.375F)});
      return true;
    case GET_GYROSCOPE_LOW_CALIBRATE_PARAM:
      buffer.reply_words(id, {0, 0, 0, 0, 0});
      return true;
    case GET_SOUND_VOLUME:
      buffer.reply_words(id, {63});
      return true;
    default:
      return false;
  }
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
  return true;
}

// The caller must have advanced the index already. The sample is stored twice: at 0x18 as the
// latest, and in the ring from 0x20 at 6 bytes an entry, so index 1 lands at 0x26.
void Hid::write_motion_section(System& system, std::uint32_t section, RingStamps& ring,
                               std::uint32_t index, std::uint64_t tick, MotionSample sample) {
  ring.on_index(index, tick);
  write_physical_le(system, section + 0x00, ring.tick);
  write_physical_le(system, section + 0x08, ring.previous_tick);
  write_physical_le(system, section + 0x10, index);
  std::array<std::uint8_t, 6> bytes{};
  base::store_le(bytes.data(), std::bit_cast<std::uint16_t>(sample.x));
  base::store_le(bytes.data() + 2, std::bit_cast<std::uint16_t>(sample.y));
  base::store_le(bytes.data() + 4, std::bit_cast<std::uint16_t>(sample.z));
  write_physical(system, section + 0x18, bytes);
  write_physical(system, section + 0x20 + index * 6, bytes);
}

void Hid::update_shared_memory(System& system, const input::ConsoleInput& input) {
  Hid& hid = system.service_states.hid;
  // Leaves before any index, stamp or orientation changes, so the rings start from their initial
  // state once the block is mapped.
  if (hid.shared_memory_physical == 0) return;
  const std::uint64_t now = system.cpu.ticks;
  write_pad(system, input, now);
  write_touch(system, input, now);
  // Signalled after both sections are written, so a woken title finds this frame's samples.
  signal(system, 0);
  signal(system, 1);

  // Runs even with both sensors off, to keep the orientation current. Otherwise the first
  // gyroscope sample after enabling would measure the turn since some much older frame.
  const MotionSamples motion = update_motion(hid, input);
  const std::uint32_t base = hid.shared_memory_physical;
  if (hid.accel_users > 0) {
    // With no users the index, stamps and last sample stay as they were.
    hid.accel_index = (hid.accel_index + 1) % ACCEL_ENTRIES;
    write_motion_section(system, base + HID_ACCELEROMETER_SECTION, hid.accel_ticks, hid.accel_index,
                         now, motion.accelerometer);
    signal(system, 2);
  }
  if (hid.gyro_users > 0) {
    hid.gyro_index = (hid.gyro_index + 1) % GYRO_ENTRIES;
    write_motion_section(system, base + HID_GYROSCOPE_SECTION, hid.gyro_ticks, hid.gyro_index, now,
                         motion.gyroscope);
    signal(system, 3);
  }
}

}  // namespace velmor::core::services
