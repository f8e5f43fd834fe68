// The cheat engine's frame step. The cheat records carry no code lines until the cheat-file
// reader arrives, so no cheat has anything to apply yet.
#include "velmor-core/src/cheats/cheat_engine.hpp"

namespace velmor::core::cheats {

void CheatEngine::run_frame(System& /*system*/) {}

}  // namespace velmor::core::cheats
