// The DSP service's state as the System holds it, and its periodic work. Until the audio DSP
// lands this keeps the state the core reads and counts the periodic steps it is given.
#pragma once

#include <cstdint>
#include <vector>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

inline constexpr std::size_t DSP_VOICES = 24;
inline constexpr std::size_t DSP_PIPES = 8;

// One voice of the DSP's mixer, in its reset state.
struct DspVoice {
  friend bool operator==(const DspVoice&, const DspVoice&) = default;
};

// The 24 voices of an idle DSP.
[[nodiscard]] std::vector<DspVoice> new_dsp_voices();

struct Dsp {
  bool started = false;  // the title started the DSP: gates the periodic work
  std::vector<DspVoice> voices = new_dsp_voices();
  std::vector<std::vector<std::uint8_t>> pipes = std::vector<std::vector<std::uint8_t>>(DSP_PIPES);
  std::uint64_t ticks = 0;
  std::uint64_t interrupts_signalled = 0;

  // One periodic step, run every 0x140000 ticks while started.
  static void tick(System& system);
  // Latches the semaphore and signals the title's DSP events.
  static void signal_interrupts(System& system);
};

}  // namespace velmor::core::services
