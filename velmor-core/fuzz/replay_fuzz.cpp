// Fuzz target: the recording reader; every input line it accepts is written again and reads
// back as the same input (float bits kept, a NaN as a NaN, the point only while touched).
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velmor-core/src/replay/input_replay.hpp"

namespace {

bool same_float(float a, float b) {
  return std::isnan(a) ? std::isnan(b)
                       : std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool same_entry(const velmor::core::replay::ReplayEntry& a,
                const velmor::core::replay::ReplayEntry& b) {
  const auto& x = a.input;
  const auto& y = b.input;
  return a.frame == b.frame && x.buttons == y.buttons && same_float(x.circle_x, y.circle_x) &&
         same_float(x.circle_y, y.circle_y) && same_float(x.cstick_x, y.cstick_x) &&
         same_float(x.cstick_y, y.cstick_y) && same_float(x.tilt_x, y.tilt_x) &&
         same_float(x.tilt_y, y.tilt_y) && x.touch_active == y.touch_active &&
         (x.touch_active == 0 || (x.touch_x == y.touch_x && x.touch_y == y.touch_y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::core::replay;
  BufferedReader reader(std::span(data, size));
  const auto replay = InputReplay::read(reader);
  if (!replay) {
    if (replay.error().kind != IoError::Kind::invalid_data) std::abort();
    return 0;
  }
  for (const ReplayEntry& entry : replay->entries) {
    const auto again = read_recording_line(recording_line(entry.frame, entry.input));
    if (!again || !same_entry(entry, *again)) std::abort();
  }
  return 0;
}
