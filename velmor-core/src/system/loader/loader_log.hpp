// The loader's logger, shared by the boot steps.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::loader {

log::Logger& loader_log();

}  // namespace velmor::core::loader
