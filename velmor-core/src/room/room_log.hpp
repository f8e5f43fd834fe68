// The room's log target, shared by the server and the client.
#pragma once

#include "velmor-base/src/log.hpp"

namespace velmor::core::room {

inline log::Logger& room_log() {
  static auto& log = log::logger("velmor_core::room");
  return log;
}

}  // namespace velmor::core::room
