// The real room services behind the front end's seam: rooms opened on this computer and joined
// by address through the core's room server and client.
#pragma once

#include "velmor/src/app/seams/room_services.hpp"

namespace velmor::app {

[[nodiscard]] seams::RoomServices room_services();

}  // namespace velmor::app
