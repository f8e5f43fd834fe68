// The DSP's periodic steps, counted and recorded.
#include "velmor-core/src/services/dsp/dsp.hpp"

#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

std::vector<DspVoice> new_dsp_voices() {
  return std::vector<DspVoice>(DSP_VOICES);
}

void Dsp::tick(System& system) {
  ++system.service_states.dsp.ticks;
  system.service_states.stand_in_calls.record(StandInCall::DspTick);
}

void Dsp::signal_interrupts(System& system) {
  ++system.service_states.dsp.interrupts_signalled;
  system.service_states.stand_in_calls.record(StandInCall::DspInterrupts);
}

}  // namespace velmor::core::services
