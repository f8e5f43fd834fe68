// The periodic steps of the camera, local wireless and Download Play, counted and recorded
// (the camera's recorded only).
#include "velmor-core/src/services/cam/camera.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

// The camera's ports keep their timers; nothing yet fires them or delivers frames.
void Camera::tick(System& system) {
  system.service_states.stand_in_calls.record(StandInCall::CameraTick);
}
void Uds::tick(System& system) {
  ++system.service_states.uds.ticks;
  system.service_states.stand_in_calls.record(StandInCall::UdsTick);
}
void Dlp::tick(System& system) {
  ++system.service_states.dlp.ticks;
  system.service_states.stand_in_calls.record(StandInCall::DlpTick);
}

}  // namespace velmor::core::services
