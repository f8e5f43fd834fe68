// The periodic steps of local wireless and Download Play, counted and recorded.
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

void Uds::tick(System& system) {
  ++system.service_states.uds.ticks;
  system.service_states.stand_in_calls.record(StandInCall::UdsTick);
}
void Dlp::tick(System& system) {
  ++system.service_states.dlp.ticks;
  system.service_states.stand_in_calls.record(StandInCall::DlpTick);
}

}  // namespace velmor::core::services
