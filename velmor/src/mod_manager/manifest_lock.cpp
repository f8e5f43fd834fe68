// The process-wide mods.json lock.
#include "velmor/src/mod_manager/manifest_lock.hpp"

namespace velmor::mod_manager {

std::mutex& manifest_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace velmor::mod_manager
