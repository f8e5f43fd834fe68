// The voices' reset state and the names their logs show.
#include "velmor-core/src/services/dsp_voices/voice.hpp"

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

std::vector<Voice> new_dsp_voices() {
  return std::vector<Voice>(VOICE_COUNT);
}

}  // namespace velmor::core::services::dsp_voices
