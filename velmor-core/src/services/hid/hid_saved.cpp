// Writing and reading the saved HID service.
#include "velmor-core/src/services/hid/hid_saved.hpp"

#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/kernel/kernel_saved.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {

namespace {

// The fields have no tags, so their order here must stay that of read_hid_input.
void write_input(base::WireWriter& w, const input::ConsoleInput& input) {
  w.put_varint(input.buttons);
  w.put_f32(input.circle_x);
  w.put_f32(input.circle_y);
  w.put_f32(input.cstick_x);
  w.put_f32(input.cstick_y);
  // The position is saved only while touched; otherwise a single zero byte stands for it and the
  // coordinates come back as their defaults.
  write_opt_u16_pair(w, input.touch_active == 1
                            ? std::optional(std::pair(input.touch_x, input.touch_y))
                            : std::nullopt);
  w.put_f32(input.tilt_x);
  w.put_f32(input.tilt_y);
}

// The get-handles reply writes one word per listed handle into the command buffer.
base::Status<base::WireError> check_event_lists(const Hid& hid) {
  const std::size_t n = hid.event_handles.size();
  // make_handles fills both lists together, so a real state has 0 and 0 or 5 and 5. A longer
  // handle list would make the reply run past its nine words, and unequal lists would pair handles
  // with the wrong events.
  if ((n == 0 || n == HID_EVENT_COUNT) && hid.events.size() == n) return {};
  // Only the warning is limited to the first refusal; the error is returned each time.
  static log::Once once;
  if (once.first()) {
    log::logger("velmor_core::services::hid")
        .warn("a saved HID state was refused: {} event handles and {} events", n,
              hid.events.size());
  }
  return std::unexpected(base::WireError::bad_value);
}

}  // namespace

void write_opt_u16_pair(base::WireWriter& w,
                        const std::optional<std::pair<std::uint16_t, std::uint16_t>>& pair) {
  // The tag byte is 1 or 0, and the two values follow only after a 1.
  w.put_u8(pair ? 1 : 0);
  if (!pair) return;
  w.put_varint(pair->first);
  w.put_varint(pair->second);
}

base::Result<std::optional<std::pair<std::uint16_t, std::uint16_t>>, base::WireError>
read_opt_u16_pair(base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return std::optional<std::pair<std::uint16_t, std::uint16_t>>();
  VELMOR_TRY(const std::uint16_t first, r.take_u16());
  VELMOR_TRY(const std::uint16_t second, r.take_u16());
  return std::optional(std::pair(first, second));
}

// The record is purely positional: a field added, moved or resized here needs the same change in
// read_hid_state, or every later field is misread.
base::Status<base::WireError> write_hid_state(base::WireWriter& w, const Hid& hid,
                                              const input::ConsoleInput& input) {
  // handles_made has no field of its own. The presence of the handle carries it, and the reader
  // sets the flag from that.
  cpu::write_opt_u32(w, hid.handles_made ? std::optional(hid.shared_memory_handle) : std::nullopt);
  w.put_varint(hid.mapped_address);
  w.put_varint(hid.shared_memory_physical);
  kernel::write_u32_list(w, hid.event_handles);
  kernel::write_u32_list(w, hid.events);
  w.put_varint(hid.pad_state);
  w.put_varint(hid.pad_index);
  w.put_varint(hid.touch_index);
  w.put_varint(hid.accel_users);
  w.put_varint(hid.gyro_users);
  w.put_varint(hid.accel_index);
  w.put_varint(hid.gyro_index);
  // Pad, touch, accelerometer, gyroscope: read_hid_state assigns rings[0] to rings[3] in this
  // order.
  for (const RingStamps* ring :
       {&hid.pad_ticks, &hid.touch_ticks, &hid.accel_ticks, &hid.gyro_ticks}) {
    w.put_varint(ring->tick);
    w.put_varint(ring->previous_tick);
  }
  // The tag and four floats are the option that read_orientation takes; without an orientation
  // only the tag is written.
  w.put_u8(hid.has_orientation ? 1 : 0);
  if (hid.has_orientation) {
    for (const float v : hid.orientation) w.put_f32(v);
  }
  write_input(w, input);
  return {};
}

base::Result<std::array<RingStamps, 4>, base::WireError> read_ring_ticks(base::WireReader& r) {
  std::array<RingStamps, 4> rings{};
  // Each ring is filled in place, tick first, and the first failed read ends the whole call.
  for (RingStamps& ring : rings) {
    VELMOR_TRY(ring.tick, r.take_varint());
    VELMOR_TRY(ring.previous_tick, r.take_varint());
  }
  return rings;
}

base::Result<std::optional<std::array<float, 4>>, base::WireError> read_orientation(
    base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  // An absent orientation is a valid result, distinct from a read error.
  if (!present) return std::optional<std::array<float, 4>>();
  std::array<float, 4> q{};
  for (float& v : q) {
    VELMOR_TRY(v, r.take_f32());
  }
  return std::optional(q);
}

base::Result<input::ConsoleInput, base::WireError> read_hid_input(base::WireReader& r) {
  // Starts from the defaults, so an absent touch leaves touch_active and both coordinates at their
  // initial values.
  input::ConsoleInput input;
  VELMOR_TRY(input.buttons, r.take_u32());
  VELMOR_TRY(input.circle_x, r.take_f32());
  VELMOR_TRY(input.circle_y, r.take_f32());
  VELMOR_TRY(input.cstick_x, r.take_f32());
  VELMOR_TRY(input.cstick_y, r.take_f32());
  VELMOR_TRY(const auto touch, read_opt_u16_pair(r));
  if (touch) {
    input.touch_active = 1;
    input.touch_x = touch->first;
    input.touch_y = touch->second;
  }
  VELMOR_TRY(input.tilt_x, r.take_f32());
  VELMOR_TRY(input.tilt_y, r.take_f32());
  return input;
}

// Everything is read into a local record, so an error part way through leaves the caller's running
// service as it was.
base::Result<SavedHid, base::WireError> read_hid_state(base::WireReader& r) {
  SavedHid saved;
  Hid& hid = saved.hid;
  VELMOR_TRY(const std::optional<std::uint32_t> handle, cpu::read_opt_u32(r));
  hid.handles_made = handle.has_value();
  // Zero is only a filler here; handles_made decides whether the handle counts.
  hid.shared_memory_handle = handle.value_or(0);
  VELMOR_TRY(hid.mapped_address, r.take_u32());
  VELMOR_TRY(hid.shared_memory_physical, r.take_u32());
  VELMOR_TRY(hid.event_handles, kernel::read_u32_list(r));
  VELMOR_TRY(hid.events, kernel::read_u32_list(r));
  // Checked as soon as both lists are read, before the rest of the record is taken.
  VELMOR_TRY_STATUS(check_event_lists(hid));
  VELMOR_TRY(hid.pad_state, r.take_u32());
  VELMOR_TRY(hid.pad_index, r.take_u32());
  VELMOR_TRY(hid.touch_index, r.take_u32());
  VELMOR_TRY(hid.accel_users, r.take_u32());
  VELMOR_TRY(hid.gyro_users, r.take_u32());
  VELMOR_TRY(hid.accel_index, r.take_u32());
  VELMOR_TRY(hid.gyro_index, r.take_u32());
  VELMOR_TRY(const auto rings, read_ring_ticks(r));
  hid.pad_ticks = rings[0];
  hid.touch_ticks = rings[1];
  hid.accel_ticks = rings[2];
  hid.gyro_ticks = rings[3];
  VELMOR_TRY(const auto orientation, read_orientation(r));
  hid.has_orientation = orientation.has_value();
  // The zeros are not used as an orientation: with has_orientation false, update_motion takes the
  // current tilt as the previous one too, and the first rate is zero.
  hid.orientation = orientation.value_or(std::array<float, 4>{});
  VELMOR_TRY(saved.input, read_hid_input(r));
  return saved;
}

}  // namespace velmor::core::services
