// The GSP service's calls from the run loop and the GPU operations, recorded until the service
// itself lands.
#include "velmor-core/src/services/service_states.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

void Gsp::signal_interrupt(System& system, std::uint8_t code) {
  std::vector<std::uint8_t>& raised = system.service_states.gsp.raised;
  if (raised.size() == GSP_RAISED_KEPT) raised.erase(raised.begin());
  raised.push_back(code);
}

void Gsp::read_framebuffer_info(System& system) {
  ++system.service_states.gsp.framebuffer_reads;
}

void Gsp::run_gx_commands(System& system) {
  ++system.service_states.gsp.gx_runs;
}

}  // namespace velmor::core::services
