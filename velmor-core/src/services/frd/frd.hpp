// "frd:u" and "frd:a": the console's friend profile, screen name and Mii; everything else of the
// friend service answers zeros, and what it does not know answers that there is no network.
#pragma once

#include <cstdint>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

struct Frd {
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
};

}  // namespace velmor::core::services
