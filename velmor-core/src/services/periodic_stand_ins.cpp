// The periodic step of Download Play and its reactions to the guests' messages, counted.
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

void Dlp::tick(System& system) {
  ++system.service_states.dlp.ticks;
  system.service_states.stand_in_calls.record(StandInCall::DlpTick);
}
void Dlp::react(System& system, const std::array<std::uint8_t, 6>& /*from*/,
                const room::WirelessMessage& /*message*/) {
  ++system.service_states.dlp.messages;
}

}  // namespace velmor::core::services
