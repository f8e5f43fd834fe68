// The periodic steps of the camera, local wireless and Download Play, counted.
#include "velmor-core/src/services/cam/camera.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

void Camera::tick(System& system) {
  ++system.service_states.camera.ticks;
}
void Uds::tick(System& system) {
  ++system.service_states.uds.ticks;
}
void Dlp::tick(System& system) {
  ++system.service_states.dlp.ticks;
}

}  // namespace velmor::core::services
