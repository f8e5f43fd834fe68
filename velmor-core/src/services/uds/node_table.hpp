// The node part of the local-wireless connection status: which consoles of the network are
// present, and which joined or left since the title last looked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor::core::services {

// One console of the local-wireless network.
struct Peer {
  std::uint16_t node_id = 0;  // given by the host: 1 to 16 for consoles in the network
  std::array<std::uint8_t, 6> mac{};
  std::vector<std::uint8_t> node{};  // the console's node information
  friend bool operator==(const Peer&, const Peer&) = default;
};

// The connection status the title reads, its fields in the order of status_words.
struct UdsConnectionStatus {
  std::uint32_t status = 0;  // 6 hosting, 9 client, 10 spectator, 3 not connected
  std::uint32_t status_change_reason = 0;
  std::uint16_t own_node_id = 0;
  std::uint16_t changed_nodes = 0;        // bit n: node n + 1 joined or left since the last read
  std::array<std::uint16_t, 16> nodes{};  // slot i: i + 1 when that node is present, else 0
  std::uint8_t total_nodes = 0;
  std::uint8_t max_nodes = 0;
  std::uint16_t node_bitmask = 0;  // bit n: node n + 1 present
  friend bool operator==(const UdsConnectionStatus&, const UdsConnectionStatus&) = default;
};

inline constexpr std::size_t UDS_STATUS_WORDS = 12;

namespace uds {

// Rebuilds the node slots, the bitmask and the count from the peers' node ids (those outside
// 1-16 are skipped) and adds the nodes that changed to `changed_nodes`; nothing else changes.
UdsConnectionStatus& node_bitmap(UdsConnectionStatus& status, std::span<const Peer> peers);

// The status as the title receives it: 48 bytes in 12 little-endian words.
[[nodiscard]] std::array<std::uint32_t, UDS_STATUS_WORDS> status_words(
    const UdsConnectionStatus& status);

}  // namespace uds
}  // namespace velmor::core::services
