// The room's message families in the compact encoding, their debug forms and the list helpers.
#include "velmor-core/src/room/room_messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "velmor-base/src/debug_format.hpp"

namespace velmor::core::room {

using base::Result;
using base::WireError;
using base::WireReader;
using base::WireWriter;

namespace {

// Turns the three message families into bytes and back, and prints them for logs. A message is its
// variant index in one byte, then its fields in a fixed order with no names or type marks, so each
// encoder branch and its decoder case must list the same fields in the same order. Decoders take
// the index first, bounded by these counts, then read field by field and return the first error
// met. The list helpers carry the members and peers nested inside some messages, and DebugRecord
// builds the text forms.
constexpr std::uint32_t TO_ROOM_VARIANTS = 3;
constexpr std::uint32_t FROM_ROOM_VARIANTS = 4;
// Must equal the number of alternatives in WirelessMessage. Too low and the last kinds are refused
// as bad values; too high and an unknown index falls into the decoder's default case and comes out
// as DlpLeave.
constexpr std::uint32_t WIRELESS_VARIANTS = 17;

// The index is the alternative's position in the std::variant, so reordering the alternatives
// changes the bytes on the wire.
template <class Variant>
void put_index(WireWriter& w, const Variant& v) {
  // Every index here fits one byte.
  w.put_u8(static_cast<std::uint8_t>(v.index()));
}

// The id is a varint with the low seven bits first, so 300 becomes AC 02. The MAC is six bytes
// with no length, while the node data carries its length in front.
void put_peer(WireWriter& w, const Peer& peer) {
  w.put_varint(peer.node_id);
  w.put_mac(peer.mac);
  w.put_bytes(peer.node);
}

// Reads in the order put_member writes. On a failed field the half-filled member is dropped and
// only the error goes back.
Result<Member, WireError> take_member(WireReader& r) {
  Member m;
  VELMOR_TRY(m.nickname, r.take_string());
  VELMOR_TRY(m.mac, r.take_mac());
  VELMOR_TRY(m.text, r.take_string());
  return m;
}

Result<Peer, WireError> take_peer(WireReader& r) {
  Peer p;
  // A varint can hold more than the field does: FF FF 04 is 81,919, over 65,535, and is refused
  // instead of being cut to 16 bits.
  VELMOR_TRY(p.node_id, r.take_u16());
  VELMOR_TRY(p.mac, r.take_mac());
  VELMOR_TRY(p.node, r.take_bytes());
  return p;
}

std::string debug_peers(const std::vector<Peer>& peers) {
  std::string out = "[";
  for (std::size_t i = 0; i < peers.size(); ++i) {
    // The separator goes before the second and later peers, so an empty list prints as "[]".
    if (i != 0) out += ", ";
    out += fmt::format("Peer {{ node_id: {}, mac: {}, node: {} }}", peers[i].node_id,
                       base::debug(peers[i].mac), base::debug(peers[i].node));
  }
  return out + "]";
}

// "Name { a: 1, b: [2] }", or the name alone without fields.
class DebugRecord {
 public:
  explicit DebugRecord(std::string_view name) : out_(name) {}
  // The first field opens the brace and later ones add a comma. Returning the record lets calls be
  // chained up to done.
  template <class T>
  DebugRecord& field(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    // Peer lists go through debug_peers; the choice is made at compile time, so base::debug is not
    // instantiated for them here.
    if constexpr (std::is_same_v<T, std::vector<Peer>>) {
      out_ += debug_peers(value);
    } else {
      out_ += fmt::format("{}", base::debug(value));
    }
    return *this;
  }
  // Call it once and last: it closes the brace if a field opened one and moves the text out of the
  // record.
  std::string done() {
    if (!first_) out_ += " }";
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string debug_string(const Member& member) {
  return DebugRecord("Member")
      .field("nickname", member.nickname)
      .field("mac", member.mac)
      .field("text", member.text)
      .done();
}

// Writes neither a count nor an index; put_member_list adds the count.
void put_member(WireWriter& w, const Member& member) {
  w.put_str(member.nickname);
  w.put_mac(member.mac);
  w.put_str(member.text);
}

void put_member_list(WireWriter& w, std::span<const Member> members) {
  // The count comes first because nothing marks the end of the list; an empty list is the single
  // byte 0.
  w.put_varint(members.size());
  for (const auto& m : members) put_member(w, m);
}

// The caller has already read the count, as decode_from_room does, so the reader must stand at the
// first member.
Result<std::vector<Member>, WireError> take_member_list(WireReader& r, std::uint64_t count) {
  std::vector<Member> out;
  // The count is only the sender's claim, so it goes through the reader's reservation and is not
  // handed to reserve directly.
  out.reserve(r.reservation(count, sizeof(Member)));
  // A count larger than the data holds ends at the first member that cannot be read, and the
  // members read so far are discarded.
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(auto m, take_member(r));
    out.push_back(std::move(m));
  }
  return out;
}

void put_peer_list(WireWriter& w, std::span<const Peer> peers) {
  w.put_varint(peers.size());
  for (const auto& p : peers) put_peer(w, p);
}

Result<std::vector<Peer>, WireError> take_peer_list(WireReader& r) {
  // Unlike take_member_list, this reads its own count. C0 84 3D claims a million peers; with
  // nothing behind it, the first take_peer fails with end_of_input.
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<Peer> out;
  out.reserve(r.reservation(count, sizeof(Peer)));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(auto p, take_peer(r));
    out.push_back(std::move(p));
  }
  return out;
}

// Fits only families whose alternative 1 has a single string or byte list. Both have the same
// layout, a length and then the bytes, so "hi" becomes 01 02 68 69 and take_string can read it
// back.
void put_variant1_bytes(WireWriter& w, base::Bytes data) {
  w.put_u8(1);
  w.put_bytes(data);
}

ByteList encode_to_room(const ToRoom& message, ByteList out) {
  // The writer takes over the caller's list and appends, so bytes already in it stay in front of
  // the message.
  WireWriter w(std::move(out));
  // Text leaves early because the helper writes index 1 itself; passing through put_index as well
  // would write the index twice.
  if (const auto* text = std::get_if<ToRoom::Text>(&message.value)) {
    put_variant1_bytes(w, base::Bytes(reinterpret_cast<const std::uint8_t*>(text->text.data()),
                                      text->text.size()));
    return w.take();
  }
  put_index(w, message.value);
  if (const auto* hello = std::get_if<ToRoom::Hello>(&message.value)) {
    // Version 1 with nickname "ab" and an empty password gives 00 01 02 61 62 00; the empty string
    // still costs its length byte.
    w.put_varint(hello->version);
    w.put_str(hello->nickname);
    w.put_str(hello->password);
  } else if (const auto* send = std::get_if<ToRoom::Send>(&message.value)) {
    w.put_mac(send->to);
    w.put_bytes(send->payload);
  }
  return w.take();
}

ByteList encode_from_room(const FromRoom& message, ByteList out) {
  WireWriter w(std::move(out));
  // Refused is alternative 1 and takes the same early way out as Text in encode_to_room.
  if (const auto* refused = std::get_if<FromRoom::Refused>(&message.value)) {
    put_variant1_bytes(w, base::Bytes(reinterpret_cast<const std::uint8_t*>(refused->reason.data()),
                                      refused->reason.size()));
    return w.take();
  }
  put_index(w, message.value);
  // Refused has no branch because it has already returned. An alternative added without a branch
  // would still compile and send only its index.
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, FromRoom::Welcome>) {
          w.put_mac(m.mac);
          w.put_str(m.room_name);
        } else if constexpr (std::is_same_v<T, FromRoom::Members>) {
          put_member_list(w, m.members);
        } else if constexpr (std::is_same_v<T, FromRoom::Data>) {
          w.put_mac(m.from);
          w.put_bytes(m.payload);
        }
      },
      message.value);
  return w.take();
}

Result<ToRoom, WireError> decode_to_room(base::Bytes body) {
  WireReader r(body);
  // An empty body fails here with end_of_input and an index of 3 or more with bad_value, so the
  // switch sees only 0, 1 and 2.
  VELMOR_TRY(const std::uint32_t index, r.take_variant(TO_ROOM_VARIANTS));
  switch (index) {
    case 0: {
      ToRoom::Hello m;
      VELMOR_TRY(m.version, r.take_u32());
      // Strings must be valid UTF-8 or the whole message is refused; payloads read with take_bytes
      // are not checked that way.
      VELMOR_TRY(m.nickname, r.take_string());
      VELMOR_TRY(m.password, r.take_string());
      return ToRoom{std::move(m)};
    }
    case 1: {
      ToRoom::Text m;
      VELMOR_TRY(m.text, r.take_string());
      return ToRoom{std::move(m)};
    }
    // Only index 2 can arrive here. Using default also gives every path a return value.
    default: {
      ToRoom::Send m;
      VELMOR_TRY(m.to, r.take_mac());
      VELMOR_TRY(m.payload, r.take_bytes());
      return ToRoom{std::move(m)};
    }
  }
}

Result<FromRoom, WireError> decode_from_room(base::Bytes body) {
  WireReader r(body);
  VELMOR_TRY(const std::uint32_t index, r.take_variant(FROM_ROOM_VARIANTS));
  switch (index) {
    case 0: {
      FromRoom::Welcome m;
      VELMOR_TRY(m.mac, r.take_mac());
      VELMOR_TRY(m.room_name, r.take_string());
      return FromRoom{std::move(m)};
    }
    case 1: {
      FromRoom::Refused m;
      VELMOR_TRY(m.reason, r.take_string());
      return FromRoom{std::move(m)};
    }
    case 2: {
      // The count is read here because take_member_list expects it as an argument.
      VELMOR_TRY(const std::uint64_t count, r.take_varint());
      FromRoom::Members m;
      VELMOR_TRY(m.members, take_member_list(r, count));
      return FromRoom{std::move(m)};
    }
    default: {
      FromRoom::Data m;
      VELMOR_TRY(m.from, r.take_mac());
      VELMOR_TRY(m.payload, r.take_bytes());
      return FromRoom{std::move(m)};
    }
  }
}

// Starts from an empty list and takes no prefix: the result is a whole payload to be carried
// inside a room message.
ByteList encode_wireless_message(const WirelessMessage& message) {
  using M = WirelessMessage;
  WireWriter w;
  put_index(w, message.value);
  // Kinds without fields match no branch and end as their index alone, so Leave is the single byte
  // 05.
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, M::Beacon>) {
          w.put_u8(m.channel);
          w.put_bytes(m.frame);
        } else if constexpr (std::is_same_v<T, M::Join>) {
          w.put_varint(m.network_id);
          w.put_bool(m.spectator);
          w.put_bytes(m.passphrase);
          w.put_bytes(m.node);
        } else if constexpr (std::is_same_v<T, M::Welcome>) {
          w.put_varint(m.node_id);
          w.put_bytes(m.network);
          put_peer_list(w, m.peers);
        } else if constexpr (std::is_same_v<T, M::Peers>) {
          put_peer_list(w, m.peers);
        } else if constexpr (std::is_same_v<T, M::Data>) {
          // Network 1, channel 3, from 1, to 2 and payload 1 2 3 come out as 06 01 03 01 02 03 01
          // 02 03, where the second 03 is the payload length.
          w.put_varint(m.network_id);
          w.put_u8(m.channel);
          w.put_varint(m.from);
          w.put_varint(m.to);
          w.put_bytes(m.payload);
        } else if constexpr (std::is_same_v<T, M::DlpOffer>) {
          // The nested Offer leaves no mark of its own; its six fields follow the index directly.
          w.put_varint(m.offer.child);
          w.put_bytes(m.offer.smdh);
          w.put_varint(m.offer.size);
          w.put_u8(m.offer.guests);
          w.put_u8(m.offer.most);
          w.put_bool(m.offer.sends_child);
        } else if constexpr (std::is_same_v<T, M::DlpJoin>) {
          w.put_bytes(m.node);
        } else if constexpr (std::is_same_v<T, M::DlpTaken>) {
          w.put_varint(m.node_id);
        } else if constexpr (std::is_same_v<T, M::DlpNeed>) {
          w.put_bool(m.needs);
        } else if constexpr (std::is_same_v<T, M::DlpPiece>) {
          w.put_varint(m.offset);
          w.put_varint(m.total);
          w.put_bytes(m.data);
        } else if constexpr (std::is_same_v<T, M::DlpBegin>) {
          w.put_bytes(m.passphrase);
        }
      },
      message.value);
  return w.take();
}

Result<WirelessMessage, WireError> decode_wireless_message(base::Bytes payload) {
  using M = WirelessMessage;
  WireReader r(payload);
  // With 17 kinds the highest accepted index is 16; 17 is refused as a bad value.
  VELMOR_TRY(const std::uint32_t index, r.take_variant(WIRELESS_VARIANTS));
  switch (index) {
    case 0: {
      M::Beacon m;
      VELMOR_TRY(m.channel, r.take_u8());
      VELMOR_TRY(m.frame, r.take_bytes());
      return M{std::move(m)};
    }
    case 1: {
      M::Join m;
      VELMOR_TRY(m.network_id, r.take_u32());
      // A bool byte must be 0 or 1; a 2 here gives bad_bool.
      VELMOR_TRY(m.spectator, r.take_bool());
      VELMOR_TRY(m.passphrase, r.take_bytes());
      VELMOR_TRY(m.node, r.take_bytes());
      return M{std::move(m)};
    }
    case 2: {
      M::Welcome m;
      VELMOR_TRY(m.node_id, r.take_u16());
      VELMOR_TRY(m.network, r.take_bytes());
      VELMOR_TRY(m.peers, take_peer_list(r));
      return M{std::move(m)};
    }
    case 3:
      // Kinds without fields are complete once the index is read.
      return M{M::Refused{}};
    case 4: {
      M::Peers m;
      VELMOR_TRY(m.peers, take_peer_list(r));
      return M{std::move(m)};
    }
    case 5:
      return M{M::Leave{}};
    case 6: {
      M::Data m;
      VELMOR_TRY(m.network_id, r.take_u32());
      VELMOR_TRY(m.channel, r.take_u8());
      VELMOR_TRY(m.from, r.take_u16());
      VELMOR_TRY(m.to, r.take_u16());
      VELMOR_TRY(m.payload, r.take_bytes());
      return M{std::move(m)};
    }
    case 7: {
      M::DlpOffer m;
      VELMOR_TRY(m.offer.child, r.take_varint());
      VELMOR_TRY(m.offer.smdh, r.take_bytes());
      VELMOR_TRY(m.offer.size, r.take_varint());
      VELMOR_TRY(m.offer.guests, r.take_u8());
      VELMOR_TRY(m.offer.most, r.take_u8());
      VELMOR_TRY(m.offer.sends_child, r.take_bool());
      return M{std::move(m)};
    }
    case 8: {
      M::DlpJoin m;
      VELMOR_TRY(m.node, r.take_bytes());
      return M{std::move(m)};
    }
    case 9: {
      M::DlpTaken m;
      VELMOR_TRY(m.node_id, r.take_u16());
      return M{m};
    }
    case 10:
      return M{M::DlpRefused{}};
    case 11:
      return M{M::DlpStart{}};
    case 12: {
      M::DlpNeed m;
      VELMOR_TRY(m.needs, r.take_bool());
      return M{m};
    }
    case 13: {
      M::DlpPiece m;
      // Offset and total come back as sent; matching them to the data is left to the caller.
      VELMOR_TRY(m.offset, r.take_varint());
      VELMOR_TRY(m.total, r.take_varint());
      VELMOR_TRY(m.data, r.take_bytes());
      return M{std::move(m)};
    }
    case 14:
      return M{M::DlpReady{}};
    case 15: {
      M::DlpBegin m;
      VELMOR_TRY(m.passphrase, r.take_bytes());
      return M{std::move(m)};
    }
    // Reached for index 16 alone, since take_variant has refused anything higher.
    default:
      return M{M::DlpLeave{}};
  }
}

bool names_contain(std::span<const Member> members, std::string_view nickname) {
  // Plain equality with no case folding or trimming, so "A" and "a " do not match a member named
  // "a".
  return std::ranges::any_of(members, [&](const Member& m) { return m.nickname == nickname; });
}

std::optional<std::uint16_t> first_free_node_id(std::uint16_t first, std::uint16_t last,
                                                std::span<const Peer> peers) {
  // The counter is wider than the ids: with last at 65,535 a 16-bit one would wrap to 0 and the
  // loop would not end. If first is above last, the loop does not run and the result is empty.
  for (std::uint32_t id = first; id <= last; ++id) {
    // With ids 1 and 3 held in the range 1 to 3, id 1 is taken and 2 is returned.
    const bool taken = std::ranges::any_of(peers, [&](const Peer& p) { return p.node_id == id; });
    if (!taken) return static_cast<std::uint16_t>(id);
  }
  return std::nullopt;
}

std::string debug_string(const ToRoom& message) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, ToRoom::Hello>) {
          // The password never reaches a log.
          return DebugRecord("Hello")
              .field("version", m.version)
              .field("nickname", m.nickname)
              .done();
        } else if constexpr (std::is_same_v<T, ToRoom::Text>) {
          // A kind that wraps one bare value prints it in parentheses, not as named fields.
          return fmt::format("Text({})", base::debug(m.text));
        } else {
          return DebugRecord("Send").field("to", m.to).field("payload", m.payload).done();
        }
      },
      message.value);
}

std::string debug_string(const FromRoom& message) {
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, FromRoom::Welcome>) {
          return DebugRecord("Welcome").field("mac", m.mac).field("room_name", m.room_name).done();
        } else if constexpr (std::is_same_v<T, FromRoom::Refused>) {
          return fmt::format("Refused({})", base::debug(m.reason));
        } else if constexpr (std::is_same_v<T, FromRoom::Members>) {
          return fmt::format("Members({})", base::debug(m.members));
        } else {
          return DebugRecord("Data").field("from", m.from).field("payload", m.payload).done();
        }
      },
      message.value);
}

std::string debug_string(const WirelessMessage& message) {
  using M = WirelessMessage;
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, M::Beacon>) {
          return DebugRecord("Beacon").field("channel", m.channel).field("frame", m.frame).done();
        } else if constexpr (std::is_same_v<T, M::Join>) {
          return DebugRecord("Join")
              .field("network_id", m.network_id)
              .field("spectator", m.spectator)
              .field("passphrase", m.passphrase)
              .field("node", m.node)
              .done();
        } else if constexpr (std::is_same_v<T, M::Welcome>) {
          return DebugRecord("Welcome")
              .field("node_id", m.node_id)
              .field("network", m.network)
              .field("peers", m.peers)
              .done();
        } else if constexpr (std::is_same_v<T, M::Refused>) {
          return "Refused";
        } else if constexpr (std::is_same_v<T, M::Peers>) {
          return "Peers(" + debug_peers(m.peers) + ")";
        } else if constexpr (std::is_same_v<T, M::Leave>) {
          return "Leave";
        } else if constexpr (std::is_same_v<T, M::Data>) {
          return DebugRecord("Data")
              .field("network_id", m.network_id)
              .field("channel", m.channel)
              .field("from", m.from)
              .field("to", m.to)
              .field("payload", m.payload)
              .done();
        } else if constexpr (std::is_same_v<T, M::DlpOffer>) {
          // Prints both layers, as "DlpOffer(Offer { child: ... })", although the bytes on the
          // wire do not show the nesting.
          return "DlpOffer(" +
                 DebugRecord("Offer")
                     .field("child", m.offer.child)
                     .field("smdh", m.offer.smdh)
                     .field("size", m.offer.size)
                     .field("guests", m.offer.guests)
                     .field("most", m.offer.most)
                     .field("sends_child", m.offer.sends_child)
                     .done() +
                 ")";
        } else if constexpr (std::is_same_v<T, M::DlpJoin>) {
          return DebugRecord("DlpJoin").field("node", m.node).done();
        } else if constexpr (std::is_same_v<T, M::DlpTaken>) {
          return DebugRecord("DlpTaken").field("node_id", m.node_id).done();
        } else if constexpr (std::is_same_v<T, M::DlpRefused>) {
          return "DlpRefused";
        } else if constexpr (std::is_same_v<T, M::DlpStart>) {
          return "DlpStart";
        } else if constexpr (std::is_same_v<T, M::DlpNeed>) {
          return DebugRecord("DlpNeed").field("needs", m.needs).done();
        } else if constexpr (std::is_same_v<T, M::DlpPiece>) {
          return DebugRecord("DlpPiece")
              .field("offset", m.offset)
              .field("total", m.total)
              .field("data", m.data)
              .done();
        } else if constexpr (std::is_same_v<T, M::DlpReady>) {
          return "DlpReady";
        } else if constexpr (std::is_same_v<T, M::DlpBegin>) {
          return DebugRecord("DlpBegin").field("passphrase", m.passphrase).done();
        } else {
          // The last branch stands for DlpLeave alone; a new alternative without its own branch
          // would be printed under this name.
          return "DlpLeave";
        }
      },
      message.value);
}

}  // namespace velmor::core::room
