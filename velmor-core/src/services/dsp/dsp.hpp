// The DSP service's state as the System holds it: its pipes, events and flags, the voices and
// mixer it runs once per DSP frame, and the samples those frames produce.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-core/src/services/dsp/audio_samples.hpp"
#include "velmor-core/src/services/dsp_aac/aac_state.hpp"
#include "velmor-core/src/services/dsp_mixer/mixer_state.hpp"
#include "velmor-core/src/services/dsp_voices/voice.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

inline constexpr std::size_t DSP_VOICES = 24;
inline constexpr std::size_t DSP_PIPES = 8;
// The audio pipe, whose first byte switches the audio path, and the binary pipe (AAC).
inline constexpr std::uint32_t DSP_AUDIO_PIPE = 2;
inline constexpr std::uint32_t DSP_BINARY_PIPE = 3;

struct Dsp {
  dsp_aac::AacState aac;
  // Kernel object indices registered by the title, in order, each once; one reference each.
  std::vector<std::uint32_t> interrupt_events;
  std::vector<std::vector<std::uint8_t>> pipes = std::vector<std::vector<std::uint8_t>>(DSP_PIPES);
  std::vector<dsp_voices::Voice> voices = dsp_voices::new_dsp_voices();
  AudioSampleQueue samples;
  std::optional<std::uint32_t> semaphore_event;
  dsp_mixer::MixerState mixer;
  std::uint32_t semaphore_mask = 0;
  std::uint32_t semaphore = 0;
  bool firmware_loaded = false;
  // The high-level audio path runs: gates the tick and the interrupts of the periodic work.
  bool audio_on = false;

  // Answers one dsp::DSP request; false (nothing written) for the ids it does not handle.
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
  // One DSP frame: the voices, the mixer, 160 frames onto the sample queue. Nothing while off.
  static void tick(System& system);
  // Latches the semaphore and signals the semaphore event and the registered events.
  static void signal_interrupts(System& system);
};

}  // namespace velmor::core::services
