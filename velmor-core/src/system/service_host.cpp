// The System's side of the supervisor calls: SendSyncRequest handed to the service dispatcher,
// the shared-memory mappings to the services that hand those blocks out.
#include "velmor-core/src/system/service_host.hpp"

#include <string>

#include "velmor-core/src/services/dispatch.hpp"
#include "velmor-core/src/services/shared_font/relocate.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core {

void ServiceHost::dispatch_service(std::string_view port_name,
                                   std::optional<std::uint32_t> session_id) {
  if (session_id) {
    services::dispatch(system_, services::SessionTarget{std::string(port_name), *session_id});
  } else {
    services::dispatch(system_, services::PortTarget{std::string(port_name)});
  }
}

void ServiceHost::shared_font_mapped(std::uint32_t address, std::uint32_t physical,
                                     std::uint32_t size) {
  services::shared_font::relocate_shared_font(*system_.memory, address, physical, size);
}

void ServiceHost::gsp_block_mapped(std::uint32_t address) {
  system_.service_states.gsp.shared_memory_address = address;
}

void ServiceHost::hid_block_mapped(std::uint32_t address, std::uint32_t physical) {
  system_.service_states.hid.mapped_address = address;
  system_.service_states.hid.shared_memory_physical = physical;
}

}  // namespace velmor::core
