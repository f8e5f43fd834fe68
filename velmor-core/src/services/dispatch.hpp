// The service dispatcher: SendSyncRequest's request in the calling thread's command buffer,
// routed by port name to its service and answered in place.
#pragma once

#include <cstdint>
#include <string_view>

#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/dispatch_target.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

// Answers the current thread's request to the target. Without a current thread the request
// is dropped and guest memory is left alone.
void dispatch(System& system, DispatchTarget target);

// The answer to a command nobody handles: success with words 1-7 zero, logged on the first
// answer per (port, command).
void reply_unimplemented(System& system, CommandBuffer buffer, std::uint32_t header,
                         std::string_view port_name);

}  // namespace velmor::core::services
