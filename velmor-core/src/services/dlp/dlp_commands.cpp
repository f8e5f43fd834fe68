// The Download Play host's IPC commands.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/kernel/result_code.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/command_table.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/dlp/dlp_card.hpp"
#include "velmor-core/src/services/dlp/dlp_log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services {

namespace {

using kernel::ResultCode;
using DlpWire = room::WirelessMessage;

// Answers the host's commands: a handler reads its arguments from the command buffer, changes the
// one Dlp in the System's service states, messages the guests where needed and writes the reply. A
// session goes from initialising through accepting guests and distributing the child to handing
// out the passphrase, with each guest's own stage kept beside the server state. DLP_COMMANDS ties
// command ids to handlers, and handle_request decides whether the table is consulted at all.
constexpr ResultCode DLP_BAD_CHANNEL{0xD8E0AFFD};
constexpr ResultCode DLP_GUESTS_NOT_READY{0xC8A0AFEA};
constexpr ResultCode DLP_NO_SUCH_GUEST{0xC880AFFA};
constexpr ResultCode DLP_NO_SUCH_CLIENT{0xC880AFEF};
constexpr std::uint8_t DLP_MOST_GUESTS = 15;
constexpr std::size_t DLP_PASSPHRASE_SIZE = 9;
constexpr std::size_t DLP_CLIENT_RECORD_SIZE = 40;
constexpr std::uint32_t DLP_LIST_REPLY_HEADER = 0x000B0082;
// The high word of a Download Play child's title ID.
constexpr std::uint32_t DLP_CHILD_TITLE_KIND = 0x00040001;

void dlp_initialise(System& system, CommandBuffer buffer, std::uint16_t id) {
  Dlp& dlp = system.service_states.dlp;
  // The word is cut to its low byte before the clamp, so 0 becomes 1, 4 stays 4 and 16 becomes 15.
  const std::uint8_t most =
      std::clamp<std::uint8_t>(static_cast<std::uint8_t>(buffer.read(2)), 1, DLP_MOST_GUESTS);
  std::optional<DlpChild> child = find_card_child(system);
  if (child) {
    dlp_log().info("dlp: the card's child is {:016x}, {} KiB", child->title_id, child->size / 1024);
  } else {
    dlp_log().warn("dlp: the card carries no Download Play child");
  }
  // Guests of an earlier session are dropped untold.
  const std::uint64_t ticks = dlp.ticks;
  // Resetting the whole struct also drops the cached child bytes, so the next child_bytes call
  // reads the file again. Only the tick count is carried over, which keeps it running across
  // sessions.
  dlp = Dlp{};
  dlp.child = std::move(child);
  dlp.server_state = DLP_INITIALISED;
  dlp.most_guests = most;
  dlp.ticks = ticks;
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

void dlp_finalise(System& system, CommandBuffer buffer, std::uint16_t id) {
  Dlp& dlp = system.service_states.dlp;
  // The guests must be told before the reset below, which erases the list holding their MACs.
  for (const DlpGuestEntry& guest : dlp.guests) {
    Dlp::send(system, guest.mac, DlpWire{DlpWire::DlpLeave{}});
  }
  const std::uint64_t ticks = dlp.ticks;
  dlp = Dlp{};
  dlp.ticks = ticks;
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

void dlp_start_accepting(System& system, CommandBuffer buffer, std::uint16_t id) {
  Dlp& dlp = system.service_states.dlp;
  const auto channel = static_cast<std::uint8_t>(buffer.read(2));
  // Nothing has been changed yet at this point, so a refused channel leaves the state and any
  // running offer as they were.
  if (channel != 0 && channel != 1 && channel != 6 && channel != 11) {
    buffer.reply_result(id, DLP_BAD_CHANNEL);
    return;
  }
  dlp.manual_accept = static_cast<std::uint8_t>(buffer.read(1)) != 0;
  dlp.server_state = DLP_ACCEPTING;
  // Set to the present tick and not a later one, so that an offer is due right away.
  dlp.next_offer = system.cpu.ticks;
  dlp_log().info("dlp: offering the child to guests");
  buffer.reply_result(id, kernel::RESULT_SUCCESS);
}

void dlp_start_distribution(System& system) {
  Dlp& dlp = system.service_states.dlp;
  // Must be set before recompute_state below, which returns early in any state but the two
  // distribution ones.
  dlp.server_state = DLP_WAITING_FOR_NEEDS;
  dlp.next_offer.reset();
  for (DlpGuestEntry& guest : dlp.guests) {
    // A guest that joined but was not accepted gets no start and keeps its stage, so it does not
    // hold the distribution up.
    if (guest.stage != DLP_GUEST_ACCEPTED) continue;
    guest.stage = DLP_GUEST_ASKED;
    Dlp::send(system, guest.mac, DlpWire{DlpWire::DlpStart{}});
  }
  // When no guest was accepted and none is receiving, this moves straight on to DLP_DISTRIBUTED;
  // otherwise the host would wait for needs that nobody sends.
  dlp.recompute_state();
}

ResultCode dlp_give_passphrase(System& system, CommandBuffer buffer) {
  Dlp& dlp = system.service_states.dlp;
  // One guest that is not ready holds back the passphrase for all of them, and nothing is sent in
  // that case. An empty list passes, so a host without guests can begin alone.
  if (!std::ranges::all_of(dlp.guests,
                           [](const DlpGuestEntry& g) { return g.stage == DLP_GUEST_READY; })) {
    return DLP_GUESTS_NOT_READY;
  }
  // Words 1 to 3 carry it.
  const std::vector<std::uint8_t> passphrase = buffer.read_bytes(1, 3, DLP_PASSPHRASE_SIZE);
  for (DlpGuestEntry& guest : dlp.guests) {
    Dlp::send(system, guest.mac, DlpWire{DlpWire::DlpBegin{passphrase}});
    guest.stage = DLP_GUEST_BEGUN;
  }
  dlp.server_state = DLP_BEGUN;
  dlp_log().info("dlp: the guests have the passphrase, the game begins");
  return kernel::RESULT_SUCCESS;
}

// The guest with that node id, or null.
template <class Guests>
auto* dlp_guest_with_id(Guests& guests, std::uint32_t node_id) {
  const auto at = std::ranges::find_if(
      guests, [&](const DlpGuestEntry& guest) { return guest.node_id == node_id; });
  // Points into the vector, so it is valid only until a guest is added or erased. A const list
  // yields a pointer to const.
  return at == guests.end() ? nullptr : &*at;
}

ResultCode dlp_accept(System& system, std::uint16_t node_id) {
  DlpGuestEntry* guest = dlp_guest_with_id(system.service_states.dlp.guests, node_id);
  if (guest == nullptr) return DLP_NO_SUCH_GUEST;
  // Only a freshly joined guest moves, so accepting the same one twice cannot set a later stage
  // back. The message still goes out again, and a DlpGuest past asking ignores it.
  if (guest->stage == DLP_GUEST_JOINED) guest->stage = DLP_GUEST_ACCEPTED;
  Dlp::send(system, guest->mac, DlpWire{DlpWire::DlpTaken{node_id}});
  return kernel::RESULT_SUCCESS;
}

ResultCode dlp_disconnect(System& system, std::uint32_t node_id) {
  Dlp& dlp = system.service_states.dlp;
  const DlpGuestEntry* guest = dlp_guest_with_id(dlp.guests, node_id);
  if (guest == nullptr) return DLP_NO_SUCH_GUEST;
  // Copied out because the erase below leaves the guest pointer dangling, and the leave message
  // still needs the address.
  const DlpMac mac = guest->mac;
  std::erase_if(dlp.guests, [&](const DlpGuestEntry& g) { return g.node_id == node_id; });
  Dlp::send(system, mac, DlpWire{DlpWire::DlpLeave{}});
  // The erased guest may have been the last one holding the state: with stages {3, 4}, removing
  // the receiving guest turns DLP_SENDING into DLP_DISTRIBUTED.
  dlp.recompute_state();
  return kernel::RESULT_SUCCESS;
}

void dlp_list_guests(System& system, CommandBuffer buffer) {
  const Dlp& dlp = system.service_states.dlp;
  // The caller's limit caps the ids written: a limit of 2 with 3 guests gives 4 bytes, the ids at
  // offsets 0 and 2 in join order.
  const std::size_t count = std::min<std::size_t>(buffer.read(1), dlp.guests.size());
  std::vector<std::uint8_t> ids(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    base::store_le<std::uint16_t>(ids.data() + 2 * i, dlp.guests[i].node_id);
  }
  // Both words are read before the reply is written, because the reply puts other values into the
  // same buffer, the guest count into word 2 and this descriptor into word 3.
  const std::uint32_t descriptor = buffer.read(2);
  const std::uint32_t address = buffer.read(3);
  system.memory->write_bytes(address, ids);
  buffer.write(0, DLP_LIST_REPLY_HEADER);
  buffer.write(1, kernel::RESULT_SUCCESS.raw);
  buffer.write(2, static_cast<std::uint32_t>(dlp.guests.size()));
  buffer.write(3, descriptor);
  buffer.write(4, address);
}

// Bytes 0-7 and 8-27 of the node record, at 0 and 12 of the client record; the id at 36.
void dlp_client_info(const Dlp& dlp, CommandBuffer buffer, std::uint16_t id) {
  const DlpGuestEntry* guest = dlp_guest_with_id(dlp.guests, buffer.read(1));
  if (guest == nullptr) {
    buffer.reply_result(id, DLP_NO_SUCH_CLIENT);
    return;
  }
  std::array<std::uint8_t, DLP_CLIENT_RECORD_SIZE> record{};
  const std::vector<std::uint8_t>& node = guest->node;
  // A node record too short for a part leaves that part zero. Bytes 8 to 11 and 32 to 35 of the
  // client record are filled by neither copy and stay zero as well.
  if (node.size() >= 8) std::copy_n(node.begin(), 8, record.begin());
  if (node.size() >= 28) std::copy_n(node.begin() + 8, 20, record.begin() + 12);
  base::store_le<std::uint32_t>(record.data() + 36, guest->node_id);
  std::array<std::uint32_t, DLP_CLIENT_RECORD_SIZE / 4> words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The record is laid out in bytes but answered in words, so the id stored at byte 36 comes out
    // as word 9.
    words[i] = base::load_le<std::uint32_t>(record.data() + 4 * i);
  }
  buffer.reply_words(id, words);
}

// Rounds up, so that a last partial piece counts: 0 bytes give 0 pieces, 0x8000 give 1 and 0x8001
// give 2.
std::uint32_t dlp_pieces(std::uint64_t bytes) {
  return static_cast<std::uint32_t>((bytes + DLP_PIECE_SIZE - 1) / DLP_PIECE_SIZE);
}

void dlp_client_state(const Dlp& dlp, CommandBuffer buffer, std::uint16_t id) {
  const DlpGuestEntry* guest = dlp_guest_with_id(dlp.guests, buffer.read(1));
  if (guest == nullptr) {
    buffer.reply_result(id, DLP_NO_SUCH_CLIENT);
    return;
  }
  // Indexed by guest stage, so the order must follow the DLP_GUEST constants. Asked and receiving
  // share one value.
  static constexpr std::array<std::uint32_t, 6> STAGE_VALUES{0x40000000, 0x05000000, 0x06000000,
                                                             0x06000000, 0x07000000, 0x09000000};
  // The parts are added without overlapping, since node ids stay far below 0x10000. Guest 2 gives
  // 0x40000002 when joined and 0x06010002 while receiving.
  std::uint32_t state = guest->node_id;
  if (guest->stage != DLP_GUEST_JOINED) state += 0x10000;
  if (guest->stage < STAGE_VALUES.size()) state += STAGE_VALUES[guest->stage];
  const std::uint32_t pieces = dlp.child ? dlp_pieces(dlp.child->size) : 0;
  std::uint32_t done = 0;
  // Ready and begun guests count as complete whatever was sent to them, because a guest that has
  // its own child asks for no bytes.
  if (guest->stage == DLP_GUEST_READY || guest->stage == DLP_GUEST_BEGUN) {
    done = pieces;
  } else if (guest->stage == DLP_GUEST_RECEIVING) {
    done = dlp_pieces(guest->sent);
  }
  buffer.reply_words(id, {state, pieces, done, 0, 0});
}

bool dlp_link_connected(const System& system) {
  return system.room && system.room->connected();
}

// Both 0x01 and 0x0F start a session through the same handler. The replies to 0x04 and 0x10 are
// fixed zeros that depend on no state, and 0x0B ignores the id because its handler writes the
// reply header itself.
constexpr std::array<ServiceCommand, 16> DLP_COMMANDS{{
    {0x01, dlp_initialise},
    {0x0F, dlp_initialise},
    {0x02, dlp_finalise},
    {0x03,
     [](System& system, CommandBuffer buffer, std::uint16_t id) {
       buffer.reply_words(id, {system.service_states.dlp.server_state});
     }},
    {0x04, [](System&, CommandBuffer buffer,
              std::uint16_t id) { buffer.reply_words(id, {0, 0, 0, 0, 0, 0}); }},
    {0x05, dlp_start_accepting},
    {0x06,
     [](System& system, CommandBuffer buffer, std::uint16_t id) {
       Dlp& dlp = system.service_states.dlp;
       // Ends the offers but keeps the guest list, and the guests are sent nothing. The offer time
       // has to go too, as it is set only while accepting.
       dlp.server_state = DLP_INITIALISED;
       dlp.next_offer.reset();
       buffer.reply_result(id, kernel::RESULT_SUCCESS);
     }},
    {0x07,
     [](System& system, CommandBuffer buffer, std::uint16_t id) {
       dlp_start_distribution(system);
       buffer.reply_result(id, kernel::RESULT_SUCCESS);
     }},
    {0x08, [](System& system, CommandBuffer buffer,
              std::uint16_t id) { buffer.reply_result(id, dlp_give_passphrase(system, buffer)); }},
    {0x09,
     [](System& system, CommandBuffer buffer, std::uint16_t id) {
       buffer.reply_result(id, dlp_accept(system, static_cast<std::uint16_t>(buffer.read(1))));
     }},
    {0x0A,
     [](System& system, CommandBuffer buffer, std::uint16_t id) {
       buffer.reply_result(id, dlp_disconnect(system, buffer.read(1)));
     }},
    {0x0B,
     [](System& system, CommandBuffer buffer, std::uint16_t) { dlp_list_guests(system, buffer); }},
    {0x0C, [](System& system, CommandBuffer buffer,
              std::uint16_t id) { dlp_client_info(system.service_states.dlp, buffer, id); }},
    {0x0D, [](System& system, CommandBuffer buffer,
              std::uint16_t id) { dlp_client_state(system.service_states.dlp, buffer, id); }},
    {0x0E,
     [](System& system, CommandBuffer buffer, std::uint16_t id) {
       // Asks whether the loaded program is itself such a child, not whether the card carries one.
       // Only the high word of the program ID is compared, and no image answers 0.
       const bool child_loaded =
           system.image && static_cast<std::uint32_t>(system.image->header.program_id >> 32) ==
                               DLP_CHILD_TITLE_KIND;
       buffer.reply_words(id, {child_loaded ? 1u : 0u});
     }},
    {0x10, [](System&, CommandBuffer buffer, std::uint16_t id) { buffer.reply_words(id, {0}); }},
}};

}  // namespace

bool Dlp::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const Dlp& dlp = system.service_states.dlp;
  // Before initialising, requests are answered here only with a connected room. Once a session
  // exists they are answered even if the link drops, so a program can still query and finalise it.
  if (dlp.server_state == DLP_NOT_INITIALISED && !dlp_link_connected(system)) return false;
  return answer_command(DLP_COMMANDS, system, buffer, header);
}

}  // namespace velmor::core::services
