// The saved form of the local-wireless service in a save state, in the compact encoding: the
// connection status, the network and its peers, the bindings with their queued packets, the
// beacons heard, the beacon timer and a connect that waits. The room link is not saved, nor the
// count of periodic steps.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/uds/uds.hpp"

namespace velmor::core::kernel {
class Kernel;
}

namespace velmor::core::services {

// Elements reserved before a sequence's elements arrive.
inline constexpr std::size_t UDS_BINDING_RESERVATION = 21845;
inline constexpr std::size_t UDS_PACKET_RESERVATION = 0x8000;
inline constexpr std::size_t UDS_BEACON_RESERVATION = 0x8000;

// The 19 fields; never fails.
base::Status<base::WireError> write_uds(base::WireWriter& w, const Uds& uds);
// A complete new record, or the first error. More bindings or beacons than the service keeps
// are refused (14). Its step count is 0.
[[nodiscard]] base::Result<Uds, base::WireError> read_uds(base::WireReader& r);
// Refuses (14) a decoded record whose waiting connect names a thread past the saved kernel's.
[[nodiscard]] base::Status<base::WireError> check_uds(const Uds& uds, const kernel::Kernel& kernel);

// The count, then per binding its id, channel, node, event and packets.
void write_uds_bindings(base::WireWriter& w, const std::vector<UdsBinding>& bindings);
[[nodiscard]] base::Result<std::vector<UdsBinding>, base::WireError> read_uds_bindings(
    base::WireReader& r);
// The count, then per packet its sender and bytes, oldest first.
void write_uds_packets(base::WireWriter& w, const std::deque<UdsFrame>& packets);
[[nodiscard]] base::Result<std::deque<UdsFrame>, base::WireError> read_uds_packets(
    base::WireReader& r);
// The count, then per beacon its host's MAC, channel and bytes, oldest first.
void write_uds_beacons(base::WireWriter& w, const std::deque<UdsBeacon>& beacons);
[[nodiscard]] base::Result<std::deque<UdsBeacon>, base::WireError> read_uds_beacons(
    base::WireReader& r);

}  // namespace velmor::core::services
