// Tests of the saved camera service, YUV-to-RGB converter and code-module registry: the bytes
// of fresh and set records, one table of refusals, and busy records read back as saved.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "velmor-core/src/services/cam/camera_saved.hpp"
#include "velmor-core/src/services/ldr_ro/ldr_ro_saved.hpp"
#include "velmor-core/src/services/y2r/y2r_saved.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

using base::WireError;
using base::WireReader;
using base::WireWriter;
using Buffer = std::vector<std::uint8_t>;

// Pins the saved byte form of three service records and checks that they load again. The helpers
// write a record to bytes, patch bytes at known offsets of a fresh record and read the result
// back, expecting a successful load to use up its input. The tests go from fresh records to set
// fields, then damaged bytes with the error each must give, and last full records that must
// survive a save, a load and a second save. The offsets are valid only for fresh records, because
// numbers, options and lists take more bytes once they are set.
Buffer camera_bytes(const Camera& camera) {
  WireWriter w;
  EXPECT_TRUE(write_camera_state(w, camera));
  return w.take();
}
Buffer y2r_bytes(const Y2r& y2r) {
  WireWriter w;
  EXPECT_TRUE(write_y2r_state(w, y2r));
  return w.take();
}
Buffer ldr_ro_bytes(const LdrRo& state) {
  WireWriter w;
  EXPECT_TRUE(write_ldr_ro_state(w, state));
  return w.take();
}

// The whole of `bytes` read, or the first error.
template <class Read>
auto read_record(Read read, const Buffer& bytes) {
  // A record that loads but leaves bytes over fails the calling test here. After an error the rest
  // of the input is not looked at, as the reader stops wherever it found the damage.
  WireReader r(bytes);
  auto back = read(r);
  if (back) {
    EXPECT_EQ(r.remaining(), 0u);
  }
  return back;
}
const auto READ_CAMERA = [](WireReader& r) { return read_camera_state(r); };
const auto READ_Y2R = [](WireReader& r) { return read_y2r_state(r); };
const auto READ_LDR_RO = [](WireReader& r) { return read_ldr_ro_state(r); };

Buffer with_byte(Buffer bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}
// `bytes` with `length` bytes at `at` replaced by `by`.
Buffer with_bytes(Buffer bytes, std::size_t at, std::size_t length, const Buffer& by) {
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), by.begin(), by.end());
  return bytes;
}
Buffer slice(const Buffer& bytes, std::size_t at, std::size_t length) {
  return Buffer(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
}

// Offsets in a fresh camera record: three cameras of 16 bytes, then ports of 13.
constexpr std::size_t CAMERA_SIZE = 16;
// Two contexts of 7 bytes come first: width and height take two bytes each at 640 x 480, and
// format, flip and effect one each.
constexpr std::size_t CURRENT_CONTEXT_AT = 14;
constexpr std::size_t PORT0_AT = 3 * CAMERA_SIZE;
// In a fresh port each field is a single zero byte, whether an absent option, a false flag, a zero
// number or an empty list. A port with any option set is longer, so only a port that follows fresh
// ones can be found by multiplying this size.
constexpr std::size_t PORT_SIZE = 13;
constexpr std::size_t PORT_RECEIVE_AT = 2;
constexpr std::size_t PORT_TRIMMING_AT = 4;
constexpr std::size_t PORT_TRIM_AT = 5;
constexpr std::size_t PORT_HISTORY_AT = 11;
constexpr std::size_t PORT_EVENTS_AT = 12;
constexpr std::size_t FRESH_CAMERA_SIZE = PORT0_AT + 2 * PORT_SIZE;
// Offsets in a fresh converter record.
constexpr std::size_t Y2R_BLOCK_ALIGNMENT_AT = 3;
// Eight coefficients of two bytes each fill offsets 6 to 21 in a fresh record. Changing the
// standard ones a new converter starts with could change their lengths and move the offsets below.
constexpr std::size_t Y2R_COEFFICIENTS_AT = 6;
// Alpha is 0xFF, which needs two bytes as a varint, so the next field starts at 25.
constexpr std::size_t Y2R_ALPHA_AT = 23;
constexpr std::size_t Y2R_INTERRUPT_AT = 28;
// Five planes follow, each an address, a transfer unit and a gap of one byte while zero; 29 + 5 *
// 3 gives the end event's offset, 44.
constexpr std::size_t Y2R_Y_PLANE_AT = 29;
constexpr std::size_t Y2R_END_EVENT_AT = 44;
constexpr std::size_t FRESH_Y2R_SIZE = 45;

// One module with every field empty, then no names and no copies.
Buffer one_module(const Buffer& module) {
  Buffer bytes = {0x00, 0x01};
  bytes.insert(bytes.end(), module.begin(), module.end());
  bytes.insert(bytes.end(), {0x00, 0x00});
  return bytes;
}
// In order: name length, base, size, the counts of named exports, indexed exports and segment
// bases, and the auto link flag. The damage cases patch it by these positions, such as 3 for the
// named exports and 6 for auto link.
const Buffer EMPTY_MODULE = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Compares field by field, so a field added to CameraPort has to be added here too, or a round
// trip that loses it can pass this check.
bool same_port(const CameraPort& a, const CameraPort& b) {
  return a.camera == b.camera && a.receive_at == b.receive_at &&
         a.next_interval_at == b.next_interval_at && a.interval_history == b.interval_history &&
         a.events == b.events && a.trim == b.trim && a.receiving == b.receiving &&
         a.destination == b.destination && a.image_size == b.image_size &&
         a.transfer_bytes == b.transfer_bytes && a.capturing == b.capturing &&
         a.trimming == b.trimming;
}
// The lists are compared with their order, so exports that came back sorted would count as a
// difference.
bool same_module(const cro::LoadedCro& a, const cro::LoadedCro& b) {
  return a.name == b.name && a.indexed_exports == b.indexed_exports &&
         a.segment_bases == b.segment_bases && a.named_exports == b.named_exports &&
         a.base == b.base && a.size == b.size && a.auto_link == b.auto_link;
}

TEST(SavedCameraY2rLdrRo, FreshRecordsHaveTheirBytes) {
  const auto system = System::create(SystemConfig{});
  const ServiceStates& states = system->service_states;

  const Buffer camera = camera_bytes(states.camera);
  // Stops the test on a wrong size, because the slices below would otherwise read outside the
  // buffer.
  ASSERT_EQ(camera.size(), FRESH_CAMERA_SIZE);
  // Varints hold seven bits a byte, lowest first: 0x80 0x05 is 0 + 5 * 128 = 640, and 0xE0 0x03 is
  // 96 + 3 * 128 = 480.
  const Buffer context = {0x80, 0x05, 0xE0, 0x03, 0x00, 0x00, 0x00};
  for (std::size_t k = 0; k < CAMERAS; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(slice(camera, k * CAMERA_SIZE, 7), context);
    EXPECT_EQ(slice(camera, k * CAMERA_SIZE + 7, 7), context);
    EXPECT_EQ(slice(camera, k * CAMERA_SIZE + 14, 2), (Buffer{0x00, 0x00}));
  }
  EXPECT_EQ(slice(camera, PORT0_AT, 2 * PORT_SIZE), Buffer(2 * PORT_SIZE, 0x00));
  const auto camera_back = read_record(READ_CAMERA, camera);
  ASSERT_TRUE(camera_back);
  for (std::size_t k = 0; k < CAMERAS; ++k) {
    EXPECT_EQ(camera_back->cameras[k], states.camera.cameras[k]) << k;
  }
  for (std::size_t p = 0; p < CAMERA_PORTS; ++p) {
    EXPECT_TRUE(same_port(camera_back->ports[p], states.camera.ports[p])) << p;
  }

  const Buffer y2r = y2r_bytes(states.y2r);
  ASSERT_EQ(y2r.size(), FRESH_Y2R_SIZE);
  // Signed values are zigzag coded before the varint, 2n for n >= 0 and -2n - 1 below zero. The
  // first pair, 0x80 0x04, is 512 and so stands for 256; the pair 0xDD 0x59 is 11485, an odd
  // number, and stands for -5743.
  EXPECT_EQ(slice(y2r, Y2R_COEFFICIENTS_AT, 16),
            (Buffer{0x80, 0x04, 0xCC, 0x05, 0xEC, 0x02, 0xB0, 0x01, 0x8A, 0x07, 0xDD, 0x59, 0xDC,
                    0x43, 0xB5, 0x71}));
  EXPECT_EQ(slice(y2r, Y2R_ALPHA_AT, 2), (Buffer{0xFF, 0x01}));
  const auto y2r_back = read_record(READ_Y2R, y2r);
  ASSERT_TRUE(y2r_back);
  EXPECT_EQ(y2r_back->coefficients, STANDARD_COEFFICIENTS[0]);
  EXPECT_EQ(y2r_back->alpha, 0xFFu);

  // No static module, then zero modules, zero unresolved names and zero copies.
  EXPECT_EQ(ldr_ro_bytes(states.ldr_ro), (Buffer{0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(read_record(READ_LDR_RO, Buffer{0x00, 0x00, 0x00, 0x00}));
}

TEST(SavedCameraY2rLdrRo, SetFieldsHaveTheirForms) {
  // The corners are the signed values the title gave: -8 is 0F, 0xFFFF (-1) is 01.
  Camera negative;
  negative.ports[1].trim = {std::bit_cast<std::uint16_t>(std::int16_t{-8}),
                            std::bit_cast<std::uint16_t>(std::int16_t{-4}), 312, 236};
  Camera extremes;
  extremes.ports[0].trim = {0xFFFF, 0, 0x7FFF, 0x8000};
  // Port 0 is still fresh, so port 1 starts exactly PORT_SIZE after it. 312 doubles to 624, which
  // is 0xF0 0x04, and 236 to 472, which is 0xD8 0x03.
  EXPECT_EQ(slice(camera_bytes(negative), PORT0_AT + PORT_SIZE + PORT_TRIM_AT, 6),
            (Buffer{0x0F, 0x07, 0xF0, 0x04, 0xD8, 0x03}));
  // The ends of the signed range: 0x7FFF becomes 65534 and 0x8000, read as -32768, becomes 65535.
  // Both take three bytes, so this slice is 8 long where a fresh one would be 4.
  EXPECT_EQ(slice(camera_bytes(extremes), PORT0_AT + PORT_TRIM_AT, 8),
            (Buffer{0x01, 0x00, 0xFE, 0xFF, 0x03, 0xFF, 0xFF, 0x03}));
  for (const Camera* camera : {&negative, &extremes}) {
    const auto back = read_record(READ_CAMERA, camera_bytes(*camera));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ports[0].trim, camera->ports[0].trim);
    EXPECT_EQ(back->ports[1].trim, camera->ports[1].trim);
  }

  Y2r unit;
  unit.y.transfer_unit = 65535;
  // The unit is unsigned and not zigzag coded, so 65535 is 0xFF 0xFF 0x03 between a zero address
  // and a zero gap.
  EXPECT_EQ(slice(y2r_bytes(unit), Y2R_Y_PLANE_AT, 5), (Buffer{0x00, 0xFF, 0xFF, 0x03, 0x00}));
  Y2r coefficients;
  // Small values show the zigzag order plainly: -1, 0, 1, -2 become 1, 0, 2, 3.
  coefficients.coefficients.c = {-1, 0, 1, -2, 0, 0, 0, 0};
  EXPECT_EQ(slice(y2r_bytes(coefficients), Y2R_COEFFICIENTS_AT, 8),
            (Buffer{0x01, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00}));

  // A module in its saved order: name, base, size, named exports, indexed exports, segment
  // bases, auto link; then a copy: key, buffer, (physical address, mapped size), size.
  LdrRo state;
  state.static_module = 0x100;
  state.modules.push_back({.name = "m",
                           .indexed_exports = {1},
                           .segment_bases = {2, 3},
                           .named_exports = {{"f", 4}},
                           .base = 0x100,
                           .size = 0x20,
                           .auto_link = true});
  state.unresolved = {"g"};
  state.copies[0x180000] =
      ModuleCopy{.phys = 0x27000000, .mapped_size = 0x1000, .buffer = 0x8004000, .size = 0x90};
  // The saved order differs from the order of the struct members, in the module and in the copy.
  // The key 0x180000 is 0x60 shifted left by 14, hence 0x80 0x80 0x60; the physical address
  // 0x27000000 needs five bytes.
  EXPECT_EQ(ldr_ro_bytes(state),
            (Buffer{0x01, 0x80, 0x02,                                           // static module
                    0x01, 0x01, 'm',  0x80, 0x02, 0x20, 0x01, 0x01, 'f', 0x04,  // m, base, size, f
                    0x01, 0x01, 0x02, 0x02, 0x03, 0x01,                         // lists, auto link
                    0x01, 0x01, 'g',                                            // unresolved
                    0x01, 0x80, 0x80, 0x60, 0x80, 0x80, 0x81, 0x40,             // key, buffer
                    0x80, 0x80, 0x80, 0xB8, 0x02, 0x80, 0x20, 0x90, 0x01}));  // phys, mapped, size
}

TEST(SavedCameraY2rLdrRo, DamagedRecordsAreRefusedWithTheirCodes) {
  const Buffer camera = camera_bytes(Camera{});
  const Buffer y2r = y2r_bytes(Y2r{});
  const auto port_with = [&](std::size_t at, std::size_t length, const Buffer& by) {
    return with_bytes(camera, PORT0_AT + at, length, by);
  };
  // Claims 2^40 modules but holds six more bytes, one fewer than even a single empty module needs.
  // The reader has to reach the end of its input and report that, which it could not do if it
  // first made room for the claimed count.
  const Buffer huge_modules = [] {
    WireWriter w(Buffer{0x00});
    w.put_varint(std::uint64_t{1} << 40);
    for (int i = 0; i < 6; ++i) w.put_u8(0);
    return w.take();
  }();
  using Read = std::function<WireError(const Buffer&)>;
  // The three readers return different result types. Wrapping each one down to its error lets a
  // single table hold cases for all of them; a load that succeeds gives a default WireError.
  const auto failing = [](auto read) -> Read {
    return [read](const Buffer& bytes) {
      const auto result = read_record(read, bytes);
      return result ? WireError{} : result.error();
    };
  };
  const Read camera_read = failing(READ_CAMERA);
  const Read y2r_read = failing(READ_Y2R);
  const Read ldr_ro_read = failing(READ_LDR_RO);
  // Each case changes one spot of a valid record. The varint cases go just over the width of the
  // field: 0xFF 0xFF 0x03 is 65535, the largest 16-bit value, so a third byte of 0x04 is too much,
  // and a fifth byte of 0x10 would set bit 32. The cases that end early promise more than they
  // hold, such as a history count of 2 followed by one tick.
  const struct {
    const char* what;
    // A reference, so the three wrappers above must outlive the table; being named locals, they
    // do.
    const Read& read;
    Buffer bytes;
    WireError error;
  } cases[] = {
      {"camera events tag 2", camera_read, port_with(PORT_EVENTS_AT, 1, {0x02}),
       WireError::bad_option_tag},
      {"camera receive tag 2", camera_read, port_with(PORT_RECEIVE_AT, 1, {0x02}),
       WireError::bad_option_tag},
      {"camera trimming 2", camera_read, port_with(PORT_TRIMMING_AT, 1, {0x02}),
       WireError::bad_bool},
      {"camera capturing 2", camera_read, port_with(1, 1, {0x02}), WireError::bad_bool},
      {"camera width's third byte 04", camera_read, with_bytes(camera, 0, 2, {0xFF, 0xFF, 0x04}),
       WireError::bad_varint},
      {"camera trim corner's third byte 04", camera_read,
       port_with(PORT_TRIM_AT, 1, {0xFF, 0xFF, 0x04}), WireError::bad_varint},
      {"camera port's camera 3", camera_read, port_with(0, 1, {0x01, 0x03}), WireError::bad_value},
      {"camera port's camera 259", camera_read, port_with(0, 1, {0x01, 0x83, 0x02}),
       WireError::bad_value},
      {"camera current_context 2", camera_read, with_byte(camera, CURRENT_CONTEXT_AT, 2),
       WireError::bad_value},
      {"camera six history ticks", camera_read,
       port_with(PORT_HISTORY_AT, 1, {0x06, 1, 2, 3, 4, 5, 6}), WireError::bad_value},
      {"camera history cut short", camera_read,
       with_bytes(slice(camera, 0, PORT0_AT + PORT_HISTORY_AT + 1), PORT0_AT + PORT_HISTORY_AT, 1,
                  {0x02, 0x01}),
       WireError::end_of_input},
      {"y2r block_alignment 2", y2r_read, with_byte(y2r, Y2R_BLOCK_ALIGNMENT_AT, 2),
       WireError::bad_bool},
      {"y2r transfer_end_interrupt 2", y2r_read, with_byte(y2r, Y2R_INTERRUPT_AT, 2),
       WireError::bad_bool},
      {"y2r end event tag 2", y2r_read, with_byte(y2r, Y2R_END_EVENT_AT, 2),
       WireError::bad_option_tag},
      {"y2r transfer unit's third byte 04", y2r_read,
       with_bytes(y2r, Y2R_Y_PLANE_AT + 1, 1, {0xFF, 0xFF, 0x04}), WireError::bad_varint},
      {"y2r coefficient's fifth byte 10", y2r_read,
       with_bytes(y2r, Y2R_COEFFICIENTS_AT, 2, {0xFF, 0xFF, 0xFF, 0xFF, 0x10}),
       WireError::bad_varint},
      {"y2r cut inside the end event", y2r_read, with_bytes(y2r, Y2R_END_EVENT_AT, 1, {0x01}),
       WireError::end_of_input},
      {"ldr:ro static module tag 2",
       ldr_ro_read,
       {0x02, 0x00, 0x00, 0x00},
       WireError::bad_option_tag},
      {"ldr:ro auto_link 2", ldr_ro_read, one_module(with_byte(EMPTY_MODULE, 6, 2)),
       WireError::bad_bool},
      {"ldr:ro export name not UTF-8", ldr_ro_read,
       one_module(with_bytes(EMPTY_MODULE, 3, 1, {0x01, 0x01, 0xFF, 0x00})), WireError::bad_utf8},
      {"ldr:ro module name not UTF-8", ldr_ro_read,
       one_module(with_bytes(EMPTY_MODULE, 0, 1, {0x02, 0xC3, 0x28})), WireError::bad_utf8},
      {"ldr:ro unresolved name not UTF-8",
       ldr_ro_read,
       {0x00, 0x00, 0x01, 0x01, 0x80, 0x00},
       WireError::bad_utf8},
      {"ldr:ro module count 2^40", ldr_ro_read, huge_modules, WireError::end_of_input},
      {"ldr:ro copy cut inside its size",
       ldr_ro_read,
       {0x00, 0x00, 0x00, 0x01, 1, 2, 3, 4},
       WireError::end_of_input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(c.bytes), c.error);
  }
  // The last values that still load.
  EXPECT_TRUE(read_record(READ_CAMERA, port_with(0, 1, {0x01, 0x02})));
  EXPECT_TRUE(read_record(READ_CAMERA, with_byte(camera, CURRENT_CONTEXT_AT, 1)));
  EXPECT_TRUE(read_record(READ_CAMERA, port_with(PORT_HISTORY_AT, 1, {0x05, 1, 2, 3, 4, 5})));
}

// Uses values at the edges of their fields and sets options that a fresh record leaves out. Saving
// the loaded record again and comparing the bytes also covers saved fields that the comparisons by
// member do not name.
TEST(SavedCameraY2rLdrRo, BusyRecordsReadBackAsSaved) {
  Camera camera;
  camera.cameras[2].context_b = {
      .width = 0xFFFF, .height = 1, .format = 1, .flip = 3, .effect = 0xFF};
  camera.cameras[2].current_context = 1;
  camera.cameras[1].frame_rate_code = 0xFF;
  // A reference into the camera, so the settings below change the record that is saved, and the
  // same object serves as the expected value later.
  CameraPort& port = camera.ports[1];
  port.camera = 2;
  port.capturing = true;
  port.receiving = 1;
  port.destination = 0x08100000;
  port.image_size = 153600;
  // Past 32 bits, so a tick count cut to 32 bits on the way would come back as 0.
  port.receive_at = 1ull << 40;
  port.trimming = true;
  port.trim = {1, 2, 0xFFFE, 4};
  port.transfer_bytes = 2560;
  port.next_interval_at = 17874123;
  port.interval_history = {50, 40, 30, 20, 10};
  port.events = CameraPortEvents{7, 8, 9};
  const Buffer bytes = camera_bytes(camera);
  const auto back = read_record(READ_CAMERA, bytes);
  ASSERT_TRUE(back);
  for (std::size_t k = 0; k < CAMERAS; ++k) EXPECT_EQ(back->cameras[k], camera.cameras[k]) << k;
  EXPECT_TRUE(same_port(back->ports[0], camera.ports[0]));
  EXPECT_TRUE(same_port(back->ports[1], port));
  EXPECT_EQ(camera_bytes(*back), bytes);

  // A destination without a receive waiting is not the port's state: all three load 0.
  Camera delivered;
  // Only the destination and size are set; receiving stays 0 and no receive time is given, as
  // after a finished delivery.
  delivered.ports[0].destination = 0x08100000;
  delivered.ports[0].image_size = 100;
  const auto after_delivery = read_record(READ_CAMERA, camera_bytes(delivered));
  ASSERT_TRUE(after_delivery);
  EXPECT_EQ(after_delivery->ports[0].receiving, 0u);
  EXPECT_EQ(after_delivery->ports[0].destination, 0u);
  EXPECT_EQ(after_delivery->ports[0].image_size, 0u);

  Y2r y2r;
  y2r.input_format = 4;
  y2r.output_format = 3;
  y2r.rotation = 2;
  y2r.block_alignment = true;
  y2r.input_line_width = 400;
  y2r.input_lines = 240;
  y2r.coefficients = STANDARD_COEFFICIENTS[3];
  y2r.coefficients.c[7] = -32768;
  y2r.standard_coefficient = 7;
  y2r.alpha = 0x80;
  y2r.spatial_dithering = 1;
  y2r.temporal_dithering = 0xFF;
  y2r.transfer_end_interrupt = true;
  y2r.y = {0x14000000, 400, 0};
  y2r.u = {0x14100000, 200, 8};
  y2r.v = {0x14200000, 200, 16};
  y2r.yuyv = {0x14300000, 0xFFFF, 0xFFFF};
  y2r.destination = {0x18000000, 3200, 4};
  y2r.end_event = 12;
  // The scratch buffers are filled to show that they are left out of the record: the loaded
  // converter has them empty, yet it saves to the same bytes.
  y2r.scratch.luma.assign(64, 1);
  y2r.scratch.red_terms.assign(8, 2);
  y2r.scratch.output.assign(32, 3);
  const Buffer converter = y2r_bytes(y2r);
  const auto y2r_back = read_record(READ_Y2R, converter);
  ASSERT_TRUE(y2r_back);
  EXPECT_EQ(y2r_bytes(*y2r_back), converter);
  EXPECT_EQ(y2r_back->coefficients, y2r.coefficients);
  EXPECT_EQ(y2r_back->yuyv, y2r.yuyv);
  EXPECT_EQ(y2r_back->destination, y2r.destination);
  EXPECT_EQ(y2r_back->end_event, 12u);
  EXPECT_TRUE(y2r_back->block_alignment);
  EXPECT_EQ(y2r_back->temporal_dithering, 0xFFu);
  EXPECT_TRUE(y2r_back->scratch.luma.empty());
  EXPECT_TRUE(y2r_back->scratch.red_terms.empty());
  EXPECT_TRUE(y2r_back->scratch.output.empty());
  // The third dithering word is read and dropped.
  const auto third = read_record(READ_Y2R, with_byte(y2r_bytes(Y2r{}), 27, 0x7F));
  ASSERT_TRUE(third);
  EXPECT_EQ(y2r_bytes(*third), y2r_bytes(Y2r{}));

  LdrRo state;
  state.static_module = 0x08000000;
  state.modules.push_back({.name = "static",
                           .indexed_exports = {},
                           .segment_bases = {0x08000100, 0x08000200},
                           .named_exports = {{"static_value", 0x08000204}},
                           .base = 0x08000000,
                           .size = 0x300,
                           .auto_link = true});
  // The exports are out of alphabetical order and one has an empty name; both must come back as
  // they were, as must the order of the two modules.
  state.modules.push_back({.name = "module",
                           .indexed_exports = {0x00180000, 0},
                           .segment_bases = {0x00180100, 0x08008000, 0x08009000},
                           .named_exports = {{"b", 2}, {"a", 1}, {"", 0}},
                           .base = 0x00180000,
                           .size = 0x1000,
                           .auto_link = false});
  state.unresolved = {"missing", "also missing"};
  // Positional values here are physical address, mapped size, buffer and size, while the record
  // puts the buffer straight after the key.
  state.copies[0x00300000] = ModuleCopy{0x27100000, 0x2000, 0x08010000, 0x1800};
  state.copies[0x00180000] = ModuleCopy{0x27000000, 0x1000, 0x08004000, 0x1000};
  const Buffer modules = ldr_ro_bytes(state);
  const auto ldr_back = read_record(READ_LDR_RO, modules);
  ASSERT_TRUE(ldr_back);
  EXPECT_EQ(ldr_back->static_module, state.static_module);
  ASSERT_EQ(ldr_back->modules.size(), 2u);
  EXPECT_TRUE(same_module(ldr_back->modules[0], state.modules[0]));
  EXPECT_TRUE(same_module(ldr_back->modules[1], state.modules[1]));
  EXPECT_EQ(ldr_back->unresolved, state.unresolved);
  EXPECT_EQ(ldr_back->copies, state.copies);
  // An equal second save shows that nothing in the record changes form on its way through a load.
  EXPECT_EQ(ldr_ro_bytes(*ldr_back), modules);
}

TEST(SavedCameraY2rLdrRo, CopiesReadInAnyOrderAndARepeatedKeyKeepsTheLaterEntry) {
  // Keys 3, 1, 3: the second 3 replaces the first.
  const Buffer bytes = {0x00, 0x00, 0x00, 0x03, 3, 10, 11, 12, 13, 1,
                        20,   21,   22,   23,   3, 30, 31, 32, 33};
  const auto back = read_record(READ_LDR_RO, bytes);
  ASSERT_TRUE(back);
  // Bytes 1, 20, 21, 22, 23 are key, buffer, physical address, mapped size and size, so key 1
  // holds 21, 22, 20, 23 in the order of the members.
  const std::map<std::uint32_t, ModuleCopy> expected = {{1, ModuleCopy{21, 22, 20, 23}},
                                                        {3, ModuleCopy{31, 32, 30, 33}}};
  EXPECT_EQ(back->copies, expected);
  // Saving again writes the keys in ascending order, with a count of 2 instead of the 3 that was
  // read.
  EXPECT_EQ(ldr_ro_bytes(*back),
            (Buffer{0x00, 0x00, 0x00, 0x02, 1, 20, 21, 22, 23, 3, 30, 31, 32, 33}));
}

}  // namespace
}  // namespace velmor::core::services
