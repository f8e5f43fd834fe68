// The 36-byte stored form of the console input.
#include "velmor-core/src/input/console_input.hpp"

#include <bit>

namespace velmor::core::input {
namespace {

// The float's bit pattern is stored as a 32-bit integer, low byte first, so 1.0f (0x3F800000)
// becomes the bytes 00 00 80 3F and get_f32 gives back the same bits.
void put_f32(std::uint8_t* p, float v) {
  base::store_le(p, std::bit_cast<std::uint32_t>(v));
}
float get_f32(const std::uint8_t* p) {
  return std::bit_cast<float>(base::load_le<std::uint32_t>(p));
}

}  // namespace

std::array<std::uint8_t, CONSOLE_INPUT_SIZE> encode(const ConsoleInput& input) {
  // Zero-filled because the fields end at byte 34; the last two bytes of the record keep these
  // zeros.
  std::array<std::uint8_t, CONSOLE_INPUT_SIZE> out{};
  std::uint8_t* p = out.data();
  base::store_le(p + 0, input.buttons);
  put_f32(p + 4, input.circle_x);
  put_f32(p + 8, input.circle_y);
  put_f32(p + 12, input.cstick_x);
  put_f32(p + 16, input.cstick_y);
  put_f32(p + 20, input.tilt_x);
  put_f32(p + 24, input.tilt_y);
  base::store_le(p + 28, input.touch_active);
  base::store_le(p + 30, input.touch_x);
  base::store_le(p + 32, input.touch_y);
  return out;
}

std::optional<ConsoleInput> decode(base::Bytes bytes) {
  // The size test comes before any read. Longer input is accepted and what follows the record is
  // ignored; bytes 34 and 35 are not looked at either.
  if (bytes.size() < CONSOLE_INPUT_SIZE) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  ConsoleInput in;
  in.buttons = base::load_le<std::uint32_t>(p + 0);
  in.circle_x = get_f32(p + 4);
  in.circle_y = get_f32(p + 8);
  in.cstick_x = get_f32(p + 12);
  in.cstick_y = get_f32(p + 16);
  in.tilt_x = get_f32(p + 20);
  in.tilt_y = get_f32(p + 24);
  in.touch_active = base::load_le<std::uint16_t>(p + 28);
  in.touch_x = base::load_le<std::uint16_t>(p + 30);
  in.touch_y = base::load_le<std::uint16_t>(p + 32);
  return in;
}

}  // namespace velmor::core::input
