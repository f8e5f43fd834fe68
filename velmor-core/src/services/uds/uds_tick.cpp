// The local-wireless periodic step: what the room delivered since the last step, handled as a
// host or as a client, then the host's beacon, the deadline of a pending join and the loss of
// the room.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/kernel/ticks.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/periodic_calls.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/services/uds/uds_formats.hpp"
#include "velmor-core/src/services/uds/uds_log.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

namespace {

using Wireless = room::WirelessMessage;

// 102.4 ms of console time.
constexpr std::uint64_t BEACON_PERIOD_TICKS = 27'454'654;
// Stands for every node in two places: as the destination of a data frame and as the node filter
// of a binding.
constexpr std::uint16_t EVERY_NODE = 0xFFFF;
// Command 0x1E with one plain word after the header, the result: the count sits above bit 6, so
// 0x40 is one word.
constexpr std::uint32_t CONNECT_REPLY_HEADER = 0x001E0040;
constexpr UdsMac EVERYONE{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Tags from here on are the Download Play host's.
constexpr std::size_t FIRST_DLP_TAG = 7;
// The tick routes by tag number alone, so this ties the number to the variant's order. An
// alternative added before DlpOffer stops the build instead of sending messages to the wrong
// service.
static_assert(std::is_same_v<std::variant_alternative_t<FIRST_DLP_TAG, decltype(Wireless::value)>,
                             Wireless::DlpOffer>);

// With no host address recorded this matches nobody, so messages that must come from the host are
// ignored.
bool from_host(const Uds& uds, const UdsMac& sender) {
  return uds.host_mac && *uds.host_mac == sender;
}

bool is_peer(const Uds& uds, const UdsMac& mac) {
  return std::ranges::any_of(uds.peers, [&](const Peer& peer) { return peer.mac == mac; });
}

void on_beacon(Uds& uds, const UdsMac& sender, Wireless::Beacon beacon) {
  if (uds.status.status == UDS_HOSTING) return;
  // The latest beacon of each host, oldest first.
  std::erase_if(uds.beacons, [&](const UdsBeacon& b) { return b.mac == sender; });
  // Runs after the sender's old beacon is erased, so a host that repeats itself in a full list
  // frees its own slot and pushes nobody else out.
  if (uds.beacons.size() >= Uds::MAX_BEACONS) uds.beacons.pop_front();
  uds.beacons.push_back(UdsBeacon{std::move(beacon.frame), sender, beacon.channel});
}

// Answers each request with a Welcome or a Refused. The checks run before anything is changed, so
// a refused console leaves the peers, the node table and the record as they were.
void on_join(System& system, const UdsMac& sender, Wireless::Join join) {
  Uds& uds = system.service_states.uds;
  if (uds.status.status != UDS_HOSTING) return;
  if (join.network_id != uds::network_id(uds.network) || join.passphrase != uds.passphrase) {
    uds_log().info("uds: {} asked to join with the wrong network or passphrase", mac_text(sender));
    Uds::send(system, sender, Wireless{Wireless::Refused{}});
    return;
  }
  const auto known =
      std::ranges::find_if(uds.peers, [&](const Peer& peer) { return peer.mac == sender; });
  std::optional<std::uint16_t> id;
  if (known != uds.peers.end()) {
    id = known->node_id;  // asking again keeps the id
  } else if (join.spectator) {
    // Zero marks a spectator and is still a value in the optional, so the test for a full network
    // below doesn't refuse it. Spectators are never filed as peers.
    id = 0;
  } else {
    // The search starts at 2 because the host itself is node 1.
    id = room::first_free_node_id(2, uds.status.max_nodes, uds.peers);
  }
  if (!id) {
    uds_log().info("uds: {} asked to join a full network", mac_text(sender));
    Uds::send(system, sender, Wireless{Wireless::Refused{}});
    return;
  }
  // Only a new member changes the list. A console asking again, or a spectator, goes straight to
  // the answer.
  if (known == uds.peers.end() && *id != 0) {
    uds.peers.push_back(Peer{*id, sender, std::move(join.node)});
    uds.rebuild_node_table();
    // The rebuild has just recounted the nodes, so the record takes the total afterwards. Welcomes
    // and beacons are built from this record and would otherwise carry the old count.
    if (uds.network.size() > uds::NETWORK_TOTAL_NODES) {
      uds.network[uds::NETWORK_TOTAL_NODES] = uds.status.total_nodes;
    }
  }
  uds_log().info("uds: {} joined as node {}", mac_text(sender), *id);
  // Sent after the list and record are updated, so a new member finds itself in both. The whole
  // list then goes to the members, the new one included.
  Uds::send(system, sender, Wireless{Wireless::Welcome{*id, uds.network, uds.peers}});
  Uds::send_peers(system);
  Uds::signal_status(system);
}

// Whether the thread still waits in the connect that made this join: a thread index may name a
// slot a later thread took over, whose command buffer is not the connect's.
bool still_waits(const kernel::Kernel& k, const UdsPendingJoin& join) {
  // The index was stored when the connect began, so it is checked against the thread table before
  // use.
  if (join.thread >= k.threads.size()) return false;
  const kernel::GuestThread& thread = k.threads[join.thread];
  return thread.state == kernel::ThreadState::WaitingObjects &&
         std::ranges::find(thread.wait_list, join.event) != thread.wait_list.end();
}

void on_welcome(System& system, const UdsMac& sender, Wireless::Welcome welcome) {
  Uds& uds = system.service_states.uds;
  if (!uds.pending_join || !from_host(uds, sender)) return;
  // Emptying the pending join first means a second Welcome fails the test above, and the deadline
  // in timed_work no longer applies.
  const UdsPendingJoin join = *std::exchange(uds.pending_join, std::nullopt);
  uds.network = std::move(welcome.network);
  uds.peers = std::move(welcome.peers);
  uds.status = UdsConnectionStatus{
      .status = join.kind == UdsJoinKind::Spectator ? UDS_SPECTATOR : UDS_CLIENT,
      .status_change_reason = 1,
      .own_node_id = welcome.node_id};
  // A record too short to hold the field gives 0 instead of a read past its end.
  uds.status.max_nodes =
      uds.network.size() > uds::NETWORK_MAX_NODES ? uds.network[uds::NETWORK_MAX_NODES] : 0;
  // Must follow the new status and peers: it fills in that status's node fields from the list.
  uds.rebuild_node_table();

  kernel::Kernel& k = *system.kernel;
  // The connect left a failure in the buffer, so success is written only for the thread that still
  // waits, and before the signal that lets it run. The join itself completes either way.
  if (still_waits(k, join)) {
    const CommandBuffer reply =
        command_buffer_of(*system.memory, k.threads[join.thread].tls_address);
    reply.write(0, CONNECT_REPLY_HEADER);
    reply.write(1, kernel::RESULT_SUCCESS.raw);
  }
  k.signal_event(join.event);
  // Gives up the join's own reference. It comes after the signal because the event might not
  // outlive its last reference.
  k.release_object(join.event);
  uds_log().info("uds: joined as node {}", welcome.node_id);
  Uds::signal_status(system);
}

void on_data(System& system, const UdsMac& sender, Wireless::Data data) {
  Uds& uds = system.service_states.uds;
  const std::uint32_t status = uds.status.status;
  if (status != UDS_HOSTING && status != UDS_CLIENT && status != UDS_SPECTATOR) return;
  // Membership goes by the sender's link address, not by the node id the frame carries.
  if (!is_peer(uds, sender) && !from_host(uds, sender)) return;
  if (data.network_id != uds::network_id(uds.network)) return;
  if (data.to != EVERY_NODE && data.to != uds.status.own_node_id) return;
  std::vector<std::uint32_t> noted;
  for (UdsBinding& binding : uds.bindings) {
    if (binding.channel != data.channel) continue;
    if (binding.node_filter != EVERY_NODE && binding.node_filter != data.from) continue;
    // The oldest go first, as many as the count and the bytes need.
    std::size_t held = data.payload.size();
    for (const UdsFrame& frame : binding.frames) held += frame.payload.size();
    // The new payload is already counted in held, so room is made before it is added. Stopping at
    // an empty queue means a frame larger than the whole bound is still kept when alone.
    while (!binding.frames.empty() &&
           (binding.frames.size() >= Uds::MAX_FRAMES || held > Uds::MAX_QUEUED_BYTES)) {
      held -= binding.frames.front().payload.size();
      binding.frames.pop_front();
    }
    binding.frames.push_back(UdsFrame{data.from, data.payload});
    // Bindings may share an event, which is then signalled once for the frame.
    if (std::ranges::find(noted, binding.event) == noted.end()) noted.push_back(binding.event);
  }
  // The title sees every binding's frame in place before any of them wakes it.
  for (const std::uint32_t event : noted) system.kernel->signal_event(event);
}

void on_message(System& system, const UdsMac& sender, Wireless message) {
  Uds& uds = system.service_states.uds;
  std::visit(
      [&]<class M>(M& m) {
        if constexpr (std::is_same_v<M, Wireless::Beacon>) {
          on_beacon(uds, sender, std::move(m));
        } else if constexpr (std::is_same_v<M, Wireless::Join>) {
          on_join(system, sender, std::move(m));
        } else if constexpr (std::is_same_v<M, Wireless::Welcome>) {
          on_welcome(system, sender, std::move(m));
        } else if constexpr (std::is_same_v<M, Wireless::Refused>) {
          // A refusal counts only while a join is pending, so one that arrives after the Welcome
          // can't end the network.
          if (uds.pending_join && from_host(uds, sender)) {
            uds_log().info("uds: the host turned this console away");
            Uds::reset_network(system, 1);
          }
        } else if constexpr (std::is_same_v<M, Wireless::Peers>) {
          const std::uint32_t status = uds.status.status;
          // The host's list replaces the client's whole list, so a lost or repeated one does no
          // lasting harm.
          if ((status == UDS_CLIENT || status == UDS_SPECTATOR) && from_host(uds, sender)) {
            uds.peers = std::move(m.peers);
            uds.rebuild_node_table();
            Uds::signal_status(system);
          }
        } else if constexpr (std::is_same_v<M, Wireless::Leave>) {
          const std::uint32_t status = uds.status.status;
          if (status == UDS_HOSTING) {
            Uds::remove_peer(system, sender);
          } else if ((status == UDS_JOINING || status == UDS_CLIENT || status == UDS_SPECTATOR) &&
                     from_host(uds, sender)) {
            uds_log().info("uds: the host ended the network, or sent this console away");
            Uds::reset_network(system, 4);
          }
        } else if constexpr (std::is_same_v<M, Wireless::Data>) {
          on_data(system, sender, std::move(m));
        }
      },
      message.value);
}

void timed_work(System& system) {
  Uds& uds = system.service_states.uds;
  // The reset leaves the status at not in a network, so the loss is handled and logged once,
  // however long the room stays away.
  if (!system.room->connected() && uds.status.status != UDS_NOT_IN_NETWORK) {
    uds_log().info("uds: the room is gone, and the network with it");
    Uds::reset_network(system, 4);
    return;
  }
  const std::uint64_t now = system.cpu.ticks;
  if (uds.next_beacon && now >= *uds.next_beacon) {
    // A late step sends one beacon and keeps the phase of the first.
    const std::uint64_t late = (now - *uds.next_beacon) % BEACON_PERIOD_TICKS;
    // With period P, a beacon due at P and a step at 1.5 P, late is 0.5 P and the next falls at
    // 1.5 P + P - 0.5 P = 2 P. The time moves on even if no frame can be built.
    uds.next_beacon = kernel::saturating_add(now, BEACON_PERIOD_TICKS - late);
    if (std::optional<std::vector<std::uint8_t>> frame =
            uds::build_beacon(uds.network, uds.peers)) {
      Uds::send(system, EVERYONE,
                Wireless{Wireless::Beacon{uds.network[uds::NETWORK_CHANNEL], std::move(*frame)}});
    }
  }
  if (uds.pending_join && now >= uds.pending_join->deadline) {
    uds_log().info("uds: the host never answered");
    // Passes the current reason back in, so running out of time doesn't change it.
    Uds::reset_network(system, uds.status.status_change_reason);
  }
}

}  // namespace

void Uds::tick(System& system) {
  Uds& uds = system.service_states.uds;
  ++uds.ticks;
  system.service_states.periodic_calls.record(PeriodicCall::UdsTick);
  if (!system.room) return;
  for (room::RoomInbound& item : system.room->take_inbox()) {
    base::Result<Wireless, base::WireError> message = room::decode_wireless_message(item.payload);
    if (!message) {
      uds_log().warn("uds: {} sent something unreadable, {}", mac_text(item.from),
                     base::wire_error_text(message.error()));
      continue;
    }
    // Download Play messages are passed on before the test of initialised, since that service
    // works without this one.
    if (message->value.index() >= FIRST_DLP_TAG) {
      Dlp::react(system, item.from, *message);
      continue;
    }
    if (uds.initialised) on_message(system, item.from, std::move(*message));
  }
  // Comes after the inbox, so a Welcome delivered in the same step as the deadline still completes
  // the join.
  if (uds.initialised) timed_work(system);
}

}  // namespace velmor::core::services
