/*
 * Hands each caller the same process-wide atomic counter, starting at zero.
 */
#include "velmor-core/src/services/top_screen_updates.hpp"

namespace velmor::core::services {

std::atomic<std::uint64_t>& top_screen_updates() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

}  // namespace velmor::core::services
