// The real room services behind the front end's seam: rooms opened on this computer and joined
// by address through the core's room server and client, and the core's Download Play guest.
#pragma once

#include <cstdint>

#include "velmor-base/src/wire.hpp"
#include "velmor/src/app/seams/room_services.hpp"

namespace velmor::app {

[[nodiscard]] seams::RoomServices room_services();

// A room MAC as a node address, its six bytes little-endian, and back.
[[nodiscard]] std::uint64_t mac_node_address(const base::Mac& mac);
[[nodiscard]] base::Mac node_address_mac(std::uint64_t address);

}  // namespace velmor::app
