// The local-wireless and Download Play ports until their services land: every command is
// declined, so the dispatcher answers it with the wireless-off result.
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/uds/uds.hpp"

namespace velmor::core::services {

bool Uds::handle_request(System&, CommandBuffer, std::uint32_t) {
  return false;
}
bool Dlp::handle_request(System&, CommandBuffer, std::uint32_t) {
  return false;
}

}  // namespace velmor::core::services
