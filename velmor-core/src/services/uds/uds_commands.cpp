// The local-wireless service's IPC commands.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/kernel/ticks.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/command_table.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/services/uds/uds_formats.hpp"
#include "velmor-core/src/services/uds/uds_log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services {

namespace {

using kernel::ResultCode;
using Message = room::WirelessMessage;

// Answers a leave command that does not fit the role: 0x08 from a console that is not hosting, and
// also 0x0A from one that is.
constexpr ResultCode UDS_NOT_HOSTING{0xC8A111EA};
// Also the answer to a pull with an unknown bind id and to hosting without a connected room, so it
// does not always mean that the connection status is wrong.
constexpr ResultCode UDS_WRONG_STATE{0xC8A113EA};
constexpr ResultCode UDS_TOO_MANY_BINDINGS{0xC86113F3};
// Sending fails with this code for a missing destination, while the node information command 0x0D
// uses UDS_NODE_NOT_FOUND; the two must not be merged.
constexpr ResultCode UDS_NO_SUCH_NODE{0xC90113FA};
constexpr ResultCode UDS_CONNECT_FAILED{0xC92113FE};
// Besides data that is too long, this answers a bind whose receive buffer is too small.
constexpr ResultCode UDS_TOO_LARGE{0xE10113E9};
constexpr ResultCode UDS_BAD_BINDING{0xE10113EA};
constexpr ResultCode UDS_NODE_NOT_FOUND{0xE10113FA};

constexpr std::uint32_t UDS_MIN_RECEIVE_BUFFER = 1524;
// 370 words are 1480 bytes, the first whole number of words that holds the largest frame a title
// can send (1478 bytes).
constexpr std::uint32_t UDS_MOST_PULL_WORDS = 370;
constexpr std::uint32_t UDS_MOST_SEND = 1478;
// Longer passphrases are cut to this length, not refused.
constexpr std::uint32_t UDS_MOST_PASSPHRASE = 255;
constexpr std::uint16_t UDS_EVERY_NODE = 0xFFFF;
// A bit tested within the flags word, unlike the connection type below, which is compared as a
// whole value.
constexpr std::uint32_t UDS_BROADCAST_FLAG = 2;
constexpr std::uint32_t UDS_SPECTATOR_CONNECTION = 2;
// 5 s and 0.3 s of console time.
constexpr std::uint64_t UDS_JOIN_WAIT_TICKS = 1'340'559'280;
constexpr std::uint64_t UDS_SCAN_SLEEP_TICKS = 80'433'556;
constexpr std::uint32_t STATIC_BUFFER_DESCRIPTOR = 2;

// As a send target it reaches all members; as a beacon filter it matches any host.
constexpr UdsMac UDS_BROADCAST{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A tail shorter than four bytes is dropped; the 40-byte node record gives exactly ten words.
std::vector<std::uint32_t> words_from_bytes(base::Bytes bytes) {
  std::vector<std::uint32_t> words;
  // Adding to the offset, rather than subtracting 4 from the size, keeps the unsigned arithmetic
  // from wrapping on inputs shorter than a word.
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    words.push_back(base::load_le<std::uint32_t>(bytes.data() + at));
  }
  return words;
}

// The length comes from the title in several commands, so callers bound it before calling; it
// decides how much host memory is allocated here.
std::vector<std::uint8_t> read_guest_bytes(const System& system, std::uint32_t address,
                                           std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  system.memory->read_bytes(address, bytes);
  return bytes;
}

// Receive buffer 0 of the calling thread gets the data (cut or zero-padded to the smaller of the
// limit and the buffer's size); the reply carries the words, then the buffer's descriptor. The
// buffer's address.
std::uint32_t reply_with_static_buffer(System& system, CommandBuffer buffer, std::uint16_t id,
                                       std::span<const std::uint32_t> words, base::Bytes data,
                                       std::uint32_t limit) {
  // The command buffer lies at a fixed offset in the thread's local storage; taking that offset
  // away gives the base from which receive buffer 0 is looked up.
  const StaticBuffer target =
      read_static_buffer(*system.memory, buffer.address() - COMMAND_BUFFER_OFFSET, 0);
  // The title's buffer size has the last word: a limit of 400 with a 4096-byte buffer gives 400,
  // with a 100-byte buffer 100.
  const std::uint32_t n = std::min(limit, target.size);
  std::vector<std::uint8_t> out(n, 0);
  // Bounded by the data as well, so short data is not read past its end and the rest of the output
  // stays zero.
  std::copy_n(data.begin(), std::min<std::size_t>(n, data.size()), out.begin());
  system.memory->write_bytes(target.address, out);
  const auto count = static_cast<std::uint32_t>(words.size());
  // The normal words are the result and the given words; the descriptor and the address are the
  // two translated ones. Two words for command 0x14 give the header 0x001400C2.
  buffer.write(0, make_header(id, count + 1, 2));
  buffer.write(1, 0);
  for (std::uint32_t i = 0; i < count; ++i) buffer.write(2 + i, words[i]);
  buffer.write(2 + count, n << 14 | STATIC_BUFFER_DESCRIPTOR);
  buffer.write(3 + count, target.address);
  return target.address;
}

// Success with the handle, copied (descriptor 0): the service keeps its own reference.
void reply_copied_handle(CommandBuffer buffer, std::uint16_t id, std::uint32_t handle) {
  // One normal word (the result) and two translated ones (descriptor and handle), so command 0x1B
  // answers with 0x001B0042.
  buffer.write(0, make_header(id, 1, 2));
  buffer.write(1, 0);
  buffer.write(2, 0);
  buffer.write(3, handle);
}

// A missing link and one that has lost its room count the same, so callers need no null check of
// their own.
bool link_connected(const System& system) {
  return system.room != nullptr && system.room->connected();
}

// An unsignalled one-shot event with one reference for the service.
std::uint32_t uds_event(kernel::Kernel& k, std::string_view name) {
  const std::uint32_t index =
      k.insert_object(kernel::Event{std::string(name), false, kernel::ResetType::OneShot});
  // This reference belongs to the service and is apart from the one a handle adds, so the event
  // outlives a title that closes its handle. Whoever drops the stored index must release it.
  k.objects.retain(index);
  return index;
}

// The pointer leads into the peers vector and is valid only until that vector changes; null when
// no peer has the id.
const Peer* peer_with_id(const Uds& uds, std::uint16_t node_id) {
  const auto peer =
      std::ranges::find_if(uds.peers, [&](const Peer& p) { return p.node_id == node_id; });
  return peer == uds.peers.end() ? nullptr : &*peer;
}

// Replaces the whole block, including the reason and the changed bits. Leaving a network keeps the
// reason, which is why initialise and finalise call this afterwards.
void clear_status_block(Uds& uds) {
  uds.status = UdsConnectionStatus{.status = UDS_NOT_IN_NETWORK};
}

// May be called again at any time: the current network, bindings and beacons go, but the status
// event stays the same object.
void uds_initialise(System& system, CommandBuffer buffer, std::uint16_t id) {
  Uds& uds = system.service_states.uds;
  kernel::Kernel& k = *system.kernel;
  // The node record fills words 2 to 11; word 1 is not read.
  std::vector<std::uint8_t> node = buffer.read_bytes(2, 10, NodeInfo::SIZE);
  // Must come before the status is cleared, because telling the others needs the peers and the
  // role that are still recorded.
  Uds::leave_network(system);
  // Made only the first time, so handles from earlier calls keep naming the event that later
  // status changes signal.
  if (!uds.status_event) uds.status_event = uds_event(k, "UDS status");
  uds.own_node = std::move(node);
  uds.initialised = true;
  clear_status_block(uds);
  Uds::discard_bindings(system);
  uds.beacons.clear();
  // Each call inserts a new handle to the same object; after two calls the event has three
  // references, one of them the service's.
  const std::uint32_t handle = k.handles.insert(k, *uds.status_event, "UDS status event");
  reply_copied_handle(buffer, id, handle);
}

// The status event and the node record survive. With initialised false again, later commands are
// answered only while a room is connected.
void uds_finalise(System& system, CommandBuffer buffer, std::uint16_t id) {
  Uds& uds = system.service_states.uds;
  Uds::leave_network(system);
  uds.initialised = false;
  Uds::discard_bindings(system);
  uds.beacons.clear();
  clear_status_block(uds);
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

// Replies success whether or not a node was removed; an unknown id or a console that does not host
// is silently ignored.
void uds_eject(System& system, CommandBuffer buffer, std::uint16_t id) {
  const Uds& uds = system.service_states.uds;
  const auto node_id = static_cast<std::uint16_t>(buffer.read(1));
  // Node 1 is the host's own entry in the peer list and must stay there as long as it hosts.
  if (uds.status.status == UDS_HOSTING && node_id != 1) {
    if (const Peer* peer = peer_with_id(uds, node_id)) {
      // Copied, since removing the peer changes the vector this pointer leads into.
      const UdsMac mac = peer->mac;
      // The ejected console is told first; the removal then sends the new list only to those who
      // remain.
      Uds::send(system, mac, Message{Message::Leave{}});
      Uds::remove_peer(system, mac);
    }
  }
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

void uds_update_attribute(Uds& uds, CommandBuffer buffer, std::uint16_t id) {
  const auto bits = static_cast<std::uint16_t>(buffer.read(1));
  // Only the low byte decides between setting and clearing.
  const bool set = (buffer.read(2) & 0xFF) != 0;
  // The size check keeps the write inside the record, which is empty when there is no network.
  if (uds.status.status == UDS_HOSTING && uds.network.size() == uds::NETWORK_INFO_SIZE) {
    std::uint8_t* at = uds.network.data() + uds::NETWORK_ATTRIBUTES;
    const std::uint16_t old = base::load_be<std::uint16_t>(at);
    // The field is big-endian in the record. Setting 0x0005 and then clearing 0x0001 leaves
    // 0x0004, in its second byte.
    base::store_be<std::uint16_t>(at, set ? old | bits : old & ~bits);
  }
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

void uds_receive_beacons(System& system, CommandBuffer buffer, std::uint16_t id) {
  Uds& uds = system.service_states.uds;
  const std::uint32_t size = buffer.read(1);
  // The MAC is packed into words 4 and 5; only six of their eight bytes count.
  std::vector<std::uint8_t> filter = buffer.read_bytes(4, 2, 6);
  UdsMac mac{};
  std::ranges::copy(filter, mac.begin());
  const std::uint32_t address = buffer.read(20);

  // Matching beacons are consumed by the scan and the others keep their order. A taken beacon is
  // gone even if the title's buffer has no room for it.
  std::vector<UdsBeacon> taken;
  std::deque<UdsBeacon> kept;
  for (UdsBeacon& beacon : uds.beacons) {
    if (mac == UDS_BROADCAST || beacon.mac == mac) {
      taken.push_back(std::move(beacon));
    } else {
      kept.push_back(std::move(beacon));
    }
  }
  // The old queue now holds moved-from entries, so it is replaced as a whole.
  uds.beacons = std::move(kept);
  std::vector<std::uint8_t> output = uds::beacon_scan_output(size, taken);
  // Never past the title's buffer, even when it is smaller than the header.
  if (output.size() > size) output.resize(size);
  system.memory->write_bytes(address, output);
  // Written before the thread is put to sleep, so the reply is already in place when it wakes.
  buffer.reply_result(id, kernel::RESULT_SUCCESS);

  // A scan takes 0.3 s of console time.
  system.kernel->sleep_current_until(
      kernel::saturating_add(system.cpu.ticks, UDS_SCAN_SLEEP_TICKS));
}

void uds_set_app_data(System& system, CommandBuffer buffer, std::uint16_t id) {
  Uds& uds = system.service_states.uds;
  const std::uint32_t size = buffer.read(1);
  // Checked before the guest read and before the size is narrowed to the record's single byte.
  if (size > uds::MAX_APP_DATA) return buffer.reply_result(id, UDS_TOO_LARGE);
  const std::vector<std::uint8_t> data = read_guest_bytes(system, buffer.read(3), size);
  // Without a network the data is dropped, yet the command succeeds.
  if (uds.network.size() == uds::NETWORK_INFO_SIZE) {
    uds.network[uds::NETWORK_APP_DATA_SIZE] = static_cast<std::uint8_t>(size);
    // Only the given bytes are overwritten. After a longer block the old tail remains, and the
    // size byte marks where the valid data ends.
    std::ranges::copy(data, uds.network.begin() + uds::NETWORK_APP_DATA);
  }
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

void uds_get_app_data(System& system, CommandBuffer buffer, std::uint16_t id) {
  const Uds& uds = system.service_states.uds;
  const std::vector<std::uint8_t>& network = uds.network;
  // Clamped here because a record taken over by a connect keeps the size byte the title supplied;
  // only hosting and setting the data bound it. An absent record counts as no data.
  const std::size_t n =
      network.size() > uds::NETWORK_APP_DATA_SIZE
          ? std::min<std::size_t>(network[uds::NETWORK_APP_DATA_SIZE], uds::MAX_APP_DATA)
          : 0;
  // The data is given whole or not at all: with 200 bytes stored, a title offering 199 gets a
  // count of 0 and no buffer.
  if (n != 0 && network.size() >= uds::NETWORK_APP_DATA + n && buffer.read(1) >= n) {
    const std::array<std::uint32_t, 1> words{static_cast<std::uint32_t>(n)};
    const std::uint32_t address = reply_with_static_buffer(
        system, buffer, id, words, base::Bytes(network).subspan(uds::NETWORK_APP_DATA, n),
        static_cast<std::uint32_t>(n));
    uds_log().debug("uds: the application data went to 0x{:08X}", address);
    return;
  }
  buffer.reply_words(id, {0});
}

void uds_bind(System& system, CommandBuffer buffer, std::uint16_t id) {
  Uds& uds = system.service_states.uds;
  kernel::Kernel& k = *system.kernel;
  const std::uint32_t bind_id = buffer.read(1);
  const std::uint32_t receive_size = buffer.read(2);
  const auto channel = static_cast<std::uint8_t>(buffer.read(3));
  const auto node_filter = static_cast<std::uint16_t>(buffer.read(4));
  // The order of these checks shows in the result: id 0 with a buffer that is also too small
  // reports the bad binding.
  if (bind_id == 0 || channel == 0) return buffer.reply_result(id, UDS_BAD_BINDING);
  // Counted before a binding with the same id is dropped, so with 16 bindings even rebinding an
  // existing id is refused.
  if (uds.bindings.size() >= Uds::MAX_BINDINGS)
    return buffer.reply_result(id, UDS_TOO_MANY_BINDINGS);
  if (receive_size < UDS_MIN_RECEIVE_BUFFER) return buffer.reply_result(id, UDS_TOO_LARGE);

  // Made while the old binding still holds its event, so the new index cannot be the old one
  // reused. All refusals come earlier and therefore leave no event behind.
  const std::uint32_t event = uds_event(k, "UDS bind");
  std::erase_if(uds.bindings, [&](const UdsBinding& binding) {
    if (binding.bind_id != bind_id) return false;
    // Only the service's reference goes; the title's old handle keeps the old event alive until it
    // is closed.
    k.release_object(binding.event);
    return true;
  });
  uds.bindings.push_back(UdsBinding{{}, bind_id, event, node_filter, channel});
  const std::uint32_t handle = k.handles.insert(k, event, "UDS bind event");
  reply_copied_handle(buffer, id, handle);
}

// An unknown bind id also succeeds.
void uds_unbind(System& system, CommandBuffer buffer, std::uint16_t id) {
  Uds& uds = system.service_states.uds;
  const std::uint32_t bind_id = buffer.read(1);
  const auto binding =
      std::ranges::find_if(uds.bindings, [&](const UdsBinding& b) { return b.bind_id == bind_id; });
  if (binding != uds.bindings.end()) {
    // Saved first, because erasing invalidates the iterator.
    const std::uint32_t event = binding->event;
    uds.bindings.erase(binding);
    system.kernel->release_object(event);
  }
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

void uds_pull(System& system, CommandBuffer buffer, std::uint16_t id) {
  Uds& uds = system.service_states.uds;
  const std::uint32_t bind_id = buffer.read(1);
  // Capped before the multiplication, so a huge word count cannot overflow; the result is at most
  // 1480 bytes.
  const std::uint32_t limit = std::min(buffer.read(2), UDS_MOST_PULL_WORDS) * 4;
  // Compared with the whole payload, whereas the limit from word 2 decides how many bytes are
  // copied.
  const std::uint32_t room_bytes = buffer.read(3);
  const auto binding =
      std::ranges::find_if(uds.bindings, [&](const UdsBinding& b) { return b.bind_id == bind_id; });
  const std::uint32_t status = uds.status.status;
  // Spectators may pull although they may not send; a console still joining may do neither.
  if (binding == uds.bindings.end() ||
      (status != UDS_HOSTING && status != UDS_CLIENT && status != UDS_SPECTATOR)) {
    return buffer.reply_result(id, UDS_WRONG_STATE);
  }
  // An empty queue is a success with length 0 and sender 0, and the receive buffer is zeroed up to
  // the limit.
  if (binding->frames.empty()) {
    const std::array<std::uint32_t, 2> words{0, 0};
    reply_with_static_buffer(system, buffer, id, words, {}, limit);
    return;
  }
  // The frame stays at the front, so the title can try again with more room.
  if (binding->frames.front().payload.size() > room_bytes) {
    return buffer.reply_result(id, UDS_TOO_LARGE);
  }
  // Moved out before the pop, which destroys the queue's element.
  const UdsFrame frame = std::move(binding->frames.front());
  binding->frames.pop_front();
  // The length word is that of the full payload even when fewer bytes are copied: 40 bytes pulled
  // with a limit of 4 words report 40, deliver 16, and the frame is gone.
  const std::array<std::uint32_t, 2> words{static_cast<std::uint32_t>(frame.payload.size()),
                                           frame.from};
  reply_with_static_buffer(system, buffer, id, words, frame.payload, limit);
}

// The MAC a frame to the destination goes to, or the failure.
std::optional<UdsMac> send_target(const Uds& uds, std::uint16_t destination, std::uint32_t flags) {
  // The flag overrides a named destination, so node 3 with flag 2 goes to everyone.
  if ((flags & UDS_BROADCAST_FLAG) != 0 || destination == UDS_EVERY_NODE) return UDS_BROADCAST;
  // A client reaches the host through the recorded host MAC and needs no peer entry for it. The
  // host itself never gets here with node 1, since its own id is refused earlier.
  if (destination == 1) return uds.host_mac;
  const Peer* peer = peer_with_id(uds, destination);
  return peer != nullptr ? std::optional(peer->mac) : std::nullopt;
}

// Returns the result and leaves the reply to the table entry, so the early returns cannot forget
// to answer.
ResultCode uds_send_frame(System& system, CommandBuffer buffer) {
  const Uds& uds = system.service_states.uds;
  const auto destination = static_cast<std::uint16_t>(buffer.read(2));
  const auto channel = static_cast<std::uint8_t>(buffer.read(3));
  const std::uint32_t size = buffer.read(5);
  const std::uint32_t flags = buffer.read(6);
  if (uds.status.status != UDS_HOSTING && uds.status.status != UDS_CLIENT) return UDS_WRONG_STATE;
  // Stands before the size check: node 0 with 5000 bytes reports the missing node, not the size.
  if (destination == 0 || destination == uds.status.own_node_id) return UDS_NO_SUCH_NODE;
  if (size > UDS_MOST_SEND) return UDS_TOO_LARGE;
  const std::optional<UdsMac> target = send_target(uds, destination, flags);
  if (!target) return UDS_NO_SUCH_NODE;
  const bool broadcast = (flags & UDS_BROADCAST_FLAG) != 0;
  // A flagged broadcast carries 0xFFFF as its destination even if the title named a node, so
  // receivers see the same frame as for a send to 0xFFFF.
  Message::Data data{uds::network_id(uds.network), channel, uds.status.own_node_id,
                     broadcast ? UDS_EVERY_NODE : destination,
                     read_guest_bytes(system, buffer.read(8), size)};
  Uds::send(system, *target, Message{std::move(data)});
  return kernel::RESULT_SUCCESS;
}

void uds_begin_hosting(System& system, CommandBuffer buffer, std::uint16_t id) {
  Uds& uds = system.service_states.uds;
  std::vector<std::uint8_t> record =
      read_guest_bytes(system, buffer.read(3), uds::NETWORK_INFO_SIZE);
  std::vector<std::uint8_t> passphrase =
      read_guest_bytes(system, buffer.read(5), std::min(buffer.read(1), UDS_MOST_PASSPHRASE));
  // Nothing is changed up to here, so a network already running keeps its record, passphrase and
  // beacon time when the room is gone.
  if (!link_connected(system)) return buffer.reply_result(id, UDS_WRONG_STATE);

  const UdsMac mac = system.room->mac();
  // A title's 0 or 1 becomes 2, and 17 becomes 16.
  const auto max = std::clamp<std::uint8_t>(record[uds::NETWORK_MAX_NODES], 2, 16);
  std::ranges::copy(mac, record.begin() + uds::NETWORK_HOST_MAC);
  // 0 means the title leaves the choice open; the record must then carry the real channel, because
  // the channel command reports it from there.
  if (record[uds::NETWORK_CHANNEL] == 0) record[uds::NETWORK_CHANNEL] = uds::DEFAULT_CHANNEL;
  const std::array<std::uint8_t, 4> oui{0x00, 0x1F, 0x32, 0x15};
  std::ranges::copy(oui, record.begin() + uds::NETWORK_OUI);
  record[uds::NETWORK_TOTAL_NODES] = 1;
  record[uds::NETWORK_MAX_NODES] = max;
  // The data area is the last 200 bytes of the record, so a size byte of 250 would lead readers
  // past its end.
  record[uds::NETWORK_APP_DATA_SIZE] =
      std::min<std::uint8_t>(record[uds::NETWORK_APP_DATA_SIZE], uds::MAX_APP_DATA);

  // Replaces any earlier list: a fresh network has only the host, as node 1.
  uds.peers = {Peer{1, mac, uds.own_node}};
  uds.network = std::move(record);
  uds.passphrase = std::move(passphrase);
  uds.host_mac = mac;
  uds.status =
      UdsConnectionStatus{.status = UDS_HOSTING, .status_change_reason = 1, .own_node_id = 1};
  uds.status.max_nodes = max;
  // Run after the status was replaced, so node 1 counts as new and appears in the changed bits.
  uds.rebuild_node_table();
  // The current tick, so the first beacon is due at once.
  uds.next_beacon = system.cpu.ticks;
  uds_log().debug("uds: hosting network {:08X} for up to {}", uds::network_id(uds.network), max);
  // Comes after all the state is set, so a title woken by the event reads the finished status.
  Uds::signal_status(system);
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

void uds_connect(System& system, CommandBuffer buffer, std::uint16_t id) {
  Uds& uds = system.service_states.uds;
  kernel::Kernel& k = *system.kernel;
  std::vector<std::uint8_t> record =
      read_guest_bytes(system, buffer.read(4), uds::NETWORK_INFO_SIZE);
  std::vector<std::uint8_t> passphrase =
      read_guest_bytes(system, buffer.read(6), std::min(buffer.read(2), UDS_MOST_PASSPHRASE));
  // Any value other than 2 is treated as a client.
  const UdsJoinKind kind =
      buffer.read(1) == UDS_SPECTATOR_CONNECTION ? UdsJoinKind::Spectator : UdsJoinKind::Client;
  UdsMac host{};
  // The record begins with the host's MAC, and the join is addressed to it.
  std::copy_n(record.begin(), host.size(), host.begin());
  // The failure stands until the host's welcome replaces it.
  buffer.reply_result(id, UDS_CONNECT_FAILED);
  // Returns with only the failure reply written: no message, no event and no change of status.
  if (k.current_thread() == nullptr || !link_connected(system)) return;

  // Taken now because the record is moved into the service's state further down.
  const std::uint32_t network_id = uds::network_id(record);
  Uds::send(system, host,
            Message{Message::Join{network_id, kind == UdsJoinKind::Spectator, std::move(passphrase),
                                  uds.own_node}});
  // A connect still waiting is given up first, so its event is not left behind.
  if (const auto old = std::exchange(uds.pending_join, std::nullopt)) {
    // Signalled before the release, while the service's reference still keeps the event alive. The
    // earlier waiter wakes to the failure already in its own reply.
    k.signal_event(old->event);
    k.release_object(old->event);
  }
  const std::uint32_t event = uds_event(k, "UDS join");
  const std::uint64_t now = system.cpu.ticks;
  // The waiting thread holds its own reference to the event, so it survives when the service drops
  // the pending join.
  k.wait_objects({event}, false, true, UDS_JOIN_WAIT_TICKS, now);
  uds.network = std::move(record);
  uds.host_mac = host;
  uds.status.status = UDS_JOINING;
  // The deadline equals the thread's own, computed from the same tick. The thread is recorded so
  // that the host's answer can be matched to the waiting connect.
  uds.pending_join =
      UdsPendingJoin{kind, kernel::saturating_add(now, UDS_JOIN_WAIT_TICKS), *k.current, event};
  uds_log().info("uds: joining network {:08X} of {}", network_id, mac_text(host));
}

void uds_decode_nodes(System& system, CommandBuffer buffer, std::uint16_t id) {
  const std::vector<std::uint8_t> record =
      read_guest_bytes(system, buffer.read(2), uds::NETWORK_INFO_SIZE);
  std::vector<std::uint8_t> joined;
  // Words 3 and 5 are the descriptors of the two tags, each followed by its address.
  for (const std::uint32_t at : {3u, 5u}) {
    const std::uint32_t descriptor = buffer.read(at);
    // A descriptor of another type is skipped, not an error; its nodes then come out as empty
    // slots.
    if ((descriptor & 0xF) != STATIC_BUFFER_DESCRIPTOR) continue;
    // The tag's length is the descriptor from bit 14 up, capped at 256 to bound the read.
    const std::vector<std::uint8_t> tag = read_guest_bytes(
        system, buffer.read(at + 1), std::min<std::uint32_t>(descriptor >> 14, 256));
    // Without its OUI and type.
    if (tag.size() > 4) joined.insert(joined.end(), tag.begin() + 4, tag.end());
  }
  const auto nodes = uds::decode_beacon_nodes(record[uds::NETWORK_MAX_NODES], joined);
  // The limit is the full decoded size, 640 bytes for 16 nodes; a smaller receive buffer still
  // cuts it.
  reply_with_static_buffer(system, buffer, id, {}, nodes, static_cast<std::uint32_t>(nodes.size()));
}

std::uint32_t uds_channel(const Uds& uds) {
  const std::uint32_t status = uds.status.status;
  // 0 also while a join is pending, although the record of the wanted network is already stored by
  // then.
  if (status != UDS_HOSTING && status != UDS_CLIENT && status != UDS_SPECTATOR) return 0;
  return uds::network_channel(uds.network);
}

// Leaving as the host (0x08) or as a client or spectator (0x0A).
template <bool AS_HOST>
void uds_leave(System& system, CommandBuffer buffer, std::uint16_t id) {
  // One comparison refuses both mismatches. Leaving as a client without any network passes it and
  // succeeds.
  if ((system.service_states.uds.status.status == UDS_HOSTING) != AS_HOST) {
    buffer.reply_result(id, UDS_NOT_HOSTING);
    return;
  }
  Uds::leave_network(system);
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

// 0, 4, 9, 14 and those above 35 are left to the dispatcher.
constexpr std::array<ServiceCommand, 32> UDS_COMMANDS{{
    {0x01, uds_initialise},
    {0x1B, uds_initialise},
    {0x02, uds_finalise},
    {0x03, uds_finalise},
    {0x05, uds_eject},
    {0x07, [](System& system, CommandBuffer buffer,
              std::uint16_t id) { uds_update_attribute(system.service_states.uds, buffer, id); }},
    {0x08, uds_leave<true>},
    {0x0A, uds_leave<false>},
    {0x0B,
     [](System& system, CommandBuffer buffer, std::uint16_t id) {
       Uds& uds = system.service_states.uds;
       buffer.reply_words(id, uds::status_words(uds.status));
       // Cleared only after the reply was built from it, so each change is reported exactly once.
       uds.status.changed_nodes = 0;
     }},
    {0x0C, [](System&, CommandBuffer buffer, std::uint16_t id) { buffer.reply_words(id, {0, 0}); }},
    {0x0D,
     [](System& system, CommandBuffer buffer, std::uint16_t id) {
       const Peer* peer =
           peer_with_id(system.service_states.uds, static_cast<std::uint16_t>(buffer.read(1)));
       if (peer == nullptr) {
         buffer.reply_result(id, UDS_NODE_NOT_FOUND);
         return;
       }
       // Ten words follow the result, which makes the reply header 0x000D02C0.
       buffer.reply_words(id, words_from_bytes(Uds::peer_node_info(*peer).bytes));
     }},
    {0x0F, uds_receive_beacons},
    {0x10, uds_set_app_data},
    {0x11, uds_get_app_data},
    {0x12, uds_bind},
    {0x13, uds_unbind},
    {0x14, uds_pull},
    {0x17, [](System& system, CommandBuffer buffer,
              std::uint16_t id) { buffer.reply_result(id, uds_send_frame(system, buffer)); }},
    {0x1A,
     [](System& system, CommandBuffer buffer, std::uint16_t id) {
       buffer.reply_words(id, {uds_channel(system.service_states.uds)});
     }},
    {0x1D, uds_begin_hosting},
    {0x1E, uds_connect},
    {0x1F, uds_decode_nodes},
    {0x23, [](System&, CommandBuffer buffer, std::uint16_t id) { buffer.reply_words(id, {0}); }},
    {0x06, answer_success},
    {0x15, answer_success},
    {0x16, answer_success},
    {0x18, answer_success},
    {0x19, answer_success},
    {0x1C, answer_success},
    {0x20, answer_success},
    {0x21, answer_success},
    {0x22, answer_success},
}};

}  // namespace

bool Uds::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const Uds& uds = system.service_states.uds;
  // Once initialised, the service keeps answering after the room is lost, so a title can still
  // read its status and finalise.
  if (!uds.initialised && !link_connected(system)) return false;
  return answer_command(UDS_COMMANDS, system, buffer, header);
}

}  // namespace velmor::core::services
