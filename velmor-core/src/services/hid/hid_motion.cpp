// The motion sensors played from the console's tilt: the orientation as a quaternion, the
// angular rate from its change over one frame, and gravity seen from the device. All in f32.
#include <bit>
#include <cmath>

#include "velmor-core/src/services/hid/hid.hpp"
#include "velmor-core/src/services/hid/input_sample.hpp"

namespace velmor::core::services {
namespace {

struct Quat {
  float w = 0;
  float x = 0;
  float y = 0;
  float z = 0;
};

Quat hamilton(const Quat& a, const Quat& b) {
  return {
      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat conj(const Quat& q) {
  return {q.w, -q.x, -q.y, -q.z};
}

// About 2 x 60 x 180 / pi: one frame is 1/60 s, and the rate is wanted in degrees a second.
const float RATE_SCALE = std::bit_cast<float>(0x45D6DBF2U);
constexpr float GYROSCOPE_SCALE = 14.375F;
constexpr float ACCELEROMETER_SCALE = 512.0F;

Quat tilt_orientation(float a, float b) {
  const float t = std::hypot(a, b);
  if (!(t > 0.0F)) return {1, 0, 0, 0};
  const float s = std::sin(t / 2);
  const float c = std::cos(t / 2);
  return {c, s * (-b / t), 0, s * (a / t)};
}

MotionSample scaled(const Quat& v, float scale) {
  return {round_s16(scale * v.x), round_s16(scale * v.y), round_s16(scale * v.z)};
}

}  // namespace

MotionSamples update_motion(Hid& hid, const input::ConsoleInput& input) {
  const Quat q = tilt_orientation(input.tilt_x, input.tilt_y);
  const Quat p = hid.has_orientation ? Quat{hid.orientation[0], hid.orientation[1],
                                            hid.orientation[2], hid.orientation[3]}
                                     : q;
  hid.orientation = {q.w, q.x, q.y, q.z};
  hid.has_orientation = true;

  const Quat d{q.w - p.w, q.x - p.x, q.y - p.y, q.z - p.z};
  const Quat spin = hamilton(d, conj(q));
  const Quat omega{0, RATE_SCALE * spin.x, RATE_SCALE * spin.y, RATE_SCALE * spin.z};
  const Quat rate = hamilton(hamilton(conj(q), omega), q);
  const Quat gravity = hamilton(hamilton(conj(q), Quat{0, 0, -1, 0}), q);
  return {scaled(rate, GYROSCOPE_SCALE), scaled(gravity, ACCELEROMETER_SCALE)};
}

}  // namespace velmor::core::services
