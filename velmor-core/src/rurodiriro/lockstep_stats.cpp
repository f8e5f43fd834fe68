/*
 * Hands every caller the same LockstepStats, built on the first call.
 */
#include "velmor-core/src/rurodiriro/lockstep_stats.hpp"

namespace velmor::core::rurodiriro {

LockstepStats& lockstep_stats() {
  static LockstepStats stats;
  return stats;
}

}  // namespace velmor::core::rurodiriro
