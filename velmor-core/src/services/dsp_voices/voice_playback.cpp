// The frame playback: the buffer changes within a frame, and the resampling loop, specialised by
// where the samples come from and whether a second sample is needed. The specialised loops hold
// only while 0 <= frac < 1, the rate is below 2^31 and samples remain; they then equal the
// general step (t = frac + rate, k = trunc(t), frac = t - step) without its clamps.
#include "velmor-core/src/services/dsp_voices/voice_playback.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "velmor-core/src/services/dsp_voices/adpcm.hpp"
#include "velmor-core/src/services/dsp_voices/sample_memory.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_voices {
namespace {

constexpr std::size_t FRAMES = DSP_FRAME_SAMPLES;
constexpr double MAX_STEP = 4294967295.0;
constexpr double FAST_RATE_LIMIT = 2147483648.0;

std::int16_t pcm16_at(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

std::int16_t pcm8_at(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::int8_t>(p[0]) * 256);
}

// Sources of samples. Mono ones answer one sample, stereo ones a left and right pair.
template <bool Pcm8, bool Stereo>
struct SliceSource {
  static constexpr bool STEREO = Stereo;
  const std::uint8_t* data;
  [[nodiscard]] auto at(std::uint32_t i) const {
    if constexpr (Pcm8) {
      if constexpr (Stereo) {
        return StereoSample{pcm8_at(data + 2 * std::size_t{i}),
                            pcm8_at(data + 2 * std::size_t{i} + 1)};
      } else {
        return pcm8_at(data + i);
      }
    } else {
      if constexpr (Stereo) {
        return StereoSample{pcm16_at(data + 4 * std::size_t{i}),
                            pcm16_at(data + 4 * std::size_t{i} + 2)};
      } else {
        return pcm16_at(data + 2 * std::size_t{i});
      }
    }
  }
};

// A buffer not wholly in memory: each frame looked up by itself, 0 where it is not.
struct LookupSource {
  static constexpr bool STEREO = true;
  const memory::PhysicalMemory* physical;
  std::uint32_t data;
  std::uint32_t frame_bytes;
  bool pcm8;
  bool stereo;
  [[nodiscard]] StereoSample at(std::uint32_t i) const {
    const std::uint8_t* p =
        sample_bytes(*physical, std::uint64_t{data} + std::uint64_t{i} * frame_bytes, frame_bytes);
    if (p == nullptr) return {0, 0};
    if (pcm8) {
      return stereo ? StereoSample{pcm8_at(p), pcm8_at(p + 1)}
                    : StereoSample{pcm8_at(p), pcm8_at(p)};
    }
    return stereo ? StereoSample{pcm16_at(p), pcm16_at(p + 2)}
                  : StereoSample{pcm16_at(p), pcm16_at(p)};
  }
};

// ADPCM, always mono: the decoded samples, 0 past their end.
struct DecodedSource {
  static constexpr bool STEREO = false;
  const std::int16_t* samples;
  std::size_t count;
  [[nodiscard]] std::int16_t at(std::uint32_t i) const { return i < count ? samples[i] : 0; }
};

// ADPCM decoded in pieces: each sample from the stream, which decodes on as the position moves.
struct StreamSource {
  static constexpr bool STEREO = false;
  Voice* voice;
  const memory::PhysicalMemory* physical;
  [[nodiscard]] std::int16_t at(std::uint32_t i) const {
    return adpcm_stream_sample(*voice, *physical, i);
  }
};

// No current buffer: silence, while the positions advance.
struct SilentSource {
  static constexpr bool STEREO = false;
  [[nodiscard]] static std::int16_t at(std::uint32_t /*i*/) { return 0; }
};

std::int16_t interpolate(std::int32_t s0, std::int32_t s1, double frac) {
  const double out = static_cast<double>(s1 - s0) * frac + static_cast<double>(s0);
  return static_cast<std::int16_t>(std::clamp(out, -32768.0, 32767.0));
}

template <class Source>
StereoSample output(const Source& source, std::uint32_t i0, std::uint32_t i1, double frac,
                    bool second) {
  if constexpr (Source::STEREO) {
    const StereoSample s0 = source.at(i0);
    if (!second) return s0;
    const StereoSample s1 = source.at(i1);
    return {interpolate(s0[0], s1[0], frac), interpolate(s0[1], s1[1], frac)};
  } else {
    const std::int16_t s0 = source.at(i0);
    if (!second) return {s0, s0};
    const std::int16_t out = interpolate(s0, source.at(i1), frac);
    return {out, out};
  }
}

// The general rule, for any fraction and rate.
template <class Source>
std::size_t produce_general(Voice& voice, const Source& source, std::size_t f) {
  const std::uint32_t length = voice.length;
  const std::uint32_t last = length == 0 ? 0 : length - 1;
  for (;;) {
    const std::uint32_t pos = length - voice.remaining;
    const std::uint32_t i0 = std::min(pos, last);
    const auto i1 =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{pos} + 1, last));
    const bool second = voice.interpolation != InterpolationMode::None && voice.fraction != 0.0;
    voice.frames[f++] = output(source, i0, i1, voice.fraction, second);

    const double t = voice.fraction + voice.rate;
    const auto k = static_cast<std::uint32_t>(std::clamp(t, 0.0, MAX_STEP));
    const std::uint32_t before = voice.remaining;
    const std::uint32_t step = std::min(k, before);
    voice.fraction = std::max(t - static_cast<double>(step), 0.0);
    voice.remaining = before - step;
    if (f == FRAMES || k >= before) return f;
  }
}

// 0 <= frac < 1, rate < 2^31 and samples remaining: k fits without clamping, frac stays in
// [0, 1) while the buffer lasts, and pos + 1 never passes the buffer's end.
template <class Source, bool Second>
std::size_t produce_fast(Voice& voice, const Source& source, std::size_t f) {
  const std::uint32_t length = voice.length;
  const std::uint32_t last = length - 1;
  const double rate = voice.rate;
  double frac = voice.fraction;
  std::uint32_t remaining = voice.remaining;
  for (;;) {
    const std::uint32_t pos = length - remaining;
    voice.frames[f++] = output(source, pos, std::min(pos + 1, last), frac, Second && frac != 0.0);
    const double t = frac + rate;
    const auto k = static_cast<std::uint32_t>(t);
    if (k >= remaining) {
      frac = t - static_cast<double>(remaining);
      remaining = 0;
      break;
    }
    frac = t - static_cast<double>(k);
    remaining -= k;
    if (f == FRAMES) break;
  }
  voice.fraction = frac;
  voice.remaining = remaining;
  return f;
}

template <class Source>
std::size_t produce_with(Voice& voice, const Source& source, std::size_t f) {
  const double frac = voice.fraction;
  if (voice.remaining == 0 || !(frac >= 0.0 && frac < 1.0) || !(voice.rate < FAST_RATE_LIMIT)) {
    return produce_general(voice, source, f);
  }
  const bool whole_steps = frac == 0.0 && voice.rate == std::floor(voice.rate);
  if (voice.interpolation == InterpolationMode::None || whole_steps) {
    return produce_fast<Source, false>(voice, source, f);
  }
  return produce_fast<Source, true>(voice, source, f);
}

// Frames from frame f with the current buffer until frame 159 is done or the buffer runs out.
std::size_t produce(Voice& voice, const memory::PhysicalMemory& physical, std::size_t f) {
  if (!voice.current) return produce_with(voice, SilentSource{}, f);
  const VoiceBuffer& buffer = *voice.current;
  if (buffer.format == SampleFormat::Adpcm) {
    if (voice.adpcm_stream) return produce_with(voice, StreamSource{&voice, &physical}, f);
    return produce_with(voice, DecodedSource{voice.decoded.data(), voice.decoded.size()}, f);
  }
  const bool pcm8 = buffer.format == SampleFormat::Pcm8;
  const std::uint32_t frame_bytes = (pcm8 ? 1u : 2u) * (buffer.stereo ? 2u : 1u);
  const std::uint32_t data = sample_data_address(buffer.address);
  const std::uint8_t* slice =
      buffer.length == 0 ? nullptr
                         : sample_bytes(physical, data, std::uint64_t{buffer.length} * frame_bytes);
  if (slice == nullptr) {
    return produce_with(voice, LookupSource{&physical, data, frame_bytes, pcm8, buffer.stereo}, f);
  }
  if (pcm8) {
    return buffer.stereo ? produce_with(voice, SliceSource<true, true>{slice}, f)
                         : produce_with(voice, SliceSource<true, false>{slice}, f);
  }
  return buffer.stereo ? produce_with(voice, SliceSource<false, true>{slice}, f)
                       : produce_with(voice, SliceSource<false, false>{slice}, f);
}

}  // namespace

std::size_t play_voice_frame(Voice& voice, memory::GuestMemory& memory) {
  voice.frames.fill(StereoSample{});
  const bool ended = voice.ended_at_frame_end;
  voice.ended_at_frame_end = false;
  if (voice.remaining == 0 && (!ended || voice.queue.empty())) {
    // This frame only takes a buffer, heard from the next frame on, or switches the voice off.
    if (!voice.dequeue_buffer(memory)) {
      voice.on = false;
      voice.buffer_changed = true;
      voice.last_id = voice.current_id;
      voice.current_id = 0;
      voice.play_position = 0;
    }
    return 0;
  }
  voice.play_position = voice.length - voice.remaining;
  std::size_t f = 0;
  for (;;) {
    if (voice.remaining == 0 && !voice.dequeue_buffer(memory)) {
      // Out of buffers within the frame: the voice stays on until the next frame's start.
      voice.ended_at_frame_end = false;
      return f;
    }
    f = produce(voice, memory.physical(), f);
    if (f == FRAMES) {
      voice.ended_at_frame_end = voice.remaining == 0;
      return f;
    }
  }
}

}  // namespace velmor::core::services::dsp_voices
