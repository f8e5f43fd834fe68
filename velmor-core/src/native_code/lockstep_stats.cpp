/*
 * Hands out the process's one set of lockstep counters, created on first use.
 */
#include "velmor-core/src/native_code/lockstep_stats.hpp"

namespace velmor::core::native_code {

LockstepStats& lockstep_stats() {
  static LockstepStats stats;
  return stats;
}

}  // namespace velmor::core::native_code
