// The mixer's step, silent until the mixer arrives.
#include "velmor-core/src/services/dsp/dsp_frame.hpp"

namespace velmor::core::services {

void mix_frame(System& /*system*/, const VoiceBuses& /*buses*/, const DspAddresses& /*addresses*/,
               std::uint32_t /*region*/, FrameSamples& out) {
  out.fill(StereoFrame{});
}

}  // namespace velmor::core::services
