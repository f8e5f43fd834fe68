// The local-wireless operations the command handler and the periodic step share: sending
// through the room, ending and leaving a network, keeping the peers told.
#include "velmor-core/src/services/uds/uds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/services/uds/uds_formats.hpp"
#include "velmor-core/src/services/uds/uds_log.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

void Uds::send(System& system, const UdsMac& to, const room::WirelessMessage& message) {
  // Without a room the message is dropped and the caller is not told, so leaving a network also
  // works offline.
  if (!system.room) return;
  system.room->send(room::ToRoom{room::ToRoom::Send{to, room::encode_wireless_message(message)}});
}

void Uds::reset_network(System& system, std::uint32_t reason) {
  Uds& uds = system.service_states.uds;
  kernel::Kernel& k = *system.kernel;
  const std::uint32_t was = uds.status.status;
  // The pending join is emptied before its event is signalled and released, so the released event
  // is no longer reachable through it.
  if (const std::optional<UdsPendingJoin> join = std::exchange(uds.pending_join, std::nullopt)) {
    // The waiting connect wakes with the failure it left in its reply.
    k.signal_event(join->event);
    k.release_object(join->event);
  }
  uds.peers.clear();
  uds.host_mac.reset();
  uds.passphrase.clear();
  uds.next_beacon.reset();
  // The bindings themselves survive, only their waiting frames go. discard_bindings() is what
  // removes them.
  for (UdsBinding& binding : uds.bindings) binding.frames.clear();
  // The new status below would zero the node id, so it is carried over by hand.
  const std::uint16_t own = uds.status.own_node_id;
  uds.status = UdsConnectionStatus{.status = UDS_NOT_IN_NETWORK, .status_change_reason = reason};
  uds.status.own_node_id = own;
  // Signalled only if there was a network or a join to end, and only once the new status is in
  // place for whoever wakes.
  if (was != UDS_NOT_IN_NETWORK) signal_status(system);
}

void Uds::leave_network(System& system) {
  Uds& uds = system.service_states.uds;
  const room::WirelessMessage leave{room::WirelessMessage::Leave{}};
  switch (uds.status.status) {
    case UDS_HOSTING:
      // Walks a copy, so the loop does not depend on uds.peers staying unchanged while messages go
      // out.
      for (const Peer& peer : std::vector(uds.peers)) {
        // Node 1 is the host, here this console itself, and gets no message.
        if (peer.node_id != 1) send(system, peer.mac, leave);
      }
      uds_log().debug("uds: the network is down");
      break;
    case UDS_JOINING:
    case UDS_CLIENT:
    case UDS_SPECTATOR:
      if (uds.host_mac) send(system, *uds.host_mac, leave);
      break;
    default:
      break;
  }
  // Comes last because it clears the peers and the host address the messages above need. The
  // current reason is passed back in and so stays as it was.
  reset_network(system, uds.status.status_change_reason);
}

void Uds::send_peers(System& system) {
  const Uds& uds = system.service_states.uds;
  const room::WirelessMessage message{room::WirelessMessage::Peers{uds.peers}};
  for (const Peer& peer : uds.peers) {
    if (peer.node_id != 1) send(system, peer.mac, message);
  }
}

void Uds::remove_peer(System& system, const UdsMac& mac) {
  Uds& uds = system.service_states.uds;
  // The host's entry is kept even if the address matches. If nothing was removed, no one is told.
  const std::size_t removed = std::erase_if(
      uds.peers, [&](const Peer& peer) { return peer.mac == mac && peer.node_id != 1; });
  if (removed == 0) return;
  // Has to run before total_nodes is copied into the network description and before the peers and
  // the title are told.
  uds.rebuild_node_table();
  // The description may be too short to hold the count, or empty, and is then left alone.
  if (uds.network.size() > uds::NETWORK_TOTAL_NODES) {
    uds.network[uds::NETWORK_TOTAL_NODES] = uds.status.total_nodes;
  }
  send_peers(system);
  signal_status(system);
}

void Uds::signal_status(System& system) {
  if (const auto event = system.service_states.uds.status_event) {
    system.kernel->signal_event(*event);
  }
}

void Uds::discard_bindings(System& system) {
  // The list is emptied first and the loop runs over the old bindings, releasing each event once.
  // A second call finds nothing to release.
  for (const UdsBinding& binding : std::exchange(system.service_states.uds.bindings, {})) {
    system.kernel->release_object(binding.event);
  }
}

std::string mac_text(const UdsMac& mac) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", mac[0], mac[1], mac[2], mac[3],
                     mac[4], mac[5]);
}

}  // namespace velmor::core::services
