// The state of the Download Play service as the System holds it, and its periodic step. Until the
// service lands this counts the steps and the messages it is given, and drops the messages.
#pragma once

#include <array>
#include <cstdint>

namespace velmor::core {
class System;
namespace room {
struct WirelessMessage;
}
}  // namespace velmor::core

namespace velmor::core::services {

class CommandBuffer;

struct Dlp {
  std::uint64_t ticks = 0;
  std::uint64_t messages = 0;  // Download Play messages the local-wireless step handed over

  // One periodic step, run with the periodic device work.
  static void tick(System& system);
  // A Download Play message from the room member with that MAC.
  static void react(System& system, const std::array<std::uint8_t, 6>& from,
                    const room::WirelessMessage& message);
  // Requests to the service's port; false leaves the answer to the dispatcher.
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
};

}  // namespace velmor::core::services
