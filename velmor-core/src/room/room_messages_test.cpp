// Tests of the room's message families: their known bytes, their refusals, seeded round trips
// and the list helpers.
#include "velmor-core/src/room/room_messages.hpp"

#include <gtest/gtest.h>

#include <random>

namespace velmor::core::room {
namespace {

using base::WireError;
using M = WirelessMessage;

// Pins the wire format with hand-written bytes, then checks refusals, round trips, debug texts and
// the list helpers. The fixed bytes matter because a round trip alone would still pass if encoder
// and decoder changed together. Random values come from a generator with a fixed seed, so a
// failure repeats on the next run.
TEST(RoomMessages, KnownBodies) {
  EXPECT_EQ(encode_to_room(ToRoom{ToRoom::Hello{1, "ab", ""}}),
            (ByteList{0x00, 0x01, 0x02, 0x61, 0x62, 0x00}));
  // The encoded Leave becomes the payload of the Send below: index 2, six bytes of MAC, length 1
  // and then the 05.
  const ByteList leave = encode_wireless_message(M{M::Leave{}});
  EXPECT_EQ(leave, ByteList{0x05});
  EXPECT_EQ(encode_to_room(ToRoom{ToRoom::Send{BROADCAST_MAC, leave}}),
            (ByteList{0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x05}));
  EXPECT_EQ(encode_to_room(ToRoom{ToRoom::Text{"hi"}}), (ByteList{0x01, 0x02, 'h', 'i'}));
  EXPECT_EQ(encode_from_room(FromRoom{FromRoom::Refused{"no"}}), (ByteList{0x01, 0x02, 'n', 'o'}));

  // Index 6, network 1, channel 3, from 1, to 2, then length 3 and the payload.
  const ByteList data{0x06, 0x01, 0x03, 0x01, 0x02, 0x03, 0x01, 0x02, 0x03};
  EXPECT_EQ(decode_wireless_message(data), (M{M::Data{1, 3, 1, 2, {1, 2, 3}}}));
  // The largest index decodes; one past it does not.
  EXPECT_EQ(decode_wireless_message(ByteList{16}), M{M::DlpLeave{}});
}

TEST(RoomMessages, RefusedBodies) {
  struct Case {
    const char* what;
    int family;  // 0 ToRoom, 1 FromRoom, 2 WirelessMessage
    ByteList body;
    // Each kind of damage has its own error, so a decoder that refuses for the wrong reason also
    // fails the test.
    WireError expected;
  };
  // Apart from the fault under test, the bytes are well formed up to that point. "Members cut"
  // claims two members and holds one whole one of 8 bytes, so the second meets the end. In "Offer
  // sends_child 2" the values 1, empty, 5, 0 and 4 are read before the bad bool.
  const Case cases[] = {
      {"empty ToRoom", 0, {}, WireError::end_of_input},
      {"ToRoom index 3", 0, {0x03}, WireError::bad_value},
      {"FromRoom index 4", 1, {0x04}, WireError::bad_value},
      {"WirelessMessage index 17", 2, {0x11}, WireError::bad_value},
      {"Text with 0xFF", 0, {0x01, 0x02, 'a', 0xFF}, WireError::bad_utf8},
      {"Hello nickname with 0xFF", 0, {0x00, 0x01, 0x01, 0xFF, 0x00}, WireError::bad_utf8},
      {"Hello password with 0xFF", 0, {0x00, 0x01, 0x00, 0x01, 0xFF}, WireError::bad_utf8},
      {"Refused with 0xFF", 1, {0x01, 0x01, 0xFF}, WireError::bad_utf8},
      {"Welcome room name with 0xFF", 1, {0x00, 1, 2, 3, 4, 5, 6, 0x01, 0xFF}, WireError::bad_utf8},
      {"Member text with 0xFF",
       1,
       {0x02, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 0x01, 0xFF},
       WireError::bad_utf8},
      {"Members cut", 1, {0x02, 0x02, 0x00, 1, 2, 3, 4, 5, 6, 0x00}, WireError::end_of_input},
      {"Join spectator 2", 2, {0x01, 0x01, 0x02, 0x00, 0x00}, WireError::bad_bool},
      {"Offer sends_child 2", 2, {0x07, 0x01, 0x00, 0x05, 0x00, 0x04, 0x02}, WireError::bad_bool},
      {"DlpNeed 2", 2, {0x0C, 0x02}, WireError::bad_bool},
      {"Peer node id over u16", 2, {0x04, 0x01, 0xFF, 0xFF, 0x04}, WireError::bad_varint},
      {"Peer list claims a million", 2, {0x04, 0xC0, 0x84, 0x3D}, WireError::end_of_input},
  };
  for (const auto& c : cases) {
    WireError got{};
    // The decoders return different result types, so the family number picks the call and only the
    // error is kept.
    if (c.family == 0) got = decode_to_room(c.body).error();
    if (c.family == 1) got = decode_from_room(c.body).error();
    if (c.family == 2) got = decode_wireless_message(c.body).error();
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(RoomMessages, PayloadsAreNeverCheckedAsTextAndTrailingBytesAreLeftAlone) {
  // FF FE is not valid UTF-8, so this passes only if the payload is read as plain bytes.
  const ByteList send{0x02, 1, 2, 3, 4, 5, 6, 0x02, 0xFF, 0xFE};
  EXPECT_EQ(decode_to_room(send), (ToRoom{ToRoom::Send{{1, 2, 3, 4, 5, 6}, {0xFF, 0xFE}}}));

  ByteList members =
      encode_from_room(FromRoom{FromRoom::Members{{{"a", {2, 0x56, 0x4D, 0, 0, 1}, "t"}}}});
  // Decoded before the extra bytes are added, so the second decode must give exactly the same
  // members.
  const auto expected = decode_from_room(members);
  ASSERT_TRUE(expected);
  members.insert(members.end(), {0xDE, 0xAD});
  EXPECT_EQ(decode_from_room(members), expected);
}

ByteList random_bytes(std::mt19937_64& rng) {
  // Lengths run from 0 to 23, so empty lists occur too and the length prefix stays at one byte.
  ByteList out(rng() % 24);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

std::vector<Peer> random_peers(std::mt19937_64& rng) {
  // From 0 to 3 peers, which includes the empty list.
  std::vector<Peer> out(rng() % 4);
  for (auto& p : out) {
    // Keeps the low 16 bits, so ids spread over the whole range and their varints take one to
    // three bytes.
    p.node_id = static_cast<std::uint16_t>(rng());
    p.mac = {2, 0x56, 0x4D, 0, 0, static_cast<std::uint8_t>(rng())};
    p.node = random_bytes(rng);
  }
  return out;
}

TEST(RoomMessages, SeededMessagesOfEveryVariantRoundTrip) {
  // Braced lists are evaluated left to right, so the draws below happen in the same order with any
  // compiler.
  std::mt19937_64 rng(221);
  auto u8 = [&] { return static_cast<std::uint8_t>(rng()); };
  auto u16 = [&] { return static_cast<std::uint16_t>(rng()); };
  auto u32 = [&] { return static_cast<std::uint32_t>(rng()); };
  const Mac mac{2, 0x56, 0x4D, 0, 0, 7};
  for (int round = 0; round < 20; ++round) {
    const std::vector<ToRoom> to_room{
        {ToRoom::Hello{u32(), "n\xC3\xA4me", round % 2 ? "pw" : ""}},
        {ToRoom::Text{"text"}},
        {ToRoom::Send{mac, random_bytes(rng)}},
    };
    for (const auto& m : to_room) EXPECT_EQ(decode_to_room(encode_to_room(m)), m);

    const std::vector<FromRoom> from_room{
        {FromRoom::Welcome{mac, "room"}},
        {FromRoom::Refused{"the room is full"}},
        {FromRoom::Members{{{"a", mac, ""}, {"b", BROADCAST_MAC, "x"}}}},
        {FromRoom::Data{mac, random_bytes(rng)}},
    };
    for (const auto& m : from_room) EXPECT_EQ(decode_from_room(encode_from_room(m)), m);

    // Listed in variant order, because the loop below compares each first byte with the position
    // in this list. The bools depend on the round number, so both values are covered.
    const std::vector<M> wireless{
        {M::Beacon{u8(), random_bytes(rng)}},
        {M::Join{u32(), round % 2 == 0, random_bytes(rng), random_bytes(rng)}},
        {M::Welcome{u16(), random_bytes(rng), random_peers(rng)}},
        {M::Refused{}},
        {M::Peers{random_peers(rng)}},
        {M::Leave{}},
        {M::Data{u32(), u8(), u16(), u16(), random_bytes(rng)}},
        {M::DlpOffer{Offer{rng(), random_bytes(rng), rng(), u8(), u8(), round % 3 == 0}}},
        {M::DlpJoin{random_bytes(rng)}},
        {M::DlpTaken{u16()}},
        {M::DlpRefused{}},
        {M::DlpStart{}},
        {M::DlpNeed{round % 2 == 1}},
        {M::DlpPiece{rng(), rng(), random_bytes(rng)}},
        {M::DlpReady{}},
        {M::DlpBegin{random_bytes(rng)}},
        {M::DlpLeave{}},
    };
    // Fails when an alternative is added to the variant but not to this list, which would
    // otherwise go untested.
    ASSERT_EQ(wireless.size(), std::variant_size_v<decltype(M::value)>);
    for (std::size_t i = 0; i < wireless.size(); ++i) {
      const ByteList bytes = encode_wireless_message(wireless[i]);
      // Guards the numbering itself: two alternatives that swapped places would still round-trip.
      EXPECT_EQ(bytes.front(), i);
      EXPECT_EQ(decode_wireless_message(bytes), wireless[i]) << debug_string(wireless[i]);
    }
  }
}

TEST(RoomMessages, DebugTextsNameVariantsAndFields) {
  EXPECT_EQ(debug_string(M{M::Data{1, 3, 1, 2, {1, 2, 3}}}),
            "Data { network_id: 1, channel: 3, from: 1, to: 2, payload: [1, 2, 3] }");
  EXPECT_EQ(debug_string(M{M::Leave{}}), "Leave");
  // Covers the peer list's own formatting, nested inside the parentheses of a single-value kind.
  EXPECT_EQ(debug_string(M{M::Peers{{Peer{1, {1, 2, 3, 4, 5, 6}, {9}}}}}),
            "Peers([Peer { node_id: 1, mac: [1, 2, 3, 4, 5, 6], node: [9] }])");
  // A member's hello names no password.
  EXPECT_EQ(debug_string(ToRoom{ToRoom::Hello{1, "ab", "secret"}}).find("secret"),
            std::string::npos);
}

TEST(RoomMessages, FirstFreeNodeIdAndNames) {
  const auto peers = [](std::initializer_list<std::uint16_t> ids) {
    std::vector<Peer> out;
    // Only the id matters to the search, so the MAC and the node data stay empty.
    for (auto id : ids) out.push_back(Peer{id, {}, {}});
    return out;
  };
  EXPECT_EQ(first_free_node_id(1, 3, peers({1, 3})), 2);
  EXPECT_EQ(first_free_node_id(1, 3, peers({1, 2, 3})), std::nullopt);
  // An empty range gives no id even though no peer is present.
  EXPECT_EQ(first_free_node_id(5, 4, peers({})), std::nullopt);
  // The top id must be returned without the counter wrapping past it.
  EXPECT_EQ(first_free_node_id(65535, 65535, peers({})), 65535);

  // The second member has an empty nickname, so the search for "" below succeeds by equality and
  // not because an empty name matches everyone.
  const std::vector<Member> members{{"a", {}, ""}, {"", {}, ""}};
  EXPECT_TRUE(names_contain(members, "a"));
  EXPECT_FALSE(names_contain(members, "A"));
  EXPECT_FALSE(names_contain(members, "a "));
  EXPECT_TRUE(names_contain(members, ""));
}

}  // namespace
}  // namespace velmor::core::room
