// The cheat engine's frame step. The code types are not run yet, so no cheat applies anything.
#include "velmor-core/src/cheats/cheat_engine.hpp"

namespace velmor::core::cheats {

void CheatEngine::run_frame(System& /*system*/) {}

}  // namespace velmor::core::cheats
