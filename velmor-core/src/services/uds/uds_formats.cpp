// The local-wireless records: node records, beacons, scan output and decoded node lists.
#include "velmor-core/src/services/uds/uds_formats.hpp"

#include <algorithm>
#include <string>

#include "velmor-base/src/sha1.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::core::services {

namespace {

using FrameBytes = std::vector<std::uint8_t>;

// The fixed fields of a beacon frame.
constexpr std::uint64_t BEACON_TIMESTAMP = 900'000'000;
constexpr std::uint16_t BEACON_INTERVAL = 100;
constexpr std::uint16_t BEACON_CAPABILITY = 0x0431;
constexpr std::uint8_t VENDOR_ELEMENT = 0xDD;
constexpr std::array<std::uint8_t, 3> OUI{0x00, 0x1F, 0x32};
constexpr std::uint8_t NODE_ELEMENT_FIRST = 0x18;
constexpr std::uint8_t NODE_ELEMENT_SECOND = 0x19;
constexpr std::size_t NODE_ELEMENT_MOST = 250;

// Network-info data: the record's bytes 0x0C-0x2A, the digest, the size, the application data.
constexpr std::size_t NETWORK_BLOCK_SIZE = 31;
// The offsets follow from one another: 31 copied bytes fill 0-30, the 20-byte SHA-1 fills 31-50,
// the size byte sits at 51 and the application data starts at 52. Moving one means moving those
// after it.
constexpr std::size_t DIGEST_AT = 31;
constexpr std::size_t APP_SIZE_AT = 51;
constexpr std::size_t NETWORK_DATA_HEAD = 52;

constexpr std::size_t NODE_DATA_HEAD = 18;
constexpr std::size_t NODE_BITMASK_AT = 16;
constexpr std::size_t NODE_ENTRY_SIZE = 30;
constexpr std::size_t MOST_NODES = 16;

void put_le16(FrameBytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The body must stay within 251 bytes, or the length byte wraps. build_beacon keeps to this with
// at most 250 bytes in the first element and 498 - 250 = 248 in the second.
void put_vendor_element(FrameBytes& out, std::uint8_t type, base::Bytes body) {
  out.push_back(VENDOR_ELEMENT);
  out.push_back(static_cast<std::uint8_t>(body.size() + 4));
  out.insert(out.end(), OUI.begin(), OUI.end());
  out.push_back(type);
  out.insert(out.end(), body.begin(), body.end());
}

// The network record zero-extended to full size, so every field reads.
FrameBytes full_record(base::Bytes network) {
  FrameBytes record(network.begin(), network.end());
  if (record.size() < uds::NETWORK_INFO_SIZE) record.resize(uds::NETWORK_INFO_SIZE, 0);
  return record;
}

std::size_t app_data_size(const FrameBytes& record) {
  // The clamp keeps reads inside the record, since 0x40 + 200 is exactly 0x108, and keeps the
  // network element at 52 + 200 = 252 bytes, which fits its length byte.
  return std::min<std::size_t>(record[uds::NETWORK_APP_DATA_SIZE], uds::MAX_APP_DATA);
}

FrameBytes network_data(const FrameBytes& record) {
  const std::size_t n = app_data_size(record);
  FrameBytes data(NETWORK_DATA_HEAD + n, 0);
  std::copy_n(record.begin() + uds::NETWORK_OUI, NETWORK_BLOCK_SIZE, data.begin());
  // The clamped size goes in before hashing because the digest covers it: a record byte of 230 is
  // sent as 200.
  data[APP_SIZE_AT] = static_cast<std::uint8_t>(n);
  std::copy_n(record.begin() + uds::NETWORK_APP_DATA, n, data.begin() + NETWORK_DATA_HEAD);
  // The digest is taken with its own field zero.
  const base::Sha1Digest digest = base::Sha1::of(data);
  std::copy(digest.begin(), digest.end(), data.begin() + DIGEST_AT);
  return data;
}

}  // namespace

NodeInfo NodeInfo::make(std::uint64_t identifier, std::string_view nickname) {
  NodeInfo node;
  base::store_le<std::uint64_t>(node.bytes.data(), identifier);
  const std::u16string units = base::string_to_utf16(nickname);
  const std::size_t count = std::min(units.size(), NICKNAME_UNITS);
  for (std::size_t i = 0; i < count; ++i) {
    base::store_le<std::uint16_t>(node.bytes.data() + NICKNAME_OFFSET + (2 * i), units[i]);
  }
  return node;
}

NodeInfo Uds::peer_node_info(const Peer& peer) {
  NodeInfo info;
  // The copy comes first so that the peer's node id replaces whatever the stored bytes hold at
  // 0x20. Bytes missing from a short record stay zero.
  std::copy_n(peer.node.begin(), std::min(peer.node.size(), NodeInfo::SIZE), info.bytes.begin());
  base::store_le<std::uint16_t>(info.bytes.data() + NodeInfo::NODE_ID_OFFSET, peer.node_id);
  return info;
}

namespace uds {

std::uint32_t network_id(base::Bytes network) {
  return base::read_be<std::uint32_t>(network, NETWORK_ID).value_or(0);
}

std::uint8_t network_channel(base::Bytes network) {
  if (network.size() <= NETWORK_CHANNEL || network[NETWORK_CHANNEL] == 0) return DEFAULT_CHANNEL;
  return network[NETWORK_CHANNEL];
}

FrameBytes build_node_data(base::Bytes network, std::span<const Peer> peers) {
  // A record too short to hold the max-nodes byte counts as 0 nodes, which leaves just the 18-byte
  // head with an empty bitmask.
  const std::size_t k = std::min<std::size_t>(
      network.size() > NETWORK_MAX_NODES ? network[NETWORK_MAX_NODES] : 0, MOST_NODES);
  FrameBytes data(NODE_DATA_HEAD + NODE_ENTRY_SIZE * k, 0);
  std::uint16_t bitmask = 0;
  for (const Peer& peer : peers) {
    // Node ids start at 1, so id 3 sets bit 2 (0x0004). The range test keeps the shift count from
    // going below zero and, with k at most 16, within the 16-bit mask.
    if (peer.node_id >= 1 && peer.node_id <= k) {
      bitmask = static_cast<std::uint16_t>(bitmask | 1u << (peer.node_id - 1));
    }
  }
  base::store_be<std::uint16_t>(data.data() + NODE_BITMASK_AT, bitmask);
  for (std::size_t m = 1; m <= k; ++m) {
    // An entry's place is fixed by its node id, not by the order of the peers. An id without a
    // peer keeps its zeroed entry, and of two peers sharing an id the first is used.
    const auto peer = std::ranges::find_if(peers, [m](const Peer& p) { return p.node_id == m; });
    if (peer == peers.end()) continue;
    const NodeInfo info = Uds::peer_node_info(*peer);
    std::uint8_t* entry = data.data() + NODE_DATA_HEAD + NODE_ENTRY_SIZE * (m - 1);
    base::store_be<std::uint64_t>(entry, base::load_le<std::uint64_t>(info.bytes.data()));
    for (std::size_t i = 0; i < NodeInfo::NICKNAME_UNITS; ++i) {
      base::store_be<std::uint16_t>(
          entry + 8 + 2 * i,
          base::load_le<std::uint16_t>(info.bytes.data() + NodeInfo::NICKNAME_OFFSET + 2 * i));
    }
    base::store_be<std::uint16_t>(entry + 28, static_cast<std::uint16_t>(m));
  }
  return data;
}

std::optional<FrameBytes> build_beacon(base::Bytes network, std::span<const Peer> peers) {
  if (network.size() < BEACON_NETWORK_MINIMUM) return std::nullopt;
  const FrameBytes record = full_record(network);
  FrameBytes frame(8, 0);
  base::store_le<std::uint64_t>(frame.data(), BEACON_TIMESTAMP);
  put_le16(frame, BEACON_INTERVAL);
  put_le16(frame, BEACON_CAPABILITY);
  frame.push_back(0x00);
  frame.push_back(8);
  frame.insert(frame.end(), 8, 0);
  for (const std::uint8_t b :
       {VENDOR_ELEMENT, std::uint8_t{7}, OUI[0], OUI[1], OUI[2], std::uint8_t{0x14},
        std::uint8_t{0x0A}, std::uint8_t{0}, std::uint8_t{0}}) {
    frame.push_back(b);
  }
  const FrameBytes info = network_data(record);
  // put_vendor_element is not used here, as it would add a second OUI and type to data that
  // already starts with the record's own.
  frame.push_back(VENDOR_ELEMENT);
  frame.push_back(static_cast<std::uint8_t>(info.size()));
  frame.insert(frame.end(), info.begin(), info.end());

  const FrameBytes nodes = build_node_data(record, peers);
  const std::size_t first = std::min(nodes.size(), NODE_ELEMENT_MOST);
  put_vendor_element(frame, NODE_ELEMENT_FIRST, base::Bytes(nodes).first(first));
  // Seven nodes give 18 + 210 = 228 bytes and fit in one element; eight give 258, so the last 8
  // bytes go into a second.
  if (nodes.size() > first) {
    put_vendor_element(frame, NODE_ELEMENT_SECOND, base::Bytes(nodes).subspan(first));
  }
  return frame;
}

FrameBytes beacon_scan_output(std::uint32_t size, std::span<const UdsBeacon> beacons) {
  FrameBytes out(SCAN_HEADER_SIZE, 0);
  std::uint32_t count = 0;
  for (const UdsBeacon& beacon : beacons) {
    const std::size_t entry_size = SCAN_ENTRY_HEADER_SIZE + beacon.frame.size();
    if (out.size() + entry_size > size) break;
    const std::size_t at = out.size();
    out.resize(at + SCAN_ENTRY_HEADER_SIZE, 0);
    // The pointer is taken after the resize and not used past the insert below, since either call
    // can move the vector's storage.
    std::uint8_t* entry = out.data() + at;
    base::store_le<std::uint32_t>(entry, static_cast<std::uint32_t>(entry_size));
    entry[0x05] = beacon.channel;
    std::ranges::copy(beacon.mac, entry + 0x08);
    base::store_le<std::uint32_t>(entry + 0x14, static_cast<std::uint32_t>(entry_size));
    base::store_le<std::uint32_t>(entry + 0x18, SCAN_ENTRY_HEADER_SIZE);
    out.insert(out.end(), beacon.frame.begin(), beacon.frame.end());
    ++count;
  }
  // The header is filled in last because the used length and the count are known just now; the
  // first word repeats the caller's buffer size.
  base::store_le<std::uint32_t>(out.data(), size);
  base::store_le<std::uint32_t>(out.data() + 4, static_cast<std::uint32_t>(out.size()));
  base::store_le<std::uint32_t>(out.data() + 8, count);
  return out;
}

std::array<std::uint8_t, NODE_LIST_SIZE> decode_beacon_nodes(std::uint8_t max_nodes,
                                                             base::Bytes node_data) {
  std::array<std::uint8_t, NODE_LIST_SIZE> slots{};
  const std::size_t k = std::min<std::size_t>(max_nodes, MOST_NODES);
  // Entry j is read if the data reaches its end: 77 bytes hold the first (18 + 30 = 48) but not
  // the second (78), and decoding stops there with the remaining slots zero.
  for (std::size_t j = 0; j < k && node_data.size() >= NODE_DATA_HEAD + NODE_ENTRY_SIZE * (j + 1);
       ++j) {
    const std::uint8_t* entry = node_data.data() + NODE_DATA_HEAD + NODE_ENTRY_SIZE * j;
    std::uint8_t* slot = slots.data() + NodeInfo::SIZE * j;
    // This undoes the byte order of build_node_data. The bitmask is not consulted, so an absent
    // node's zero entry becomes a zero slot with node id 0.
    base::store_le<std::uint64_t>(slot, base::load_be<std::uint64_t>(entry));
    for (std::size_t i = 0; i < NodeInfo::NICKNAME_UNITS; ++i) {
      base::store_le<std::uint16_t>(slot + NodeInfo::NICKNAME_OFFSET + 2 * i,
                                    base::load_be<std::uint16_t>(entry + 8 + 2 * i));
    }
    base::store_le<std::uint16_t>(slot + NodeInfo::NODE_ID_OFFSET,
                                  base::load_be<std::uint16_t>(entry + 28));
  }
  return slots;
}

}  // namespace uds
}  // namespace velmor::core::services
