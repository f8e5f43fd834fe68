// The reply that hands the title a new handle to an event a service holds.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

// (id << 16) + 0x42, 0, the copy descriptor, a new handle to the object under the name.
void reply_event_handle(System& system, CommandBuffer buffer, std::uint16_t id,
                        std::uint32_t object_index, std::string_view handle_name);

}  // namespace velmor::core::services
