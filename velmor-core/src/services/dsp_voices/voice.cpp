// The voices' reset state, the names their logs show, and how a voice starts its next buffer.
#include "velmor-core/src/services/dsp_voices/voice.hpp"

#include <algorithm>

#include "velmor-core/src/services/dsp_voices/adpcm.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::dsp_voices {

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::Pcm8:
      return "Pcm8";
    case SampleFormat::Pcm16:
      return "Pcm16";
    case SampleFormat::Adpcm:
      return "Adpcm";
  }
  return "Pcm16";
}

std::string_view interpolation_name(InterpolationMode mode) {
  switch (mode) {
    case InterpolationMode::Polyphase:
      return "Polyphase";
    case InterpolationMode::Linear:
      return "Linear";
    case InterpolationMode::None:
      return "None";
  }
  return "Polyphase";
}

bool Voice::dequeue_buffer(memory::GuestMemory& memory) {
  if (queue.empty()) return false;
  // A buffer decoded in pieces leaves the history it ends with, as one decoded whole does.
  finish_adpcm_stream(*this, memory.physical());
  // min_element answers the first of equal ids, the one queued first.
  const auto next = std::ranges::min_element(
      queue, [](const VoiceBuffer& a, const VoiceBuffer& b) { return a.id < b.id; });
  const bool played_before = next->played_once;
  VoiceBuffer buffer = *next;
  if (buffer.looping) {
    next->played_once = true;
    buffer.played_once = true;
  } else {
    queue.erase(next);
  }

  const std::uint32_t start = played_before ? 0 : std::min(buffer.start, buffer.length);
  length = buffer.length;
  remaining = length - start;
  play_position = start;
  fraction = 0.0;
  current_id = buffer.id;
  last_id = 0;
  buffer_changed = buffer.queued && !played_before;
  if (buffer.history) adpcm_history = *buffer.history;
  if (buffer.format == SampleFormat::Adpcm) {
    decode_adpcm(*this, memory.physical(), buffer.address, buffer.length);
  } else {
    decoded.clear();
    adpcm_cache.reset();
    adpcm_stream.reset();
  }
  current = buffer;
  return true;
}

std::vector<Voice> new_dsp_voices() {
  return std::vector<Voice>(VOICE_COUNT);
}

}  // namespace velmor::core::services::dsp_voices
