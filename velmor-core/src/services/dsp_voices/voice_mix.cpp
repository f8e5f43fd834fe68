// The mix in f32. Gains below 16384 cannot carry a 16-bit sample to 2^31, so their products
// convert without the saturation checks.
#include "velmor-core/src/services/dsp_voices/voice_mix.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmor::core::services::dsp_voices {
namespace {

constexpr std::size_t MIX_FRAMES = DSP_FRAME_SAMPLES;
constexpr float UNCHECKED_GAIN = 16384.0f;

using Samples = std::array<float, MIX_FRAMES>;

// The sum is formed as unsigned so that it wraps; signed overflow would be undefined.
void add(std::int32_t& to, std::int32_t value) {
  to =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(to) + static_cast<std::uint32_t>(value));
}

// Dividing by 159, the last frame's index, makes frame 0 use the previous gain and frame 159 reach
// the new one.
float ramp_gain(std::size_t f, float difference, float previous) {
  return (static_cast<float>(f) / 159.0f) * difference + previous;
}

void mix_steady(std::int32_t* out, const Samples& in, float g) {
  if (std::fabs(g) < UNCHECKED_GAIN) {
    for (std::size_t f = 0; f < MIX_FRAMES; ++f) add(out[f], static_cast<std::int32_t>(in[f] * g));
  } else {
    for (std::size_t f = 0; f < MIX_FRAMES; ++f) add(out[f], saturate_i32(in[f] * g));
  }
}

void mix_ramp(std::int32_t* out, const Samples& in, float p, float g) {
  const float difference = g - p;
  // Each ramped gain lies between p and g, so checking both ends covers the whole frame.
  if (std::fabs(g) < UNCHECKED_GAIN && std::fabs(p) < UNCHECKED_GAIN) {
    for (std::size_t f = 0; f < MIX_FRAMES; ++f) {
      add(out[f], static_cast<std::int32_t>(in[f] * ramp_gain(f, difference, p)));
    }
  } else {
    for (std::size_t f = 0; f < MIX_FRAMES; ++f) {
      add(out[f], saturate_i32(in[f] * ramp_gain(f, difference, p)));
    }
  }
}

}  // namespace

std::int32_t saturate_i32(float value) {
  // NaN and values out of range are sorted out first because converting them is undefined. The
  // upper test uses 2^31, as 2147483647 has no exact float; -2^31 has one and converts directly.
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return 2147483647;
  if (value < -2147483648.0f) return -2147483647 - 1;
  return static_cast<std::int32_t>(value);
}

void mix_voice(VoiceBuses& buses, const Voice& voice, const GainRamps& ramps) {
  Samples left;
  Samples right;
  for (std::size_t f = 0; f < MIX_FRAMES; ++f) {
    left[f] = static_cast<float>(voice.frames[f][0]);
    right[f] = static_cast<float>(voice.frames[f][1]);
  }
  for (std::size_t bus = 0; bus < 3; ++bus) {
    for (std::size_t channel = 0; channel < 4; ++channel) {
      const float g = voice.gains[bus][channel];
      const Samples& in = (channel & 1) != 0 ? right : left;
      // The frame is the last term of bus_index, so the channel's 160 samples follow one another
      // from here.
      std::int32_t* out = &buses[bus_index(bus, channel, 0)];
      // The ramp is tested before the zero gain, so a gain that drops to 0 still fades out over
      // the frame instead of cutting off. A gain its bus's ramp leaves unchanged is mixed
      // steadily.
      if (ramps[bus] && (*ramps[bus])[channel] != g) {
        mix_ramp(out, in, (*ramps[bus])[channel], g);
      } else if (g != 0.0f) {
        mix_steady(out, in, g);
      }
    }
  }
}

}  // namespace velmor::core::services::dsp_voices
