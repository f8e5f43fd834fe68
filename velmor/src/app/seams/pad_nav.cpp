// The pad navigation's stand-in.
#include "velmor/src/app/seams/pad_nav.hpp"

namespace velmor::app::seams {

PadNavOutput no_pad_events(PadNavState& /*state*/, const PadNavInput& /*input*/,
                           const PadMenuState& /*menus*/,
                           std::chrono::steady_clock::time_point /*now*/) {
  return {};
}

}  // namespace velmor::app::seams
