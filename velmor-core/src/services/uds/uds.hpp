// The local-wireless service's state inside a System: the network this console hosts or joined,
// its peers, the title's receive bindings and the beacons heard; the operations the command
// handler and the periodic step share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "velmor-core/src/services/uds/node_table.hpp"

namespace velmor::core {
class System;
namespace room {
struct WirelessMessage;
}
}  // namespace velmor::core

namespace velmor::core::services {

class CommandBuffer;
struct NodeInfo;

using UdsMac = std::array<std::uint8_t, 6>;

// Connection status values.
inline constexpr std::uint32_t UDS_NOT_IN_NETWORK = 3;
inline constexpr std::uint32_t UDS_HOSTING = 6;
inline constexpr std::uint32_t UDS_JOINING = 7;
inline constexpr std::uint32_t UDS_CLIENT = 9;
inline constexpr std::uint32_t UDS_SPECTATOR = 10;

struct UdsFrame {
  std::uint16_t from = 0;  // the sender's node id
  std::vector<std::uint8_t> payload;
  friend bool operator==(const UdsFrame&, const UdsFrame&) = default;
};

// One receive endpoint the title opened.
struct UdsBinding {
  std::deque<UdsFrame> frames;
  std::uint32_t bind_id = 0;           // never 0
  std::uint32_t event = 0;             // kernel object index; the binding holds one reference
  std::uint16_t node_filter = 0xFFFF;  // 0xFFFF: every node
  std::uint8_t channel = 0;            // never 0
};

// A beacon as the host sent it.
struct UdsBeacon {
  std::vector<std::uint8_t> frame;
  UdsMac mac{};
  std::uint8_t channel = 0;
  friend bool operator==(const UdsBeacon&, const UdsBeacon&) = default;
};

enum class UdsJoinKind : std::uint8_t { Client, Spectator };

// A connect that waits for the host's answer.
struct UdsPendingJoin {
  UdsJoinKind kind = UdsJoinKind::Client;
  std::uint64_t deadline = 0;
  std::uint32_t thread = 0;  // the thread waiting in the connect command
  std::uint32_t event = 0;   // the "UDS join" event; the service holds one reference
};

struct Uds {
  static constexpr std::size_t MAX_BINDINGS = 16;
  static constexpr std::size_t MAX_BEACONS = 15;
  static constexpr std::size_t MAX_FRAMES = 256;
  // The payload bytes one binding holds: 256 frames of the largest pull still fit, a peer's
  // 64 KiB frames do not pile up for a title that never pulls them.
  static constexpr std::size_t MAX_QUEUED_BYTES = 512 * 1024;

  bool initialised = false;
  std::vector<std::uint8_t> own_node;  // the title's node record, 40 bytes once initialised
  std::vector<std::uint8_t> network;   // the current network record
  std::vector<std::uint8_t> passphrase;
  std::vector<Peer> peers;  // in order of joining; on a host its own entry (node 1) first
  std::vector<UdsBinding> bindings;
  std::deque<UdsBeacon> beacons;              // oldest first
  std::optional<std::uint32_t> status_event;  // "UDS status", made once per System
  std::optional<UdsPendingJoin> pending_join;
  UdsConnectionStatus status{.status = UDS_NOT_IN_NETWORK};
  std::optional<UdsMac> host_mac;
  std::optional<std::uint64_t> next_beacon;  // set only while hosting
  std::uint64_t ticks = 0;                   // periodic steps seen

  // One periodic step, run with the periodic device work.
  static void tick(System& system);
  // Requests to the service's port; false leaves the answer to the dispatcher.
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);

  // Queues the message for the room to that MAC (FF:FF:FF:FF:FF:FF: every member); without a
  // room link nothing happens.
  static void send(System& system, const UdsMac& to, const room::WirelessMessage& message);
  // Ends whatever network there is: a waiting connect wakes with its failure, peers and the
  // host are forgotten, the bindings' queues emptied, the status back to 3 with the reason.
  static void reset_network(System& system, std::uint32_t reason);
  // Tells the others this console leaves, then resets with the current reason.
  static void leave_network(System& system);
  // The peer list to every peer but the host's own entry.
  static void send_peers(System& system);
  // Removes the peers with that MAC (never node 1) and tells the rest.
  static void remove_peer(System& system, const UdsMac& mac);
  // The peer's node record cut or zero-padded to 40 bytes, its node id at 0x20.
  [[nodiscard]] static NodeInfo peer_node_info(const Peer& peer);

  // The node slots, bitmask and count from the peers; the changed bits gather the difference.
  void rebuild_node_table() { uds::node_bitmap(status, peers); }
  // Signals the "UDS status" event when there is one.
  static void signal_status(System& system);
  // Drops every binding with its frames, releasing each one's event reference.
  static void discard_bindings(System& system);
};

// "02:56:4D:00:00:01": upper-case hexadecimal, for log texts.
[[nodiscard]] std::string mac_text(const UdsMac& mac);

}  // namespace velmor::core::services
