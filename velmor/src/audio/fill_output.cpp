// The fills of the four device formats the output makes.
#include "velmor/src/audio/fill_output.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor::audio {
namespace {

// Turns queued stereo frames into device buffers. Each public fill picks a format struct, which
// supplies the conversion and the silent value, and one template does the rest: it locks the
// queue, takes one frame per chunk of channels and writes it out converted.
struct F32Format {
  static float convert(float x) { return x; }
  static constexpr float SILENCE = 0.0F;
};
struct I32Format {
  static std::int32_t convert(float x) { return sample_i32(x); }
  static constexpr std::int32_t SILENCE = 0;
};
struct I16Format {
  static std::int16_t convert(float x) { return sample_i16(x); }
  static constexpr std::int16_t SILENCE = 0;
};
struct U16Format {
  static std::uint16_t convert(float x) { return sample_u16(x); }
  // The middle of the unsigned range, which is also what 0.0 converts to.
  static constexpr std::uint16_t SILENCE = 0x8000;
};

template <class Format, class T>
void fill(SharedQueue& shared, std::span<T> out, std::size_t channels) {
  // A count of 0 would keep the loop from advancing.
  channels = std::max<std::size_t>(channels, 1);
  // Held for the whole buffer, so other holders of the mutex wait until it is full.
  const std::scoped_lock lock(shared.mutex);
  for (std::size_t i = 0; i < out.size(); i += channels) {
    const std::size_t chunk = std::min(channels, out.size() - i);
    const StereoF32 frame = shared.queue.next_frame();
    // Also reached by an odd sample at the end of a wider device's buffer, where writing out[i +
    // 1] would run past the end.
    if (chunk == 1) {
      out[i] = Format::convert((frame.left + frame.right) * 0.5F);
      continue;
    }
    out[i] = Format::convert(frame.left);
    out[i + 1] = Format::convert(frame.right);
    for (std::size_t c = 2; c < chunk; ++c) out[i + c] = Format::SILENCE;
  }
}

}  // namespace

std::int32_t sample_i32(float x) {
  const float v = x * 2147483648.0F;
  if (std::isnan(v)) return 0;
  // The largest int32 has no exact float, so the limit is tested before the cast instead of
  // clamped; casting 2^31 would be undefined.
  if (v >= 2147483648.0F) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int16_t sample_i16(float x) {
  const float v = x * 32768.0F;
  // std::clamp lets NaN through, and casting NaN to an integer is undefined.
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0F, 32767.0F));
}

std::uint16_t sample_u16(float x) {
  // Flipping the top bit shifts the range up by 32768: -32768 becomes 0 and 0 becomes 0x8000.
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(sample_i16(x)) ^ 0x8000U);
}

void fill_output_f32(SharedQueue& shared, std::span<float> out, std::size_t channels) {
  fill<F32Format>(shared, out, channels);
}
void fill_output_i32(SharedQueue& shared, std::span<std::int32_t> out, std::size_t channels) {
  fill<I32Format>(shared, out, channels);
}
void fill_output_i16(SharedQueue& shared, std::span<std::int16_t> out, std::size_t channels) {
  fill<I16Format>(shared, out, channels);
}
void fill_output_u16(SharedQueue& shared, std::span<std::uint16_t> out, std::size_t channels) {
  fill<U16Format>(shared, out, channels);
}

}  // namespace velmor::audio
