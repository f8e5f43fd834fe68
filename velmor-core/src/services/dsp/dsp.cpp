// The DSP's periodic steps, counted.
#include "velmor-core/src/services/dsp/dsp.hpp"

#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

std::vector<DspVoice> new_dsp_voices() {
  return std::vector<DspVoice>(DSP_VOICES);
}

void Dsp::tick(System& system) {
  ++system.service_states.dsp.ticks;
}

void Dsp::signal_interrupts(System& system) {
  ++system.service_states.dsp.interrupts_signalled;
}

}  // namespace velmor::core::services
