// A copied handle to a held event: the service keeps its own reference, the title gets one.
#include "velmor-core/src/services/event_reply.hpp"

#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/translate.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

void reply_event_handle(System& system, CommandBuffer buffer, std::uint16_t id,
                        std::uint32_t object_index, std::string_view handle_name) {
  kernel::Kernel& k = *system.kernel;
  const std::uint32_t handle = k.handles.insert(k, object_index, handle_name);
  buffer.write(0, make_header(id, 1, 2));
  buffer.write(1, 0);
  buffer.write(2, COPY_HANDLE_DESCRIPTOR);
  buffer.write(3, handle);
}

}  // namespace velmor::core::services
