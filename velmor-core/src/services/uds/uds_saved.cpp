// Writing and reading the saved local-wireless service.
#include "velmor-core/src/services/uds/uds_saved.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/services/uds/uds_log.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {

namespace {

// The refusal of a count the service would never reach, logged once per field.
base::WireError refuse_uds(log::Once& once, std::string_view field, std::uint64_t value) {
  // The error goes back on each refusal, logged or not. The field text and the value run straight
  // into the message, as in "a binding count of 17 is more than the service keeps".
  if (once.first()) {
    uds_log().warn("a saved nwm::UDS state was refused: {} {} is more than the service keeps",
                   field, value);
  }
  return base::WireError::bad_value;
}

// An absent join is the single byte 0. A present one is the byte 1, then thread, event, deadline
// and kind, and read_pending_join must take them in that same order.
void write_pending_join(base::WireWriter& w, const std::optional<UdsPendingJoin>& join) {
  w.put_u8(join ? 1 : 0);
  if (!join) return;
  w.put_varint(join->thread);
  w.put_varint(join->event);
  w.put_varint(join->deadline);
  // The kind travels as one bool, so just two kinds survive a round trip: anything other than
  // Spectator is written as false and comes back as Client.
  w.put_bool(join->kind == UdsJoinKind::Spectator);
}

base::Result<std::optional<UdsPendingJoin>, base::WireError> read_pending_join(
    base::WireReader& r) {
  // A tag of 2 ends the read here with bad_option_tag. With tag 0 no further byte is consumed,
  // because the writer stopped there too.
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return std::optional<UdsPendingJoin>();
  UdsPendingJoin join;
  VELMOR_TRY(join.thread, r.take_u32());
  VELMOR_TRY(join.event, r.take_u32());
  VELMOR_TRY(join.deadline, r.take_varint());
  VELMOR_TRY(const bool spectator, r.take_bool());
  join.kind = spectator ? UdsJoinKind::Spectator : UdsJoinKind::Client;
  return std::optional(join);
}

// Counterpart of the two host_mac lines in write_uds: a tag, then the MAC only if the tag says so.
// Both sides have to change together.
base::Result<std::optional<UdsMac>, base::WireError> read_opt_mac(base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return std::optional<UdsMac>();
  VELMOR_TRY(const UdsMac mac, r.take_mac());
  return std::optional(mac);
}

}  // namespace

void write_uds_packets(base::WireWriter& w, const std::deque<UdsFrame>& packets) {
  w.put_varint(packets.size());
  for (const UdsFrame& packet : packets) {
    // The sender is a varint and the payload carries its own length, so a packet from node 2
    // holding the single byte 2 becomes 2, 1, 2.
    w.put_varint(packet.from);
    w.put_bytes(packet.payload);
  }
}

base::Result<std::deque<UdsFrame>, base::WireError> read_uds_packets(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  // A deque cannot reserve: the count is only bounded by the input, which every packet uses.
  std::deque<UdsFrame> packets;
  // Each packet uses at least two bytes, one for the sender and one for the payload length. A
  // false count such as 2^40 therefore fails with end_of_input as soon as the bytes run out, and
  // the deque never outgrows what the input can fill.
  for (std::uint64_t i = 0; i < count; ++i) {
    UdsFrame packet;
    VELMOR_TRY(packet.from, r.take_u16());
    VELMOR_TRY(packet.payload, r.take_bytes());
    packets.push_back(std::move(packet));
  }
  return packets;
}

void write_uds_bindings(base::WireWriter& w, const std::vector<UdsBinding>& bindings) {
  w.put_varint(bindings.size());
  for (const UdsBinding& binding : bindings) {
    w.put_varint(binding.bind_id);
    w.put_u8(binding.channel);
    // As a varint the filter 0xFFFF takes three bytes, FF FF 03, while the channel before it is
    // one raw byte.
    w.put_varint(binding.node_filter);
    w.put_varint(binding.event);
    write_uds_packets(w, binding.frames);
  }
}

base::Result<std::vector<UdsBinding>, base::WireError> read_uds_bindings(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  static log::Once once;
  // This has to come before the reservation and the loop: a count of 17 is refused with bad_value
  // even when 17 complete bindings follow.
  if (count > Uds::MAX_BINDINGS) {
    return std::unexpected(refuse_uds(once, "a binding count of", count));
  }
  std::vector<UdsBinding> bindings;
  // The reservation affects allocation only. The loop still reads exactly the announced number of
  // bindings, or stops at the first field that fails.
  bindings.reserve(r.list_reservation(count, UDS_BINDING_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    UdsBinding binding;
    VELMOR_TRY(binding.bind_id, r.take_u32());
    VELMOR_TRY(binding.channel, r.take_u8());
    VELMOR_TRY(binding.node_filter, r.take_u16());
    VELMOR_TRY(binding.event, r.take_u32());
    VELMOR_TRY(binding.frames, read_uds_packets(r));
    bindings.push_back(std::move(binding));
  }
  return bindings;
}

void write_uds_beacons(base::WireWriter& w, const std::deque<UdsBeacon>& beacons) {
  w.put_varint(beacons.size());
  for (const UdsBeacon& beacon : beacons) {
    // The MAC goes first although the struct starts with the frame. A beacon with an empty frame
    // takes eight bytes: six of MAC, one channel and a zero length.
    w.put_mac(beacon.mac);
    w.put_u8(beacon.channel);
    w.put_bytes(beacon.frame);
  }
}

base::Result<std::deque<UdsBeacon>, base::WireError> read_uds_beacons(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  // Separate from the flag in read_uds_bindings, so a binding count refused earlier does not
  // silence the first warning about beacons.
  static log::Once once;
  if (count > Uds::MAX_BEACONS)
    return std::unexpected(refuse_uds(once, "a beacon count of", count));
  std::deque<UdsBeacon> beacons;
  for (std::uint64_t i = 0; i < count; ++i) {
    UdsBeacon beacon;
    VELMOR_TRY(beacon.mac, r.take_mac());
    VELMOR_TRY(beacon.channel, r.take_u8());
    VELMOR_TRY(beacon.frame, r.take_bytes());
    beacons.push_back(std::move(beacon));
  }
  return beacons;
}

// Only position tells the fields apart, so the order here is the format. Adding, moving or
// widening a field means the same change in read_uds, and it shifts the offsets that the tests
// patch.
base::Status<base::WireError> write_uds(base::WireWriter& w, const Uds& uds) {
  w.put_bool(uds.initialised);
  cpu::write_opt_u32(w, uds.status_event);
  w.put_bytes(uds.own_node);
  const UdsConnectionStatus& status = uds.status;
  w.put_varint(status.status);
  w.put_varint(status.status_change_reason);
  w.put_varint(status.own_node_id);
  w.put_varint(status.changed_nodes);
  // The node ids go out without a count, because the array's length is fixed. A different length
  // would move every later field.
  for (const std::uint16_t node : status.nodes) w.put_varint(node);
  w.put_u8(status.total_nodes);
  w.put_u8(status.max_nodes);
  w.put_varint(status.node_bitmask);
  w.put_bytes(uds.network);
  w.put_u8(uds.host_mac ? 1 : 0);
  if (uds.host_mac) w.put_mac(*uds.host_mac);
  w.put_bytes(uds.passphrase);
  room::put_peer_list(w, uds.peers);
  write_uds_bindings(w, uds.bindings);
  write_uds_beacons(w, uds.beacons);
  cpu::write_opt_u64(w, uds.next_beacon);
  write_pending_join(w, uds.pending_join);
  return {};
}

// Mirrors write_uds line by line. The first failing field returns its error and the partly filled
// record is dropped, so a caller never sees half a state.
base::Result<Uds, base::WireError> read_uds(base::WireReader& r) {
  Uds uds;
  VELMOR_TRY(uds.initialised, r.take_bool());
  VELMOR_TRY(uds.status_event, cpu::read_opt_u32(r));
  VELMOR_TRY(uds.own_node, r.take_bytes());
  UdsConnectionStatus& status = uds.status;
  VELMOR_TRY(status.status, r.take_u32());
  VELMOR_TRY(status.status_change_reason, r.take_u32());
  // The writer puts a plain varint and the width is enforced here: the bytes 80 80 04 encode
  // 65536, which does not fit 16 bits and gives bad_varint.
  VELMOR_TRY(status.own_node_id, r.take_u16());
  VELMOR_TRY(status.changed_nodes, r.take_u16());
  for (std::uint16_t& node : status.nodes) {
    VELMOR_TRY(node, r.take_u16());
  }
  VELMOR_TRY(status.total_nodes, r.take_u8());
  VELMOR_TRY(status.max_nodes, r.take_u8());
  VELMOR_TRY(status.node_bitmask, r.take_u16());
  VELMOR_TRY(uds.network, r.take_bytes());
  VELMOR_TRY(uds.host_mac, read_opt_mac(r));
  VELMOR_TRY(uds.passphrase, r.take_bytes());
  VELMOR_TRY(uds.peers, room::take_peer_list(r));
  VELMOR_TRY(uds.bindings, read_uds_bindings(r));
  VELMOR_TRY(uds.beacons, read_uds_beacons(r));
  VELMOR_TRY(uds.next_beacon, cpu::read_opt_u64(r));
  // The thread number is taken as it comes, since no kernel is at hand here. check_uds compares it
  // with the thread list afterwards.
  VELMOR_TRY(uds.pending_join, read_pending_join(r));
  return uds;
}

base::Status<base::WireError> check_uds(const Uds& uds, const kernel::Kernel& kernel) {
  // The thread is an index, so it must be below the list's size: with three threads, 2 passes and
  // 3 is refused. A record without a waiting connect passes whatever the kernel holds, and the
  // kernel's threads must already be in place when this runs.
  if (uds.pending_join && uds.pending_join->thread >= kernel.threads.size()) {
    static log::Once once;
    if (once.first()) {
      uds_log().warn("a saved nwm::UDS state was refused: its connect waits on thread {} of {}",
                     uds.pending_join->thread, kernel.threads.size());
    }
    return std::unexpected(base::WireError::bad_value);
  }
  return {};
}

}  // namespace velmor::core::services
