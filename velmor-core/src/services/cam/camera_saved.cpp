// Writing and reading the saved camera service.
#include "velmor-core/src/services/cam/camera_saved.hpp"

#include <array>
#include <bit>
#include <optional>
#include <string_view>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/saved_pair.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {
namespace {

using ReceivePair = std::array<std::uint32_t, 2>;

// The refusal of a value the service would index with, logged once for each field.
base::WireError refuse_camera_field(std::string_view field, std::uint64_t value) {
  // The set is shared by every call in the process, so a second refusal of the same field returns
  // the error without another log line. The field string is the key, whatever value was refused.
  static log::OnceSet<std::string_view> once;
  if (once.first(field)) {
    log::logger("velmor_core::services::cam")
        .warn("a saved camera state was refused: {} is {}", field, value);
  }
  return base::WireError::bad_value;
}

// Both dimensions go out as varints and the three codes as raw bytes. read_camera_context takes
// them in this same order, so the two functions must change together.
void write_context(base::WireWriter& w, const CameraContext& context) {
  w.put_varint(context.width);
  w.put_varint(context.height);
  w.put_u8(context.format);
  w.put_u8(context.flip);
  w.put_u8(context.effect);
}

void write_port(base::WireWriter& w, const CameraPort& port) {
  // The index is widened to the 64-bit option that read_camera_port takes back, where it is
  // checked before it is narrowed again.
  cpu::write_opt_u64(w, port.camera ? std::optional<std::uint64_t>(*port.camera) : std::nullopt);
  w.put_bool(port.capturing);
  // One option stands for three fields. With receiving at 0 the destination and image size are not
  // written, so a loaded port has their default values instead.
  write_opt_u32_pair(w, port.receiving != 0
                            ? std::optional(ReceivePair{port.destination, port.image_size})
                            : std::nullopt);
  cpu::write_opt_u64(w, port.receive_at);
  w.put_bool(port.trimming);
  for (const std::uint16_t corner : {port.trim.x0, port.trim.y0, port.trim.x1, port.trim.y1}) {
    // The corners are unsigned in memory but may stand for negative positions. Read as signed,
    // 0xFF60 is -160, which zigzag turns into 319, a smaller number to store than 65376.
    w.put_zigzag(std::bit_cast<std::int16_t>(corner));
  }
  w.put_varint(port.transfer_bytes);
  cpu::write_opt_u64(w, port.next_interval_at);
  w.put_varint(port.interval_history.size());
  for (const std::uint64_t tick : port.interval_history) w.put_varint(tick);
  // The tag is written by hand and has to agree with take_option_tag in read_event_objects, which
  // reads the three slots only after a set tag.
  w.put_u8(port.events ? 1 : 0);
  if (port.events) {
    w.put_varint(port.events->received);
    w.put_varint(port.events->vsync);
    w.put_varint(port.events->buffer_error);
  }
}

base::Result<CameraSettings, base::WireError> read_camera_settings(base::WireReader& r) {
  CameraSettings settings;
  VELMOR_TRY(settings.context_a, read_camera_context(r));
  VELMOR_TRY(settings.context_b, read_camera_context(r));
  VELMOR_TRY(settings.current_context, r.take_varint());
  // Only 0 and 1 name a context.
  if (settings.current_context >= 2) {
    return std::unexpected(refuse_camera_field("current_context", settings.current_context));
  }
  VELMOR_TRY(settings.frame_rate_code, r.take_u8());
  return settings;
}

}  // namespace

// No counts are written for the cameras or ports: both arrays have a fixed length, and
// read_camera_state walks its own arrays in the same order. Another camera or port would therefore
// change the format.
base::Status<base::WireError> write_camera_state(base::WireWriter& w, const Camera& camera) {
  for (const CameraSettings& settings : camera.cameras) {
    write_context(w, settings.context_a);
    write_context(w, settings.context_b);
    w.put_varint(settings.current_context);
    w.put_u8(settings.frame_rate_code);
  }
  for (const CameraPort& port : camera.ports) write_port(w, port);
  return {};
}

base::Result<CameraContext, base::WireError> read_camera_context(base::WireReader& r) {
  CameraContext context;
  VELMOR_TRY(context.width, r.take_u16());
  VELMOR_TRY(context.height, r.take_u16());
  VELMOR_TRY(context.format, r.take_u8());
  VELMOR_TRY(context.flip, r.take_u8());
  VELMOR_TRY(context.effect, r.take_u8());
  return context;
}

base::Result<TrimWindow, base::WireError> read_trim_rect(base::WireReader& r) {
  std::array<std::uint16_t, 4> corners{};
  for (std::uint16_t& corner : corners) {
    VELMOR_TRY(const std::int16_t value, r.take_i16());
    corner = std::bit_cast<std::uint16_t>(value);
  }
  return TrimWindow{corners[0], corners[1], corners[2], corners[3]};
}

base::Result<std::vector<std::uint64_t>, base::WireError> read_u64_list(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<std::uint64_t> values;
  // The count comes from the input, so it sets the reservation only up to the given limit. Beyond
  // that the vector grows with values that were really read, and input that ends early fails in
  // take_varint.
  values.reserve(r.list_reservation(count, CAMERA_HISTORY_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::uint64_t value, r.take_varint());
    values.push_back(value);
  }
  return values;
}

base::Result<std::optional<CameraPortEvents>, base::WireError> read_event_objects(
    base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return std::optional<CameraPortEvents>();
  CameraPortEvents events;
  VELMOR_TRY(events.received, r.take_u32());
  VELMOR_TRY(events.vsync, r.take_u32());
  VELMOR_TRY(events.buffer_error, r.take_u32());
  return std::optional(events);
}

base::Result<CameraPort, base::WireError> read_camera_port(base::WireReader& r) {
  CameraPort port;
  // The index stays 64 bits wide until it has been compared with CAMERAS. Narrowed first, 256
  // would become 0 and pass as camera 0.
  VELMOR_TRY(const std::optional<std::uint64_t> camera, cpu::read_opt_u64(r));
  // The service picks the camera's settings by this index.
  if (camera && *camera >= CAMERAS) return std::unexpected(refuse_camera_field("camera", *camera));
  if (camera) port.camera = static_cast<std::uint8_t>(*camera);
  VELMOR_TRY(port.capturing, r.take_bool());
  VELMOR_TRY(const std::optional<ReceivePair> receive, read_opt_u32_pair<ReceivePair>(r));
  // Without the pair, receiving stays 0 as in a fresh port, which mirrors the condition in
  // write_port.
  if (receive) {
    port.receiving = 1;
    port.destination = (*receive)[0];
    port.image_size = (*receive)[1];
  }
  VELMOR_TRY(port.receive_at, cpu::read_opt_u64(r));
  VELMOR_TRY(port.trimming, r.take_bool());
  VELMOR_TRY(port.trim, read_trim_rect(r));
  VELMOR_TRY(port.transfer_bytes, r.take_u32());
  VELMOR_TRY(port.next_interval_at, cpu::read_opt_u64(r));
  VELMOR_TRY(port.interval_history, read_u64_list(r));
  // The service never keeps more; a longer list is no state it could have reached.
  if (port.interval_history.size() > FRAME_HISTORY_KEPT) {
    return std::unexpected(
        refuse_camera_field("the frame history's length", port.interval_history.size()));
  }
  VELMOR_TRY(port.events, read_event_objects(r));
  return port;
}

// The state is built in a local object and returned only when every part was read, so an error
// hands the caller no half-filled camera.
base::Result<Camera, base::WireError> read_camera_state(base::WireReader& r) {
  Camera camera;
  for (CameraSettings& settings : camera.cameras) {
    VELMOR_TRY(settings, read_camera_settings(r));
  }
  for (CameraPort& port : camera.ports) {
    VELMOR_TRY(port, read_camera_port(r));
  }
  return camera;
}

}  // namespace velmor::core::services
