// The configuration intake, in the order in which each step sees the ones before it.
#include "velmor-core/src/services/dsp_voices/voice_intake.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/dsp/dsp_memory.hpp"
#include "velmor-core/src/services/dsp_voices/voice_records.hpp"
#include "velmor-core/src/services/dsp_voices/voices_log.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::dsp_voices {
namespace {

float read_f32(memory::GuestMemory& memory, std::uint32_t address) {
  return std::bit_cast<float>(memory.read_u32(address));
}

// The cast keeps the sign: 0xFFFF reads as -1.
std::int16_t read_i16(memory::GuestMemory& memory, std::uint32_t address) {
  return static_cast<std::int16_t>(memory.read_u16(address));
}

// A gain with all exponent bits set (infinite or NaN) counts as 0.
float read_gain(memory::GuestMemory& memory, std::uint32_t address) {
  const std::uint32_t bits = memory.read_u32(address);
  return (bits & 0x7F800000u) == 0x7F800000u ? 0.0f : std::bit_cast<float>(bits);
}

// A filter already on keeps its coefficients and state. A new one starts as a pass-through: its b0
// of 32768 is 1.0 in Q15.
void switch_simple_on(Voice& voice) {
  if (!voice.simple_filter) voice.simple_filter = SimpleFilter{};
}

// As above, a running biquad keeps its state; the default b0 of 16384 is 1.0 in Q14.
void switch_biquad_on(Voice& voice) {
  if (!voice.biquad_filter) voice.biquad_filter = BiquadFilter{};
}

// Queues a copy, or drops the buffer when the queue is full. `config` only identifies the voice in
// the log.
void append(Voice& voice, const VoiceBuffer& buffer, std::uint32_t config) {
  if (voice.queue.size() >= VOICE_QUEUE_LIMIT) {
    // The warning comes once per voice, not once per dropped buffer; a reset replaces the voice
    // and so allows it again.
    if (!voice.queue_overflow_logged) {
      voices_log().warn("dsp: voice at {:#x} has {} buffers queued, dropping further ones", config,
                        voice.queue.size());
      voice.queue_overflow_logged = true;
    }
    return;
  }
  voice.queue.push_back(buffer);
}

// Only bits 2 and 3 count. The values 1 and 3 both give Pcm16: bits of 4 shift to 1.
SampleFormat format_from_bits(std::uint16_t bits) {
  switch ((bits >> 2) & 3) {
    case 0:
      return SampleFormat::Pcm8;
    case 2:
      return SampleFormat::Adpcm;
    default:
      return SampleFormat::Pcm16;
  }
}

}  // namespace

void take_voice_config(memory::GuestMemory& memory, Voice& voice, std::uint32_t config,
                       std::uint32_t coefficients) {
  const std::uint32_t d = memory.read_u32(config + config::DIRTY);
  // With no change flagged nothing else is read and the voice stays as it is, its queue and ramps
  // included.
  if (d == 0) return;

  // This comes first so that the other changes flagged in the same word apply to the fresh voice
  // instead of being wiped by it.
  if (d & dirty::RESET) voice = Voice{};
  // Clearing before the appends below keeps the buffers that arrive with the same word. The
  // current buffer is not touched and can play on.
  if (d & dirty::CLEAR_QUEUE) {
    voice.queue.clear();
    voice.ended_at_frame_end = false;
  }
  if (d & dirty::ENABLE) {
    voice.on = memory.read_u8(config + config::ENABLE) != 0;
    voice.ended_at_frame_end = false;
  }
  if (d & dirty::SYNC_COUNT) voice.sync_count = memory.read_u16(config + config::SYNC_COUNT);
  if (d & dirty::RATE) {
    const float rate = read_f32(memory, config + config::RATE);
    // A rate that is zero, negative, infinite or NaN becomes 1.0, so `rate` is positive and finite
    // after this.
    voice.rate = std::isfinite(rate) && rate > 0.0f ? static_cast<double>(rate) : 1.0;
  }
  if (d & dirty::INTERPOLATION) {
    switch (memory.read_u8(config + config::INTERPOLATION)) {
      case 2:
        voice.interpolation = InterpolationMode::None;
        break;
      case 1:
        voice.interpolation = InterpolationMode::Linear;
        break;
      default:
        voice.interpolation = InterpolationMode::Polyphase;
        break;
    }
  }
  if (d & dirty::COEFFICIENTS) {
    // Sixteen signed halfwords lie two bytes apart, outside the configuration record.
    for (std::uint32_t k = 0; k < voice.adpcm_coefficients.size(); ++k) {
      voice.adpcm_coefficients[k] = read_i16(memory, coefficients + 2 * k);
    }
  }
  for (std::uint32_t bus = 0; bus < 3; ++bus) {
    if ((d & (dirty::GAINS0 << bus)) == 0) continue;
    // The old gains must be saved before the loop overwrites them, since the mix ramps from them
    // to the new ones. After a reset in the same word they are 0, so the voice fades in.
    voice.gain_ramps[bus] = voice.gains[bus];
    for (std::uint32_t c = 0; c < 4; ++c) {
      voice.gains[bus][c] =
          read_gain(memory, config + config::GAINS + bus * config::GAINS_STRIDE + 4 * c);
    }
  }
  if (d & dirty::FILTERS) {
    // Bit 0 switches the simple filter and bit 1 the biquad. Switching off discards coefficients
    // and state, so a filter switched on again later starts from its defaults.
    const std::uint16_t switches = memory.read_u16(config + config::FILTERS);
    if (switches & 1) {
      switch_simple_on(voice);
    } else {
      voice.simple_filter.reset();
    }
    if (switches & 2) {
      switch_biquad_on(voice);
    } else {
      voice.biquad_filter.reset();
    }
  }
  // New coefficients switch the filter on even when the switches just read turned it off, because
  // this step comes later. Only b0 and a1 change; the state of a running filter stays.
  if (d & dirty::SIMPLE) {
    switch_simple_on(voice);
    voice.simple_filter->b0 = read_i16(memory, config + config::SIMPLE_B0);
    voice.simple_filter->a1 = read_i16(memory, config + config::SIMPLE_A1);
  }
  if (d & dirty::BIQUAD) {
    switch_biquad_on(voice);
    BiquadFilter& biquad = *voice.biquad_filter;
    biquad.a1 = read_i16(memory, config + config::BIQUAD_A1);
    biquad.a2 = read_i16(memory, config + config::BIQUAD_A2);
    biquad.b0 = read_i16(memory, config + config::BIQUAD_B0);
    biquad.b1 = read_i16(memory, config + config::BIQUAD_B1);
    biquad.b2 = read_i16(memory, config + config::BIQUAD_B2);
  }
  // Format and channel count share this halfword, and each is taken under its own flag or with an
  // embedded buffer. Both must be set before the buffers below are built, as those are tagged with
  // them.
  const std::uint16_t format_bits = memory.read_u16(config + config::FORMAT);
  if (d & (dirty::FORMAT | dirty::EMBEDDED)) voice.format = format_from_bits(format_bits);
  if (d & (dirty::CHANNELS | dirty::EMBEDDED)) voice.stereo = (format_bits & 3) == 2;
  // The position serves only the embedded buffer; flagged without one it has no effect, and not
  // flagged it is 0.
  const std::uint32_t position =
      (d & dirty::PLAY_POSITION) ? dsp_read_u32(memory, config + config::PLAY_POSITION) : 0;
  if (d & dirty::LENGTH) {
    const std::uint32_t n = dsp_read_u32(memory, config + config::BUFFER_LENGTH);
    // Samples already played stay counted, so the length never falls below them. With length 100
    // and remaining 40, 60 are played: a new length of 200 leaves 140 remaining, while 30 is
    // raised to 60 and leaves 0.
    const std::uint32_t played = voice.length - voice.remaining;
    voice.length = std::max(n, played);
    voice.remaining = voice.length - played;
    if (voice.current) voice.current->length = voice.length;
  }
  if (d & dirty::EMBEDDED) {
    const std::uint16_t flags = memory.read_u16(config + config::BUFFER_FLAGS);
    VoiceBuffer buffer;
    buffer.address = dsp_read_u32(memory, config + config::BUFFER_ADDRESS);
    buffer.length = dsp_read_u32(memory, config + config::BUFFER_LENGTH);
    // The start may lie beyond the length here; dequeue_buffer limits it when the buffer begins.
    buffer.start = position;
    buffer.id = memory.read_u16(config + config::BUFFER_ID);
    buffer.stereo = voice.stereo;
    buffer.looping = (flags & 2) != 0;
    // `queued` stays false for this buffer, so dequeue_buffer does not report a buffer change when
    // it starts.
    buffer.format = voice.format;
    // Without this flag the history stays empty, and the voice decodes on from the history it
    // already has.
    if (flags & 1) {
      buffer.history = AdpcmHistory{read_i16(memory, config + config::HISTORY1),
                                    read_i16(memory, config + config::HISTORY2)};
    }
    append(voice, buffer, config);
  }
  if (d & dirty::QUEUED) {
    const std::uint16_t mask = memory.read_u16(config + config::QUEUED_MASK);
    for (std::uint32_t k = 0; k < DESCRIPTORS; ++k) {
      if ((mask & (1u << k)) == 0) continue;
      const std::uint32_t at = config + config::DESCRIPTOR + k * DESCRIPTOR_SIZE;
      const std::uint32_t length = dsp_read_u32(memory, at + descriptor::LENGTH);
      // An empty descriptor is skipped, though its mask bit is cleared below with the rest.
      if (length == 0) continue;
      VoiceBuffer buffer;
      buffer.address = dsp_read_u32(memory, at + descriptor::ADDRESS);
      buffer.length = length;
      buffer.looping = memory.read_u8(at + descriptor::LOOPING) != 0;
      buffer.id = memory.read_u16(at + descriptor::ID);
      buffer.stereo = voice.stereo;
      // This makes dequeue_buffer set `buffer_changed` the first time the buffer starts, but not
      // when it loops.
      buffer.queued = true;
      buffer.format = voice.format;
      if (memory.read_u8(at + descriptor::HAS_HISTORY) != 0) {
        buffer.history = AdpcmHistory{read_i16(memory, at + descriptor::HISTORY1),
                                      read_i16(memory, at + descriptor::HISTORY2)};
      }
      // The order of appending decides only between equal ids, since dequeue_buffer picks the
      // smallest id first.
      append(voice, buffer, config);
    }
    // The whole mask is cleared, also for descriptors that were skipped or dropped, so none of
    // them is offered again.
    memory.write_u16(config + config::QUEUED_MASK, 0);
  }
  // Were the word left set, the next call would apply the same changes again and restart the gain
  // ramps.
  memory.write_u32(config + config::DIRTY, 0);
}

}  // namespace velmor::core::services::dsp_voices
