// The host state of one DSP voice: its buffers, rate, gains, filters and what it reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velmor-core/src/services/dsp/audio_samples.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::core::services::dsp_voices {

inline constexpr std::size_t VOICE_COUNT = 24;
// A voice keeps at most this many buffers queued; further ones are dropped.
inline constexpr std::size_t VOICE_QUEUE_LIMIT = 1024;

enum class SampleFormat : std::uint8_t { Pcm8 = 0, Pcm16 = 1, Adpcm = 2 };
enum class InterpolationMode : std::uint8_t { Polyphase = 0, Linear = 1, None = 2 };

[[nodiscard]] std::string_view format_name(SampleFormat format);
[[nodiscard]] std::string_view interpolation_name(InterpolationMode mode);

struct AdpcmHistory {
  std::int16_t sample1 = 0;  // the newest
  std::int16_t sample2 = 0;
  friend bool operator==(const AdpcmHistory&, const AdpcmHistory&) = default;
};

// One queued or playing buffer, tagged with the format it was queued with.
struct VoiceBuffer {
  std::uint32_t address = 0;
  std::uint32_t length = 0;  // in samples
  std::uint32_t start = 0;   // the sample playing starts at
  std::optional<AdpcmHistory> history;
  std::uint16_t id = 0;
  bool stereo = false;
  bool looping = false;
  bool queued = false;  // from a descriptor, not the embedded buffer
  bool played_once = false;
  SampleFormat format = SampleFormat::Pcm16;
  friend bool operator==(const VoiceBuffer&, const VoiceBuffer&) = default;
};

// The raw bytes last decoded and what they were decoded with; a buffer started again with all of
// it unchanged keeps its decoded samples.
struct AdpcmCache {
  std::vector<std::uint8_t> bytes;
  std::uint32_t samples = 0;
  std::array<std::int16_t, 16> coefficients{};
  AdpcmHistory start_history;
  AdpcmHistory end_history;
  friend bool operator==(const AdpcmCache&, const AdpcmCache&) = default;
};

// An ADPCM buffer longer than a piece, decoded piece by piece as it plays: the voice's decoded
// samples are those from `first` on.
struct AdpcmStream {
  std::uint32_t address = 0;  // of its first frame, the two low bits cleared
  std::uint32_t samples = 0;  // its length
  std::uint32_t first = 0;    // the sample the decoded samples start with, a frame's first
  std::array<std::int16_t, 16> coefficients{};  // as it started
  AdpcmHistory start_history;
  AdpcmHistory history;  // after the last sample decoded
  friend bool operator==(const AdpcmStream&, const AdpcmStream&) = default;
};

struct SimpleFilter {
  std::array<std::int32_t, 2> state{};  // the previous output, per channel
  std::int32_t b0 = 32768;
  std::int32_t a1 = 0;
  friend bool operator==(const SimpleFilter&, const SimpleFilter&) = default;
};

struct BiquadFilter {
  // Per channel: the two previous inputs, then the two previous outputs.
  std::array<std::array<std::int32_t, 4>, 2> state{};
  std::int32_t a1 = 0;
  std::int32_t a2 = 0;
  std::int32_t b0 = 16384;
  std::int32_t b1 = 0;
  std::int32_t b2 = 0;
  friend bool operator==(const BiquadFilter&, const BiquadFilter&) = default;
};

using BusGains = std::array<float, 4>;
using StereoSample = std::array<std::int16_t, 2>;

struct Voice {
  std::vector<VoiceBuffer> queue;
  std::optional<VoiceBuffer> current;
  std::vector<std::int16_t> decoded;  // the current buffer's samples when it is ADPCM
  std::optional<AdpcmCache> adpcm_cache;
  std::optional<AdpcmStream> adpcm_stream;  // while the current buffer is decoded in pieces
  double rate = 1.0;
  std::array<BusGains, 3> gains{};
  std::array<std::int16_t, 16> adpcm_coefficients{};
  AdpcmHistory adpcm_history;
  double fraction = 0.0;
  std::array<StereoSample, DSP_FRAME_SAMPLES> frames{};
  std::optional<SimpleFilter> simple_filter;
  std::optional<BiquadFilter> biquad_filter;
  // Per bus, while a gain change ramps: the gains in force before it.
  std::array<std::optional<BusGains>, 3> gain_ramps{};
  std::uint32_t remaining = 0;
  std::uint32_t length = 0;
  std::uint32_t play_position = 0;
  std::uint16_t sync_count = 0;
  std::uint16_t current_id = 0;
  std::uint16_t last_id = 0;
  bool on = false;
  bool stereo = false;
  bool buffer_changed = false;
  bool ended_at_frame_end = false;
  bool queue_overflow_logged = false;
  SampleFormat format = SampleFormat::Pcm16;
  InterpolationMode interpolation = InterpolationMode::Polyphase;

  // Makes the next queued buffer (the smallest id, the first queued among equals) the current
  // one and decodes it (or its first piece) when it is ADPCM; false, with nothing changed, when
  // the queue is empty.
  bool dequeue_buffer(memory::GuestMemory& memory);

  friend bool operator==(const Voice&, const Voice&) = default;
};

// The 24 voices of an idle DSP, each in its reset state.
[[nodiscard]] std::vector<Voice> new_dsp_voices();

}  // namespace velmor::core::services::dsp_voices
