// Stand-ins of the host devices.
#include "velmor/src/app/seams/devices.hpp"

namespace velmor::app::seams {

AudioOpen open_no_audio(double /*sample_rate*/) {
  return std::unexpected(std::string("this build has no audio output yet"));
}

}  // namespace velmor::app::seams
