// The local-wireless records in the console's own layouts: a console's node record, the fields
// of a network record the service uses, the beacon a host sends, the scan output and the node
// list decoded from a beacon.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/uds/uds.hpp"

namespace velmor::core::services {

// A console's node record, 40 bytes, little-endian: the identifier at 0x00, the nickname's
// UTF-16 units from 0x08 (0 after the name), the node id at 0x20, the rest not interpreted.
struct NodeInfo {
  static constexpr std::size_t SIZE = 40;
  static constexpr std::size_t NICKNAME_OFFSET = 0x08;
  static constexpr std::size_t NICKNAME_UNITS = 10;
  static constexpr std::size_t NODE_ID_OFFSET = 0x20;

  std::array<std::uint8_t, SIZE> bytes{};

  // The record of an identifier and a nickname; a nickname past ten UTF-16 units is cut after
  // the tenth, even inside a surrogate pair.
  [[nodiscard]] static NodeInfo make(std::uint64_t identifier, std::string_view nickname);

  bool operator==(const NodeInfo&) const = default;
};

namespace uds {

// The network record (its multi-byte fields big-endian) and the fields read or written here.
inline constexpr std::size_t NETWORK_INFO_SIZE = 0x108;
inline constexpr std::size_t NETWORK_HOST_MAC = 0x00;
inline constexpr std::size_t NETWORK_CHANNEL = 0x06;
inline constexpr std::size_t NETWORK_OUI = 0x0C;  // 00 1F 32 15 on a host
inline constexpr std::size_t NETWORK_ATTRIBUTES = 0x16;
inline constexpr std::size_t NETWORK_ID = 0x18;
inline constexpr std::size_t NETWORK_TOTAL_NODES = 0x1C;
inline constexpr std::size_t NETWORK_MAX_NODES = 0x1D;
inline constexpr std::size_t NETWORK_APP_DATA_SIZE = 0x3F;
inline constexpr std::size_t NETWORK_APP_DATA = 0x40;
inline constexpr std::size_t MAX_APP_DATA = 200;
inline constexpr std::uint8_t DEFAULT_CHANNEL = 11;
// A beacon is built only from this much of a network record.
inline constexpr std::size_t BEACON_NETWORK_MINIMUM = 64;

inline constexpr std::size_t SCAN_HEADER_SIZE = 12;
inline constexpr std::size_t SCAN_ENTRY_HEADER_SIZE = 28;
inline constexpr std::size_t NODE_LIST_SIZE = 16 * NodeInfo::SIZE;

// The network id; 0 when the record is shorter than 28 bytes.
[[nodiscard]] std::uint32_t network_id(base::Bytes network);
// The channel byte; 11 when the record is shorter than 7 bytes or the byte is 0.
[[nodiscard]] std::uint8_t network_channel(base::Bytes network);

// The node list of a host's beacon: a 16-byte zero head, the bitmask, one 30-byte entry per
// node id up to the record's max nodes (at most 16); big-endian.
[[nodiscard]] std::vector<std::uint8_t> build_node_data(base::Bytes network,
                                                        std::span<const Peer> peers);
// The beacon frame of a host; none from a record shorter than 64 bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> build_beacon(base::Bytes network,
                                                                    std::span<const Peer> peers);
// The receive-beacons output for a buffer of `size` bytes: the header and the entries of the
// beacons that fit, in order; the first that does not fit and all after it are left out.
[[nodiscard]] std::vector<std::uint8_t> beacon_scan_output(std::uint32_t size,
                                                           std::span<const UdsBeacon> beacons);
// The 16 node records decoded from the node elements' joined bodies (without their 4-byte
// element heads): slot j from entry j while j is below max nodes (at most 16) and the entry is
// all there.
[[nodiscard]] std::array<std::uint8_t, NODE_LIST_SIZE> decode_beacon_nodes(std::uint8_t max_nodes,
                                                                           base::Bytes node_data);

}  // namespace uds
}  // namespace velmor::core::services
