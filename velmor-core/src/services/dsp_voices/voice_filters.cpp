// The filters in wrapping 32-bit arithmetic; the feedback terms are added.
#include "velmor-core/src/services/dsp_voices/voice_filters.hpp"

#include <algorithm>
#include <cstdint>

namespace velmor::core::services::dsp_voices {
namespace {

// The operands are multiplied as unsigned because signed overflow is undefined; the low 32 bits
// are those of the signed product.
std::uint32_t product(std::int32_t a, std::int32_t b) {
  return static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b);
}

// The wrapped sum is read back as signed, so the shift is arithmetic and rounds down: -3 x 16384 =
// -49152 shifted by 15 gives -2, not -1.
std::int32_t clamp16(std::uint32_t sum, int shift) {
  return std::clamp(static_cast<std::int32_t>(sum) >> shift, -32768, 32767);
}

std::int32_t simple_step(SimpleFilter& filter, std::size_t channel, std::int32_t x) {
  std::int32_t& previous = filter.state[channel];
  // The clamped output is what feeds back, so the next step's `previous` lies within 16 bits.
  previous = clamp16(product(filter.b0, x) + product(filter.a1, previous), 15);
  return previous;
}

std::int32_t biquad_step(BiquadFilter& filter, std::size_t channel, std::int32_t x) {
  auto& [x1, x2, y1, y2] = filter.state[channel];
  const std::int32_t y =
      clamp16(product(filter.b0, x) + product(filter.b1, x1) + product(filter.b2, x2) +
                  product(filter.a1, y1) + product(filter.a2, y2),
              14);
  // The older value takes the newer one before that is overwritten; the other way round both would
  // hold the same sample.
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

}  // namespace

void filter_voice_frames(Voice& voice, std::size_t n) {
  // These point into the voice, so the filter state carries over from one call to the next.
  SimpleFilter* simple = voice.simple_filter ? &*voice.simple_filter : nullptr;
  BiquadFilter* biquad = voice.biquad_filter ? &*voice.biquad_filter : nullptr;
  if (simple == nullptr && biquad == nullptr) return;
  for (std::size_t f = 0; f < n; ++f) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
      std::int32_t x = voice.frames[f][channel];
      if (simple != nullptr) x = simple_step(*simple, channel, x);
      if (biquad != nullptr) x = biquad_step(*biquad, channel, x);
      // The cast loses nothing, as both steps clamp to 16 bits.
      voice.frames[f][channel] = static_cast<std::int16_t>(x);
    }
  }
}

}  // namespace velmor::core::services::dsp_voices
