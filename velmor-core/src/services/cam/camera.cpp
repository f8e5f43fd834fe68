// The cam:u and cam:s commands: capture and receive set-ups on the ports, camera selection,
// the settings of each camera, and the fixed answers.
#include "velmor-core/src/services/cam/camera.hpp"

#include <algorithm>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/cam/host_camera_source.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/event_reply.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// Level 28, summary 7, module 6, description 1021: a size no transfer takes.
constexpr kernel::ResultCode RESULT_BAD_TRANSFER_SIZE{0xE0E01BFD};
// The three commands that hand out a port event, 0x05, 0x06 and 0x07, all pass this name with the
// handle.
constexpr std::string_view EVENT_HANDLE_NAME = "cam event";

// The calibration words the title reads back: 1.0, -35.0, 64.0, 64.0, 250.0, 35.0 and the
// 640 x 480 image size among zeroes.
constexpr std::array<std::uint32_t, 16> CALIBRATION_WORDS{
    0x00000000, 0x3F800000, 0x00000000, 0xC20C0000, 0x00000000, 0x00000000, 0x00000000, 0x42800000,
    0x42800000, 0x437A0000, 0x420C0000, 0x01E00280, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
};

// Width x height of a size code; codes past the table mean 320 x 240.
struct ImageSize {
  std::uint16_t width;
  std::uint16_t height;
};
// Code 0 gives 640 x 480 and code 7 gives 400 x 240. Code 8 is past the table and gives 320 x 240,
// the same as code 1.
ImageSize size_of_code(std::uint32_t code) {
  constexpr std::array<ImageSize, 8> SIZES{{
      {640, 480},
      {320, 240},
      {160, 120},
      {352, 288},
      {176, 144},
      {256, 192},
      {512, 384},
      {400, 240},
  }};
  return code < SIZES.size() ? SIZES[code] : ImageSize{320, 240};
}

log::Logger& cam_log() {
  static log::Logger& logger = log::logger("velmor_core::services::cam");
  return logger;
}

constexpr std::uint16_t low16(std::uint32_t word) {
  return static_cast<std::uint16_t>(word);
}
// Byte 0 is the lowest: byte_of(0x04030201, 2) is 0x03. The index must stay within 0-3, since a
// shift by 32 or more is undefined.
constexpr std::uint8_t byte_of(std::uint32_t word, unsigned index) {
  return static_cast<std::uint8_t>(word >> (8 * index));
}

// The host source is shared by both ports, so it has to stay active while either of them captures.
bool any_capturing(const Camera& camera) {
  return std::ranges::any_of(camera.ports, [](const CameraPort& p) { return p.capturing; });
}

// The system may have no camera source; the port state is then still kept, and only the
// notification is dropped.
void tell_source(System& system, bool active) {
  if (system.camera_source) system.camera_source->set_active(active);
}

// Ports whose bit is set, port 0 first.
template <class Change>
void each_port(Camera& camera, std::uint32_t port_mask, Change change) {
  (void)each_selected_port(camera.ports, port_mask, [&](CameraPort& port) {
    // each_selected_port stops at the first false, so returning true is what makes the change
    // reach every selected port.
    change(port);
    return true;
  });
}

// Receive and capture may be set up in either order. A receive that was set up first has no
// completion time yet and gets it here, one frame interval from now. Mask bits above the two ports
// are ignored.
void start_capture(System& system, std::uint32_t port_mask) {
  Camera& camera = system.service_states.camera;
  for (std::uint32_t i = 0; i < CAMERA_PORTS; ++i) {
    if ((port_mask & (1u << i)) == 0) continue;
    CameraPort& port = camera.ports[i];
    if (!port.camera) {
      cam_log().warn("cam: port {} captures with no camera on it", i);
      // The port is only skipped: the other one can still start, and the command still gets its
      // empty success reply.
      continue;
    }
    // A port that already captures keeps its pending receive as it is.
    if (port.capturing) continue;
    port.capturing = true;
    if (port.receiving != 0) {
      port.receive_at = system.cpu.ticks + frame_interval_ticks(camera, port);
    }
  }
  tell_source(system, any_capturing(camera));
}

void stop_capture(System& system, std::uint32_t port_mask) {
  Camera& camera = system.service_states.camera;
  each_port(camera, port_mask, [](CameraPort& port) {
    // Only the completion time is dropped. The receiving flag stays 1, so a later start_capture
    // gives the same receive a new time, and next_interval_at stays because the frame-interval
    // timer does not depend on capturing.
    port.capturing = false;
    port.receive_at.reset();
  });
  tell_source(system, any_capturing(camera));
}

void set_up_receive(System& system, CommandBuffer buffer, std::uint16_t id) {
  Camera& camera = system.service_states.camera;
  // The request words are read before reply_event_handle runs, because the reply goes into the
  // same command buffer.
  const std::uint32_t index = single_port(buffer.read(2));
  const CameraPortEvents events = Camera::port_events(system, index);
  if (auto* received = system.kernel->objects.as<kernel::Event>(events.received)) {
    // A signal left from an earlier frame would end the title's wait before the new frame is
    // there.
    received->signalled = false;
  }
  CameraPort& port = camera.ports[index];
  port.receiving = 1;
  port.destination = buffer.read(1);
  port.image_size = buffer.read(3);
  // Drops the time of a receive this one replaces. Without a capturing port the new receive stays
  // untimed until start_capture.
  port.receive_at.reset();
  if (port.capturing) port.receive_at = system.cpu.ticks + frame_interval_ticks(camera, port);
  reply_event_handle(system, buffer, id, events.received, EVENT_HANDLE_NAME);
}

// Port 0 takes the lowest selected camera and port 1 can only take camera 2. Mask 1 gives camera 0
// and none, mask 5 gives cameras 0 and 2, mask 4 puts camera 2 on both ports, mask 3 uses camera 0
// alone, and mask 0 empties both ports.
void activate(System& system, std::uint32_t camera_mask) {
  Camera& camera = system.service_states.camera;
  std::optional<std::uint8_t> first;
  if ((camera_mask & 1) != 0) {
    first = 0;
  } else if ((camera_mask & 2) != 0) {
    first = 1;
  } else if ((camera_mask & 4) != 0) {
    first = 2;
  }
  const std::optional<std::uint8_t> second =
      (camera_mask & 4) != 0 ? std::optional<std::uint8_t>(2) : std::nullopt;
  const std::array<std::optional<std::uint8_t>, CAMERA_PORTS> chosen{first, second};
  for (std::uint32_t i = 0; i < CAMERA_PORTS; ++i) {
    CameraPort& port = camera.ports[i];
    if (chosen[i] && chosen[i] == port.camera) continue;  // the same camera keeps its timers
    // Reached when the camera changes or the port is left empty. Capturing ends, so the title must
    // start it again on the new camera.
    port.capturing = false;
    port.receive_at.reset();
    port.next_interval_at.reset();
    port.camera = chosen[i];
    // The new camera must already be on the port here, since the interval is worked out from the
    // port's camera.
    if (port.camera) port.next_interval_at = system.cpu.ticks + frame_interval_ticks(camera, port);
  }
  // Changing cameras may have stopped the last capturing port, so the source's state is worked out
  // again.
  tell_source(system, any_capturing(camera));
}

// An empty value means the image size cannot be sent; the reply then holds only the error result
// and no value word.
void reply_transfer(CommandBuffer buffer, std::uint16_t id, std::optional<std::uint32_t> value) {
  if (value) {
    buffer.reply_words(id, {*value});
  } else {
    buffer.reply_result(id, RESULT_BAD_TRANSFER_SIZE);
  }
}

// Up to five frame-interval times, newest first and zero past the history, into the caller's
// static buffer 0 as far as it holds them.
void reply_frame_history(System& system, CommandBuffer buffer, std::uint16_t id) {
  // Both request words are read before the reply below overwrites words 0 to 3 of the same buffer.
  const CameraPort& port = system.service_states.camera.ports[single_port(buffer.read(1))];
  // The cap bounds the allocation: whatever count the title asks for, at most 5 x 8 = 40 bytes are
  // made.
  const std::uint32_t count = std::min(buffer.read(2), FRAME_HISTORY_KEPT);
  std::vector<std::uint8_t> bytes(8 * std::size_t{count}, 0);
  for (std::uint32_t j = 0; j < count && j < port.interval_history.size(); ++j) {
    for (std::uint32_t b = 0; b < 8; ++b) {
      // Each tick is laid out as eight bytes, lowest first, independent of the host's byte order.
      bytes[8 * j + b] = static_cast<std::uint8_t>(port.interval_history[j] >> (8 * b));
    }
  }
  const kernel::GuestThread* thread = system.kernel->current_thread();
  const StaticBuffer target =
      read_static_buffer(*system.memory, thread != nullptr ? thread->tls_address : 0, 0);
  // The cut is by bytes, not entries: a 20-byte target receives two full times and half of the
  // third.
  const auto length = std::min(static_cast<std::uint32_t>(bytes.size()), target.size);
  if (length != 0) system.memory->write_bytes(target.address, std::span(bytes.data(), length));
  buffer.write(0, make_header(id, 1, 2));
  buffer.write(1, 0);
  // The descriptor reports the length actually written, above bit 14, not the one requested: 40
  // bytes give (40 << 14) | 2 = 0xA0002.
  buffer.write(2, (length << 14) | 2);
  buffer.write(3, target.address);
}

// 0x34 and 0x35: word 1 holds the camera mask, context mask, flip and effect, one a byte.
void set_image(Camera& camera, std::uint32_t selectors, ImageSize size) {
  // For example 0x02010301 selects camera mask 1, both contexts (mask 3), flip 1 and effect 2.
  const std::uint8_t cameras = byte_of(selectors, 0);
  const std::uint8_t contexts = byte_of(selectors, 1);
  camera.set_flip(cameras, byte_of(selectors, 2), contexts);
  camera.set_effect(cameras, byte_of(selectors, 3), contexts);
  camera.set_size(cameras, size.width, size.height, contexts);
}

// The rate belongs to the camera, not to one of its contexts. Times already set on a port stay as
// they are; the new rate counts from the next interval computed.
void set_frame_rate(Camera& camera, std::uint32_t camera_mask, std::uint8_t code) {
  for (std::uint32_t i = 0; i < CAMERAS; ++i) {
    if ((camera_mask & (1u << i)) != 0) camera.cameras[i].frame_rate_code = code;
  }
}

// Cameras 0 and 2 give 5. With camera 2 on both ports the bit is set once, giving 4.
std::uint32_t active_camera_bits(const Camera& camera) {
  std::uint32_t bits = 0;
  for (const CameraPort& port : camera.ports) {
    if (port.camera) bits |= 1u << *port.camera;
  }
  return bits;
}

// Commands that act on the ports; false for any other.
bool port_request(System& system, CommandBuffer buffer, std::uint16_t id) {
  Camera& camera = system.service_states.camera;
  const std::uint32_t w1 = buffer.read(1);
  switch (id) {
    // Cases that break share the empty success reply after the switch. Cases with an answer of
    // their own must return true, or that reply would overwrite it.
    case 0x01:
      start_capture(system, w1);
      break;
    case 0x02:
      stop_capture(system, w1);
      break;
    case 0x03:
      // Answers 1 only if every selected port is capturing; a mask that selects no port also gives
      // 1.
      buffer.reply_words(
          id, {each_selected_port(camera.ports, w1, [](const CameraPort& p) { return p.capturing; })
                   ? 1u
                   : 0u});
      return true;
    case 0x05:
      reply_event_handle(system, buffer, id, Camera::port_events(system, single_port(w1)).vsync,
                         EVENT_HANDLE_NAME);
      return true;
    case 0x06:
      reply_event_handle(system, buffer, id,
                         Camera::port_events(system, single_port(w1)).buffer_error,
                         EVENT_HANDLE_NAME);
      return true;
    case 0x07:
      set_up_receive(system, buffer, id);
      return true;
    case 0x08:
      // Asks whether the receives are finished: 1 when no selected port still has one waiting,
      // which includes a mask that selects none.
      buffer.reply_words(id,
                         {each_selected_port(camera.ports, w1,
                                             [](const CameraPort& p) { return p.receiving == 0; })
                              ? 1u
                              : 0u});
      return true;
    case 0x09: {
      // Wraps in 32 bits: the value is only reported back.
      const auto bytes = static_cast<std::uint32_t>(std::uint64_t{low16(buffer.read(2))} * 2 *
                                                    low16(buffer.read(3)));
      // A 640 by 480 request stores 640 x 2 x 480 = 614,400.
      each_port(camera, w1, [&](CameraPort& port) { port.transfer_bytes = bytes; });
      break;
    }
    case 0x0B: {
      // Here the title gives the byte count itself, so it is at most 65,535, while 0x09 can store
      // a full 32-bit product.
      const std::uint16_t bytes = low16(buffer.read(2));
      each_port(camera, w1, [&](CameraPort& port) { port.transfer_bytes = bytes; });
      break;
    }
    case 0x0C:
      buffer.reply_words(id, {camera.ports[single_port(w1)].transfer_bytes});
      return true;
    case 0x0E: {
      // Only the lowest byte counts: 0x100 turns trimming off.
      const bool on = byte_of(buffer.read(2), 0) != 0;
      each_port(camera, w1, [&](CameraPort& port) { port.trimming = on; });
      break;
    }
    case 0x0F:
      buffer.reply_words(id, {camera.ports[single_port(w1)].trimming ? 1u : 0u});
      return true;
    case 0x10: {
      const TrimWindow window{low16(buffer.read(2)), low16(buffer.read(3)), low16(buffer.read(4)),
                              low16(buffer.read(5))};
      // The corners are stored unchecked and in the order given, so code that uses the window must
      // cope with reversed or outlying values.
      each_port(camera, w1, [&](CameraPort& port) { port.trim = window; });
      break;
    }
    case 0x11: {
      const TrimWindow& t = camera.ports[single_port(w1)].trim;
      buffer.reply_words(id, {t.x0, t.y0, t.x1, t.y1});
      return true;
    }
    case 0x12: {
      // Words 2-3 are the size of the window and words 4-5 that of the camera image. The result
      // replaces the same window that 0x10 sets and 0x11 reads.
      const TrimWindow window = centred_window(low16(buffer.read(2)), low16(buffer.read(3)),
                                               low16(buffer.read(4)), low16(buffer.read(5)));
      each_port(camera, w1, [&](CameraPort& port) { port.trim = window; });
      break;
    }
    case 0x2A:
      reply_frame_history(system, buffer, id);
      return true;
    default:
      return false;
  }
  buffer.reply_words(id, {});
  return true;
}

// Commands that act on the cameras' settings; false for any other.
bool camera_request(System& system, CommandBuffer buffer, std::uint16_t id) {
  Camera& camera = system.service_states.camera;
  const std::uint32_t w1 = buffer.read(1);
  const std::uint32_t w2 = buffer.read(2);
  switch (id) {
    case 0x13:
      activate(system, w1);
      break;
    case 0x14: {
      // The same choice as in single_port: value 2 selects context B, while 0, 1 and 3 select
      // context A.
      const std::uint64_t context = (w2 & 1) == 0 && (w2 & 2) != 0 ? 1 : 0;
      for (std::uint32_t i = 0; i < CAMERAS; ++i) {
        if ((w1 & (1u << i)) != 0) camera.cameras[i].current_context = context;
      }
      break;
    }
    case 0x1D:
      camera.set_flip(w1, byte_of(w2, 0), buffer.read(3));
      break;
    case 0x1E:
      // The context mask is in word 8, unlike the other set-up commands here, which have it in
      // word 3. Words 4 to 7 are not used.
      camera.set_size(w1, low16(w2), low16(buffer.read(3)), buffer.read(8));
      break;
    case 0x1F: {
      const ImageSize size = size_of_code(w2);
      camera.set_size(w1, size.width, size.height, buffer.read(3));
      break;
    }
    case 0x20:
      set_frame_rate(camera, w1, byte_of(w2, 0));
      break;
    case 0x22:
      camera.set_effect(w1, byte_of(w2, 0), buffer.read(3));
      break;
    case 0x25:
      camera.set_format(w1, byte_of(w2, 0), buffer.read(3));
      break;
    case 0x33:
      // This command packs its values: the camera mask is the low byte of word 1 and the rate code
      // is the third byte of word 2.
      set_frame_rate(camera, byte_of(w1, 0), byte_of(w2, 2));
      break;
    case 0x34:
      set_image(camera, w1, size_of_code(w2));
      break;
    case 0x35:
      // Width is in the low half and height in the high half: 0x01E00280 means 640 x 480.
      set_image(camera, w1, {low16(w2), low16(w2 >> 16)});
      break;
    case 0x39:
      camera.driver_reset();
      // The source is switched off outright here and for 0x3A, without looking at the ports again.
      tell_source(system, false);
      break;
    case 0x3A:
      camera.driver_end();
      tell_source(system, false);
      break;
    default:
      return false;
  }
  buffer.reply_words(id, {});
  return true;
}

// Commands with fixed answers; false for any other.
bool fixed_request(const Camera& camera, CommandBuffer buffer, std::uint16_t id) {
  // Only 0x3B looks at the camera state; the other answers are the same whatever the title has set
  // up.
  switch (id) {
    case 0x1A:
    case 0x1C:
      buffer.reply_words(id, {1});
      return true;
    case 0x2B:
      buffer.reply_words(id, CALIBRATION_WORDS);
      return true;
    case 0x2F:
    case 0x30:
    case 0x36:
    case 0x3C:
      buffer.reply_words(id, {0});
      return true;
    case 0x32:
      buffer.reply_words(id, std::array<std::uint32_t, 6>{});
      return true;
    case 0x3B:
      buffer.reply_words(id, {active_camera_bits(camera)});
      return true;
    // Taken, with nothing kept.
    case 0x04:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x1B:
    case 0x21:
    case 0x23:
    case 0x24:
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2C:
    case 0x2D:
    case 0x2E:
    case 0x31:
    case 0x37:
    case 0x38:
    case 0x3D:
    case 0x3E:
      buffer.reply_words(id, {});
      return true;
    default:
      return false;
  }
}

}  // namespace

CameraPortEvents Camera::port_events(System& system, std::uint32_t port) {
  CameraPort& p = system.service_states.camera.ports[port];
  // The events are made once and their slots kept, so repeated requests for a port refer to the
  // same three kernel objects. The port index must be below CAMERA_PORTS; the callers here get it
  // from single_port.
  if (!p.events) {
    const auto made =
        kernel::create_three_events(*system.kernel, "CAM:Received", "CAM:Vsync", "CAM:BufferError");
    p.events = CameraPortEvents{made[0], made[1], made[2]};
  }
  return *p.events;
}

// The two size calculations need no camera state and are answered first. The other handlers are
// tried in turn, and the first to return true ends the chain. A handler that returns false has
// written nothing, so the next one still sees the original request.
bool Camera::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  switch (id) {
    case 0x0A:
      reply_transfer(buffer, id, cam_max_lines(low16(buffer.read(1)), low16(buffer.read(2))));
      return true;
    case 0x0D:
      reply_transfer(buffer, id,
                     cam_max_transfer_bytes(low16(buffer.read(1)), low16(buffer.read(2))));
      return true;
    default:
      return port_request(system, buffer, id) || camera_request(system, buffer, id) ||
             fixed_request(system.service_states.camera, buffer, id);
  }
}

}  // namespace velmor::core::services
