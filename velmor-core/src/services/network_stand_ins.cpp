// The Download Play port until its service lands: every command is declined, so the dispatcher
// answers it with the wireless-off result.
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"

namespace velmor::core::services {

bool Dlp::handle_request(System&, CommandBuffer, std::uint32_t) {
  return false;
}

}  // namespace velmor::core::services
