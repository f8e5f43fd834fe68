// The Download Play host's periodic step (the offer to the room, pieces of the child to the
// guests receiving it) and its reactions to the guests' messages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-core/src/kernel/ticks.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/dlp/dlp_log.hpp"
#include "velmor-core/src/services/periodic_calls.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

namespace {

using DlpMessage = room::WirelessMessage;

// At most this many pieces go to one guest per step.
constexpr unsigned DLP_PIECES_PER_TICK = 8;
// Guests get node ids from 2 up to most_guests + 1, so a limit of 4 gives the ids 2 to 5.
constexpr std::uint16_t DLP_FIRST_GUEST_ID = 2;

// Broadcasts the offer when its timer is due. An unset timer or no chosen child means that nothing
// is announced, so clearing either one is enough to silence the host.
void dlp_offer(System& system) {
  Dlp& dlp = system.service_states.dlp;
  const std::uint64_t now = system.cpu.ticks;
  if (!dlp.next_offer || now < *dlp.next_offer || !dlp.child) return;
  const room::Offer offer{.child = dlp.child->title_id,
                          .smdh = dlp.child->smdh,
                          .size = dlp.child->size,
                          .guests = static_cast<std::uint8_t>(dlp.guests.size()),
                          .most = dlp.most_guests,
                          .sends_child = system.config.dlp_child_path.has_value()};
  Dlp::send(system, room::BROADCAST_MAC, DlpMessage{DlpMessage::DlpOffer{offer}});
  // The next offer is timed from now and not from the old due time, so a late step sends one offer
  // instead of a burst to catch up. The saturating sum can't wrap round to a small tick, which
  // would make the offer due on each step.
  dlp.next_offer = kernel::saturating_add(now, kernel::TICKS_PER_SECOND);
}

// Builds up to DLP_PIECES_PER_TICK pieces for each receiving guest, starting where its `sent`
// stands, and sends them once all are built. Each guest has its own progress, so one that started
// late doesn't hold back the others.
void dlp_send_pieces(System& system) {
  Dlp& dlp = system.service_states.dlp;
  const auto receiving = [](const DlpGuestEntry& g) { return g.stage == DLP_GUEST_RECEIVING; };
  // Checked before child_bytes so that the child isn't asked for while nobody is receiving.
  if (std::ranges::none_of(dlp.guests, receiving)) return;
  const auto bytes = Dlp::child_bytes(system);
  if (!bytes) return;
  const std::uint64_t length = bytes->size();
  // Every piece is made before the first goes out.
  std::vector<std::pair<DlpMac, DlpMessage>> pieces;
  for (DlpGuestEntry& guest : dlp.guests) {
    if (!receiving(guest)) continue;
    // A guest whose `sent` has reached the length gets no more pieces but stays in the receiving
    // stage until its DlpReady arrives.
    for (unsigned n = 0; n < DLP_PIECES_PER_TICK && guest.sent < length; ++n) {
      // The last piece is cut at the child's end: with 0x123 bytes left it carries 0x123 bytes.
      const std::uint64_t end = std::min(guest.sent + DLP_PIECE_SIZE, length);
      DlpMessage::DlpPiece piece{.offset = guest.sent,
                                 .total = length,
                                 .data = {bytes->begin() + static_cast<std::ptrdiff_t>(guest.sent),
                                          bytes->begin() + static_cast<std::ptrdiff_t>(end)}};
      pieces.emplace_back(guest.mac, DlpMessage{std::move(piece)});
      // Progress moves on when the piece is built, because the next pass of this loop takes its
      // offset from `sent`.
      guest.sent = end;
    }
  }
  for (const auto& [mac, piece] : pieces) Dlp::send(system, mac, piece);
}

void dlp_on_join(System& system, const DlpMac& from, std::vector<std::uint8_t> node) {
  Dlp& dlp = system.service_states.dlp;
  // A known MAC is looked up before the limit and the state are checked, so a guest that repeats
  // its join is told the same id again, even by a full host, and never gets a second entry.
  if (const auto known = std::ranges::find(dlp.guests, from, &DlpGuestEntry::mac);
      known != dlp.guests.end()) {
    Dlp::send(system, from, DlpMessage{DlpMessage::DlpTaken{known->node_id}});
    return;
  }
  std::optional<std::uint16_t> id;
  // With a limit of 4 this is 2 + 4 - 1 = 5. A limit of 0 gives 1, which is below the first id, so
  // the loop doesn't run and the join is refused.
  const auto last = static_cast<std::uint16_t>(DLP_FIRST_GUEST_ID + dlp.most_guests - 1);
  // Takes the lowest free id: with 2 and 4 in use the newcomer becomes 3. Ids of guests that left
  // are handed out again.
  for (std::uint16_t candidate = DLP_FIRST_GUEST_ID; candidate <= last && !id; ++candidate) {
    if (std::ranges::find(dlp.guests, candidate, &DlpGuestEntry::node_id) == dlp.guests.end()) {
      id = candidate;
    }
  }
  if (!id || dlp.server_state != DLP_ACCEPTING) {
    Dlp::send(system, from, DlpMessage{DlpMessage::DlpRefused{}});
    return;
  }
  dlp.guests.push_back(
      DlpGuestEntry{.node = std::move(node),
                    .sent = 0,
                    .node_id = *id,
                    .mac = from,
                    .stage = dlp.manual_accept ? DLP_GUEST_JOINED : DLP_GUEST_ACCEPTED});
  dlp_log().info("dlp: a guest joined as node {}", *id);
  // Under manual acceptance the new guest is only recorded as joined, and no answer goes out at
  // this point.
  if (!dlp.manual_accept) Dlp::send(system, from, DlpMessage{DlpMessage::DlpTaken{*id}});
}

// The first guest of that MAC in that stage, as an index.
std::optional<std::size_t> dlp_first_in(const Dlp& dlp, const DlpMac& mac, std::uint8_t stage) {
  for (std::size_t i = 0; i < dlp.guests.size(); ++i) {
    if (dlp.guests[i].mac == mac && dlp.guests[i].stage == stage) return i;
  }
  return std::nullopt;
}

// Handles the answer to whether the guest needs the child sent. Only a guest in the asked stage is
// heard, so a repeated or stray answer can't restart a transfer.
void dlp_on_need(System& system, const DlpMac& from, bool needs) {
  Dlp& dlp = system.service_states.dlp;
  const std::optional<std::size_t> at = dlp_first_in(dlp, from, DLP_GUEST_ASKED);
  if (!at) return;
  if (needs && !Dlp::child_bytes(system)) {
    // Erasing makes the index in `at` stale, which is why only the other branch uses it.
    std::erase_if(dlp.guests, [&](const DlpGuestEntry& g) { return g.mac == from; });
    Dlp::send(system, from, DlpMessage{DlpMessage::DlpRefused{}});
  } else {
    DlpGuestEntry& guest = dlp.guests[*at];
    // A guest that already has the child skips the transfer and is ready at once.
    guest.stage = needs ? DLP_GUEST_RECEIVING : DLP_GUEST_READY;
    guest.sent = 0;
  }
  // A refused guest may have been the last one to answer.
  dlp.recompute_state();
}

}  // namespace

// The step is counted and recorded before the early return, so both happen even without a room or
// before the service is initialised.
void Dlp::tick(System& system) {
  Dlp& dlp = system.service_states.dlp;
  ++dlp.ticks;
  system.service_states.periodic_calls.record(PeriodicCall::DlpTick);
  if (!system.room || dlp.server_state == DLP_NOT_INITIALISED) return;
  dlp_offer(system);
  dlp_send_pieces(system);
}

void Dlp::react(System& system, const DlpMac& from, const room::WirelessMessage& message) {
  Dlp& dlp = system.service_states.dlp;
  if (dlp.server_state == DLP_NOT_INITIALISED) return;
  std::visit(
      [&]<class M>(const M& m) {
        if constexpr (std::is_same_v<M, DlpMessage::DlpJoin>) {
          dlp_on_join(system, from, m.node);
        } else if constexpr (std::is_same_v<M, DlpMessage::DlpNeed>) {
          dlp_on_need(system, from, m.needs);
        } else if constexpr (std::is_same_v<M, DlpMessage::DlpReady>) {
          // Only a receiving guest can become ready this way; from any other stage the message
          // leaves the guests unchanged.
          if (const auto at = dlp_first_in(dlp, from, DLP_GUEST_RECEIVING)) {
            dlp.guests[*at].stage = DLP_GUEST_READY;
          }
          dlp.recompute_state();
        } else if constexpr (std::is_same_v<M, DlpMessage::DlpLeave>) {
          // The guest is removed whatever its stage. The state is worked out again afterwards,
          // since the remaining guests may have been waiting only for this one.
          std::erase_if(dlp.guests, [&](const DlpGuestEntry& g) { return g.mac == from; });
          dlp.recompute_state();
        }
        // What only a host sends is dropped.
      },
      message.value);
}

}  // namespace velmor::core::services
