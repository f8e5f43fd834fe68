// The local-wireless node table: its update from the peer list, and its guest layout.
#include "velmor-core/src/services/uds/node_table.hpp"

#include <bit>

namespace velmor::core::services::uds {

UdsConnectionStatus& node_bitmap(UdsConnectionStatus& status, std::span<const Peer> peers) {
  // Kept before the rebuild, since the changes are the difference between the old and new masks.
  const std::uint16_t old_mask = status.node_bitmask;
  status.nodes.fill(0);
  std::uint16_t mask = 0;
  for (const Peer& peer : peers) {
    // The check also keeps the slot index and the shift below in range.
    if (peer.node_id < 1 || peer.node_id > status.nodes.size()) continue;
    status.nodes[peer.node_id - 1] = peer.node_id;
    mask = static_cast<std::uint16_t>(mask | 1u << (peer.node_id - 1));
  }
  status.node_bitmask = mask;
  // Counted from the mask, not from the list, so a node listed twice counts once.
  status.total_nodes = static_cast<std::uint8_t>(std::popcount(mask));
  // Old mask 0x0003 and new mask 0x0005 differ in 0x0006. Added to an unread 0x0008, that gives
  // 0x000E.
  status.changed_nodes = static_cast<std::uint16_t>(status.changed_nodes | (old_mask ^ mask));
  return status;
}

std::array<std::uint32_t, UDS_STATUS_WORDS> status_words(const UdsConnectionStatus& status) {
  std::array<std::uint32_t, UDS_STATUS_WORDS> words{};
  words[0] = status.status;
  words[1] = status.status_change_reason;
  words[2] = status.own_node_id | std::uint32_t{status.changed_nodes} << 16;
  for (std::size_t i = 0; i < status.nodes.size(); ++i) {
    // Two slots share a word, the even one in the low half: slot 15 is the upper half of word 10.
    words[3 + i / 2] |= std::uint32_t{status.nodes[i]} << (16 * (i % 2));
  }
  words[11] = status.total_nodes | std::uint32_t{status.max_nodes} << 8 |
              std::uint32_t{status.node_bitmask} << 16;
  return words;
}

}  // namespace velmor::core::services::uds
