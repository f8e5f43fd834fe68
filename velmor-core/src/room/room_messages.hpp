// What crosses a room connection: the member-to-room and room-to-member messages, and the
// local-wireless messages the room relays as opaque payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/uds/node_table.hpp"

namespace velmor::core::room {

using base::Mac;
using ByteList = std::vector<std::uint8_t>;
using services::Peer;

// Defines the values that cross a room connection and the functions that turn them into bytes,
// back again and into log text. ToRoom, FromRoom and WirelessMessage each wrap a std::variant, and
// an alternative's position there is its index on the wire. A WirelessMessage is encoded on its
// own first; the resulting bytes travel as the payload of ToRoom::Send and FromRoom::Data, whose
// codecs do not look inside. Decoders return either a whole message or an error.
inline constexpr Mac BROADCAST_MAC{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// On the wire the fields follow in this order, the strings with a length in front and the MAC as
// six plain bytes.
struct Member {
  std::string nickname;
  Mac mac{};
  std::string text;
  // Compares every field, which lets a decoded message be checked against the original as a whole.
  friend bool operator==(const Member&, const Member&) = default;
};

struct ToRoom {
  struct Hello {
    // Sent as a varint, so small versions take one byte.
    std::uint32_t version = 0;
    std::string nickname;
    // Sent as given, but left out of the debug text.
    std::string password;
    friend bool operator==(const Hello&, const Hello&) = default;
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Send {
    Mac to{};
    // Free bytes, not text: FF FE is accepted here but would be refused in a string field.
    ByteList payload;
    friend bool operator==(const Send&, const Send&) = default;
  };
  // The order fixes the indexes 0, 1 and 2. Text must stay second because its encoder writes index
  // 1 as a constant.
  std::variant<Hello, Text, Send> value;
  friend bool operator==(const ToRoom&, const ToRoom&) = default;
};

struct FromRoom {
  struct Welcome {
    Mac mac{};
    std::string room_name;
    friend bool operator==(const Welcome&, const Welcome&) = default;
  };
  struct Refused {
    std::string reason;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct Members {
    // May be empty; the message is then the index 2 and a count of 0.
    std::vector<Member> members;
    friend bool operator==(const Members&, const Members&) = default;
  };
  struct Data {
    Mac from{};
    ByteList payload;
    friend bool operator==(const Data&, const Data&) = default;
  };
  // Indexes 0 to 3 in this order. Refused must stay second for the same reason as Text in ToRoom.
  std::variant<Welcome, Refused, Members, Data> value;
  friend bool operator==(const FromRoom&, const FromRoom&) = default;
};

// A Download Play host's offer.
struct Offer {
  std::uint64_t child = 0;  // title ID
  ByteList smdh;
  std::uint64_t size = 0;
  // One byte on the wire, as is the next field, so both range from 0 to 255.
  std::uint8_t guests = 0;
  std::uint8_t most = 0;
  bool sends_child = false;
  friend bool operator==(const Offer&, const Offer&) = default;
};

// Each alternative is its own type even when it has no fields, so the index alone tells such
// messages apart.
struct WirelessMessage {
  struct Beacon {
    std::uint8_t channel = 0;
    ByteList frame;
    friend bool operator==(const Beacon&, const Beacon&) = default;
  };
  struct Join {
    std::uint32_t network_id = 0;
    bool spectator = false;
    ByteList passphrase;
    ByteList node;
    friend bool operator==(const Join&, const Join&) = default;
  };
  struct Welcome {
    std::uint16_t node_id = 0;
    ByteList network;
    // Sent as a count and then the peers, the same layout that Peers uses.
    std::vector<Peer> peers;
    friend bool operator==(const Welcome&, const Welcome&) = default;
  };
  struct Refused {
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct Peers {
    std::vector<Peer> peers;
    friend bool operator==(const Peers&, const Peers&) = default;
  };
  struct Leave {
    friend bool operator==(const Leave&, const Leave&) = default;
  };
  struct Data {
    std::uint32_t network_id = 0;
    std::uint8_t channel = 0;
    // Both ends are 16-bit numbers here, unlike the MACs in the room's own Send and Data.
    std::uint16_t from = 0;
    std::uint16_t to = 0;
    ByteList payload;
    friend bool operator==(const Data&, const Data&) = default;
  };
  struct DlpOffer {
    Offer offer;
    friend bool operator==(const DlpOffer&, const DlpOffer&) = default;
  };
  struct DlpJoin {
    ByteList node;
    friend bool operator==(const DlpJoin&, const DlpJoin&) = default;
  };
  struct DlpTaken {
    std::uint16_t node_id = 0;
    friend bool operator==(const DlpTaken&, const DlpTaken&) = default;
  };
  struct DlpRefused {
    friend bool operator==(const DlpRefused&, const DlpRefused&) = default;
  };
  struct DlpStart {
    friend bool operator==(const DlpStart&, const DlpStart&) = default;
  };
  struct DlpNeed {
    bool needs = false;
    friend bool operator==(const DlpNeed&, const DlpNeed&) = default;
  };
  struct DlpPiece {
    // Position and total are 64-bit varints, so small values cost one byte and large ones up to
    // ten.
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
    ByteList data;
    friend bool operator==(const DlpPiece&, const DlpPiece&) = default;
  };
  struct DlpReady {
    friend bool operator==(const DlpReady&, const DlpReady&) = default;
  };
  struct DlpBegin {
    ByteList passphrase;
    friend bool operator==(const DlpBegin&, const DlpBegin&) = default;
  };
  struct DlpLeave {
    friend bool operator==(const DlpLeave&, const DlpLeave&) = default;
  };
  // Seventeen alternatives, indexes 0 to 16. Adding one means raising the count in the source file
  // and giving the encoder, decoder and debug form a branch; adding it anywhere but at the end
  // renumbers those after it.
  std::variant<Beacon, Join, Welcome, Refused, Peers, Leave, Data, DlpOffer, DlpJoin, DlpTaken,
               DlpRefused, DlpStart, DlpNeed, DlpPiece, DlpReady, DlpBegin, DlpLeave>
      value;
  friend bool operator==(const WirelessMessage&, const WirelessMessage&) = default;
};

// Encoders append to the list they are handed and hand it back.
[[nodiscard]] ByteList encode_to_room(const ToRoom& message, ByteList out = {});
[[nodiscard]] ByteList encode_from_room(const FromRoom& message, ByteList out = {});
// Takes no list to append to, unlike the two above; it returns a fresh payload.
[[nodiscard]] ByteList encode_wireless_message(const WirelessMessage& message);

// Bytes after a complete message are left alone.
[[nodiscard]] base::Result<ToRoom, base::WireError> decode_to_room(base::Bytes body);
[[nodiscard]] base::Result<FromRoom, base::WireError> decode_from_room(base::Bytes body);
[[nodiscard]] base::Result<WirelessMessage, base::WireError> decode_wireless_message(
    base::Bytes payload);

// One member without a count, the unit put_member_list repeats.
void put_member(base::WireWriter& w, const Member& member);
void put_member_list(base::WireWriter& w, std::span<const Member> members);
// `count` members, the count already read.
[[nodiscard]] base::Result<std::vector<Member>, base::WireError> take_member_list(
    base::WireReader& r, std::uint64_t count);
// Writes the count itself, so take_peer_list can read the result without help.
void put_peer_list(base::WireWriter& w, std::span<const Peer> peers);
// The count, then the peers.
[[nodiscard]] base::Result<std::vector<Peer>, base::WireError> take_peer_list(base::WireReader& r);
// Index 1 and one string or byte list: the single-field second variants.
void put_variant1_bytes(base::WireWriter& w, base::Bytes data);

// Byte for byte over the whole nickname.
[[nodiscard]] bool names_contain(std::span<const Member> members, std::string_view nickname);
// The smallest id in [first, last] no peer holds.
[[nodiscard]] std::optional<std::uint16_t> first_free_node_id(std::uint16_t first,
                                                              std::uint16_t last,
                                                              std::span<const Peer> peers);

// The debug forms: variant and field names, as the logs show them.
[[nodiscard]] std::string debug_string(const Member& member);
// A Hello shows its version and nickname only.
[[nodiscard]] std::string debug_string(const ToRoom& message);
[[nodiscard]] std::string debug_string(const FromRoom& message);
[[nodiscard]] std::string debug_string(const WirelessMessage& message);

}  // namespace velmor::core::room
