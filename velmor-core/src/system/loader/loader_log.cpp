/*
 * Gives the boot steps one logger, looked up on first use.
 */
#include "velmor-core/src/system/loader/loader_log.hpp"

namespace velmor::core::loader {

log::Logger& loader_log() {
  static log::Logger& logger = log::logger("velmor_core::loader");
  return logger;
}

}  // namespace velmor::core::loader
