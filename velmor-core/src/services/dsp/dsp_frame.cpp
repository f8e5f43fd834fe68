// The voice and mixer steps, silent until the voices and the mixer arrive.
#include "velmor-core/src/services/dsp/dsp_frame.hpp"

namespace velmor::core::services {

void run_voices(System& /*system*/, const DspAddresses& /*addresses*/, VoiceBuses& buses) {
  buses.fill(0);
}

void mix_frame(System& /*system*/, const VoiceBuses& /*buses*/, const DspAddresses& /*addresses*/,
               std::uint32_t /*region*/, FrameSamples& out) {
  out.fill(StereoFrame{});
}

}  // namespace velmor::core::services
