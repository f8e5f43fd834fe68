// The miscellaneous services: the few commands of the network, power, random-number and
// title-management ports that titles use while starting, for every port without a handler of
// its own. Everything else is declined.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

struct Misc {
  // The port name is matched exactly.
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header,
                             std::string_view port_name);
};

// "am:app": the add-on content and the update title mounted with the game.
bool handle_am_app(System& system, CommandBuffer buffer, std::uint32_t header);

// Fills out with SplitMix64 output from the state, 8 little-endian bytes per step, the last
// step cut to what is still needed; the state is advanced.
void splitmix64_fill(std::uint64_t& state, std::span<std::uint8_t> out);

}  // namespace velmor::core::services
