// The local-wireless records against bytes written out from their layouts: node records, the
// beacon with its digest and node elements, the scan output and the decoded node list.
#include "velmor-core/src/services/uds/uds_formats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "velmor-base/src/sha1.hpp"

namespace velmor::core::services {
namespace {

using Octets = std::vector<std::uint8_t>;

// A host's network record: max nodes, application data, the id 0x11223344, channel 6.
Octets host_record(std::uint8_t max_nodes, std::uint8_t app_size, std::uint8_t app_fill = 0x5A) {
  Octets record(uds::NETWORK_INFO_SIZE, 0);
  for (std::size_t i = 0; i < 6; ++i) record[i] = static_cast<std::uint8_t>(0xA0 + i);
  record[0x06] = 6;
  record[0x0C] = 0x00;
  record[0x0D] = 0x1F;
  record[0x0E] = 0x32;
  record[0x0F] = 0x15;
  for (std::size_t i = 0x10; i < 0x18; ++i) record[i] = static_cast<std::uint8_t>(i);
  record[0x18] = 0x11;
  record[0x19] = 0x22;
  record[0x1A] = 0x33;
  record[0x1B] = 0x44;
  record[0x1C] = 1;
  record[0x1D] = max_nodes;
  for (std::size_t i = 0x1E; i < 0x2B; ++i) record[i] = static_cast<std::uint8_t>(0x80 + i);
  record[0x3F] = app_size;
  // The second bound stops the fill at the record's end for an application size above 200. The
  // values count up from app_fill and wrap at 256.
  for (std::size_t i = 0; i < app_size && 0x40 + i < record.size(); ++i) {
    record[0x40 + i] = static_cast<std::uint8_t>(app_fill + i);
  }
  return record;
}

Peer peer_of(std::uint16_t id, std::uint64_t identifier, std::string_view name) {
  // NodeInfo::make leaves the bytes at 0x20 zero, so the node id is held in the Peer alone and has
  // to be put in by peer_node_info.
  const NodeInfo node = NodeInfo::make(identifier, name);
  return Peer{id,
              {0x02, 0x56, 0x4D, 0, 0, static_cast<std::uint8_t>(id)},
              Octets(node.bytes.begin(), node.bytes.end())};
}

// The beacon's fixed 31 bytes, as the layout gives them.
Octets beacon_head() {
  Octets head{0x00, 0xE9, 0xA4, 0x35, 0x00, 0x00, 0x00, 0x00,  // 900,000,000
              0x64, 0x00, 0x31, 0x04, 0x00, 0x08};
  head.insert(head.end(), 8, 0);
  head.insert(head.end(), {0xDD, 0x07, 0x00, 0x1F, 0x32, 0x14, 0x0A, 0x00, 0x00});
  return head;
}

// The digest over the network-info element's data with the digest field zeroed.
base::Sha1Digest expected_digest(const Octets& beacon) {
  // The network-info element follows the 31 fixed bytes: its id is at 31, its length at 32 and its
  // data from 33.
  const std::size_t length = beacon[32];
  Octets data(beacon.begin() + 33, beacon.begin() + 33 + static_cast<std::ptrdiff_t>(length));
  // Bytes 31-50 hold the finished digest, which was computed while they were zero, so they are
  // cleared before hashing again.
  std::fill_n(data.begin() + 31, 20, 0);
  return base::Sha1::of(data);
}

TEST(UdsFormats, NodeInfoMakeCutsTheNicknameAfterTenUnits) {
  // Nine letters and a four-byte character: its first half is the tenth unit.
  const NodeInfo node = NodeInfo::make(0x1122334455667788, "abcdefghi\xF0\x9F\x90\xA6z");
  Octets expected{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  for (const char c : std::string_view("abcdefghi")) {
    expected.push_back(static_cast<std::uint8_t>(c));
    expected.push_back(0);
  }
  expected.push_back(0x3D);  // U+1F426's high surrogate, 0xD83D
  expected.push_back(0xD8);
  // The character's low surrogate and the z fall past the tenth unit, so zeros run from 0x1C to
  // the end.
  expected.resize(NodeInfo::SIZE, 0);
  EXPECT_EQ(Octets(node.bytes.begin(), node.bytes.end()), expected);
  EXPECT_EQ(NodeInfo::make(7, "").bytes[8], 0);
}

TEST(UdsFormats, PeerNodeInfoIsCutOrPaddedWithTheNodeIdAt0x20) {
  Peer shortened{5, {}, Octets{1, 2, 3}};
  NodeInfo info = Uds::peer_node_info(shortened);
  EXPECT_EQ(info.bytes[0], 1);
  EXPECT_EQ(info.bytes[2], 3);
  EXPECT_EQ(info.bytes[3], 0);
  EXPECT_EQ(info.bytes[0x20], 5);
  EXPECT_EQ(info.bytes[0x21], 0);

  // The 60 bytes are cut to 40, and the id 0x0102 overwrites just 0x20 and 0x21, low byte first;
  // the 0xCC on both sides shows that the neighbours are kept.
  Peer longer{0x0102, {}, Octets(60, 0xCC)};
  info = Uds::peer_node_info(longer);
  EXPECT_EQ(info.bytes[0x1F], 0xCC);
  EXPECT_EQ(info.bytes[0x20], 0x02);
  EXPECT_EQ(info.bytes[0x21], 0x01);
  EXPECT_EQ(info.bytes[0x27], 0xCC);
}

TEST(UdsFormats, ShortRecordsReadTheirDefaults) {
  EXPECT_EQ(uds::network_id(host_record(4, 0)), 0x11223344u);
  // The id ends at 0x18 + 4 = 28 bytes, so 27 is one too few. The 0xFF fill tells the default 0
  // apart from bytes that were read.
  EXPECT_EQ(uds::network_id(Octets(27, 0xFF)), 0u);
  EXPECT_EQ(uds::network_id(Octets(28, 0xFF)), 0xFFFFFFFFu);
  EXPECT_EQ(uds::network_channel(host_record(4, 0)), 6);
  // Six bytes end just before the channel at 0x06; seven reach it, but a 0 there also gives the
  // default.
  EXPECT_EQ(uds::network_channel(Octets(6, 3)), 11);
  EXPECT_EQ(uds::network_channel(Octets(7, 0)), 11);
  EXPECT_EQ(uds::network_channel(Octets(7, 3)), 3);
}

TEST(UdsFormats, BeaconWithoutApplicationDataAndTwoNodes) {
  const Octets record = host_record(2, 0);
  const std::vector<Peer> peers{peer_of(1, 0x0102030405060708, "Ann")};
  const auto beacon = uds::build_beacon(record, peers);
  ASSERT_TRUE(beacon.has_value());

  Octets expected = beacon_head();
  expected.push_back(0xDD);
  expected.push_back(0x34);  // 52: no application data
  expected.insert(expected.end(), record.begin() + 0x0C, record.begin() + 0x2B);
  // The digest is worked out from the beacon under test, which checks it against the bytes sent;
  // comparing with expected below checks those bytes themselves.
  const base::Sha1Digest digest = expected_digest(*beacon);
  expected.insert(expected.end(), digest.begin(), digest.end());
  expected.push_back(0);
  // Node data: 78 bytes, one element of type 0x18.
  expected.insert(expected.end(), {0xDD, 78 + 4, 0x00, 0x1F, 0x32, 0x18});
  expected.insert(expected.end(), 16, 0);
  expected.push_back(0x00);
  expected.push_back(0x01);  // node 1 present
  expected.insert(expected.end(), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  for (const char c : std::string_view("Ann")) {
    expected.push_back(0);
    expected.push_back(static_cast<std::uint8_t>(c));
  }
  expected.insert(expected.end(), 14, 0);
  expected.push_back(0x00);
  expected.push_back(0x01);                // the entry's node id
  expected.insert(expected.end(), 30, 0);  // node 2: no peer
  EXPECT_EQ(*beacon, expected);
}

TEST(UdsFormats, NodeElementsOfSixteenNodesSplitAt250Bytes) {
  const Octets record = host_record(16, 0);
  const std::vector<Peer> peers{peer_of(1, 1, "A"), peer_of(3, 3, "C")};
  const Octets nodes = uds::build_node_data(record, peers);
  ASSERT_EQ(nodes.size(), 498u);
  EXPECT_EQ(nodes[16], 0x00);
  EXPECT_EQ(nodes[17], 0x05);  // nodes 1 and 3
  // Node 2 has no peer, so the second entry, at 18 + 30, is zero; node 3's entry keeps its place
  // at 18 + 60 and ends with its id's low byte.
  EXPECT_EQ(Octets(nodes.begin() + 18 + 30, nodes.begin() + 18 + 60), Octets(30, 0));
  EXPECT_EQ(nodes[18 + 60 + 29], 3);

  const auto beacon = uds::build_beacon(record, peers);
  ASSERT_TRUE(beacon.has_value());
  const std::size_t first = 31 + 2 + 52;
  ASSERT_EQ(beacon->size(), first + 6 + 250 + 6 + 248);
  EXPECT_EQ(Octets(beacon->begin() + first, beacon->begin() + first + 6),
            (Octets{0xDD, 254, 0x00, 0x1F, 0x32, 0x18}));
  EXPECT_EQ(Octets(beacon->begin() + first + 6, beacon->begin() + first + 256),
            Octets(nodes.begin(), nodes.begin() + 250));
  // The split ignores entry borders: 250 - 18 = 232 bytes are seven entries and 22 bytes of the
  // eighth, so a reader has to join both bodies before decoding.
  const std::size_t second = first + 256;
  EXPECT_EQ(Octets(beacon->begin() + second, beacon->begin() + second + 6),
            (Octets{0xDD, 252, 0x00, 0x1F, 0x32, 0x19}));
  EXPECT_EQ(Octets(beacon->begin() + second + 6, beacon->end()),
            Octets(nodes.begin() + 250, nodes.end()));
}

TEST(UdsFormats, BitmaskAndEntriesStopAtMaxNodes) {
  // A peer above max nodes is neither in the bitmask nor in an entry.
  const Octets nodes =
      uds::build_node_data(host_record(3, 0), std::vector{peer_of(2, 9, "B"), peer_of(5, 7, "E")});
  ASSERT_EQ(nodes.size(), 18u + 90u);
  EXPECT_EQ(nodes[16], 0);
  EXPECT_EQ(nodes[17], 0x02);
  EXPECT_EQ(nodes[18 + 30 + 7], 9);  // the identifier big-endian
  // The second entry starts at 48, its nickname 8 bytes later, and a big-endian unit has the
  // letter in its second byte.
  EXPECT_EQ(nodes[18 + 30 + 9], 'B');
  EXPECT_EQ(Octets(nodes.begin() + 78, nodes.end()), Octets(30, 0));
  // Max nodes above 16 is taken as 16.
  EXPECT_EQ(uds::build_node_data(host_record(40, 0), {}).size(), 498u);
}

TEST(UdsFormats, ApplicationDataFillsTheNetworkElementAndChangesTheDigest) {
  const Octets record = host_record(2, 200);
  const auto beacon = uds::build_beacon(record, {});
  ASSERT_TRUE(beacon.has_value());
  EXPECT_EQ((*beacon)[31], 0xDD);
  EXPECT_EQ((*beacon)[32], 252);
  // The network data starts at 33 and is 52 + 200 = 252 bytes long, so it ends at 285. The type of
  // the next element comes after its id, length and three OUI bytes, at 290.
  EXPECT_EQ((*beacon)[285], 0xDD);  // the node element follows 285 bytes
  EXPECT_EQ((*beacon)[290], 0x18);
  EXPECT_EQ((*beacon)[33 + 51], 200);
  EXPECT_EQ(Octets(beacon->begin() + 33 + 52, beacon->begin() + 285),
            Octets(record.begin() + 0x40, record.begin() + 0x40 + 200));
  const base::Sha1Digest digest = expected_digest(*beacon);
  EXPECT_EQ(Octets(beacon->begin() + 33 + 31, beacon->begin() + 33 + 51),
            Octets(digest.begin(), digest.end()));

  // This record differs from the first in its application bytes alone, so a changed digest (33 +
  // 31 = 64 up to 84) shows that they are hashed.
  const auto other = uds::build_beacon(host_record(2, 200, 0x10), {});
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(Octets(other->begin() + 64, other->begin() + 84),
            Octets(beacon->begin() + 64, beacon->begin() + 84));
  // A size byte above 200 carries 200 bytes.
  Octets oversized = host_record(2, 200);
  oversized[0x3F] = 230;
  // Without the clamp the length would be 52 + 230 = 282, which does not fit in eight bits.
  EXPECT_EQ((*uds::build_beacon(oversized, {}))[32], 252);
}

TEST(UdsFormats, NoBeaconFromFewerThan64NetworkBytes) {
  const Octets record = host_record(2, 0);
  EXPECT_FALSE(uds::build_beacon(Octets(record.begin(), record.begin() + 63), {}).has_value());
  // At 64 bytes the record just includes the application size byte at 0x3F; what comes after it is
  // zero-filled.
  EXPECT_TRUE(uds::build_beacon(Octets(record.begin(), record.begin() + 64), {}).has_value());
}

TEST(UdsFormats, ScanOutputDropsTheFirstBeaconThatDoesNotFitAndAllAfterIt) {
  const std::vector<UdsBeacon> beacons{
      UdsBeacon{Octets(10, 0x11), {1, 2, 3, 4, 5, 6}, 6},
      UdsBeacon{Octets(50, 0x22), {7, 8, 9, 10, 11, 12}, 1},
      UdsBeacon{Octets(1, 0x33), {1, 1, 1, 1, 1, 1}, 11},
  };
  // Room for the header, the first entry and a little: the second does not fit, nor (though
  // it would) the third.
  const std::uint32_t size = 12 + 38 + 40;
  // The first entry brings the output to 50 bytes. The second needs 78 more, past 90; the third's
  // 29 would give 79, but the loop has already ended.
  const Octets out = uds::beacon_scan_output(size, beacons);
  Octets expected{90, 0, 0, 0, 50, 0, 0, 0, 1, 0, 0, 0};
  // The entry's total, 28 + 10 = 38, stands at 0x00 and again at 0x14; the 28 at 0x18 is the size
  // of the entry header, after which the frame starts.
  expected.insert(expected.end(), {38, 0, 0, 0, 0, 6, 0,  0, 1, 2, 3,  4, 5, 6,
                                   0,  0, 0, 0, 0, 0, 38, 0, 0, 0, 28, 0, 0, 0});
  expected.insert(expected.end(), 10, 0x11);
  EXPECT_EQ(out, expected);

  // Exactly enough for all three.
  const Octets all = uds::beacon_scan_output(12 + 38 + 78 + 29, beacons);
  EXPECT_EQ(all.size(), 12u + 38 + 78 + 29);
  EXPECT_EQ(all[8], 3);
  // The header alone.
  EXPECT_EQ(uds::beacon_scan_output(12, beacons), (Octets{12, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(UdsFormats, DecodedNodesComeBackLittleEndianWithTheirIds) {
  const std::vector<Peer> peers{peer_of(1, 0x0102030405060708, "Ann"), peer_of(3, 42, "Cy")};
  const Octets nodes = uds::build_node_data(host_record(4, 0), peers);
  const auto slots = uds::decode_beacon_nodes(4, nodes);
  // The peer's stored record has 0 at 0x20; build_node_data writes the id, so the expected slot
  // needs it as well.
  Octets first = peers[0].node;
  first[0x20] = 1;
  EXPECT_EQ(Octets(slots.begin(), slots.begin() + 40), first);
  EXPECT_EQ(Octets(slots.begin() + 40, slots.begin() + 80), Octets(40, 0));
  Octets third = peers[1].node;
  third[0x20] = 3;
  EXPECT_EQ(Octets(slots.begin() + 80, slots.begin() + 120), third);
  EXPECT_EQ(Octets(slots.begin() + 120, slots.end()), Octets(640 - 120, 0));

  // Max nodes 0, the head alone, and a last entry cut short fill nothing.
  EXPECT_EQ(uds::decode_beacon_nodes(0, nodes), (std::array<std::uint8_t, 640>{}));
  EXPECT_EQ(uds::decode_beacon_nodes(16, Octets(nodes.begin(), nodes.begin() + 18)),
            (std::array<std::uint8_t, 640>{}));
  // 77 bytes are one short of the 78 that two entries need, so decoding stops after the first and
  // node 3 is left out too.
  const auto cut = uds::decode_beacon_nodes(4, Octets(nodes.begin(), nodes.begin() + 18 + 59));
  EXPECT_EQ(Octets(cut.begin(), cut.begin() + 40), first);
  EXPECT_EQ(Octets(cut.begin() + 40, cut.end()), Octets(600, 0));
}

}  // namespace
}  // namespace velmor::core::services
