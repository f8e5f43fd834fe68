// Rooms in the front end: opening one on this computer, joining and leaving one, linking the
// running title to it, and the Download Play offer rows.
#include "velmor/src/app/rooms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "velmor-base/src/text.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/smdh.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/boot_options.hpp"

namespace velmor::app {
namespace {

// Turns the window's room requests into calls on room_services and keeps what they return in
// room_host, room and the running session's system.room. Hosting and joining share
// join_room_client, so a hosted room is also joined over loopback, and a successful join ends in
// link_room. A request that fails leaves its sentence in ui.notice. The offer rows are built apart
// from that state, from the library, the offers and the members passed in.
constexpr std::uint32_t ROOM_MEMBER_LIMIT = 16;

// An SMDH that cannot be read and one with an empty title both fall back to the ID:
// 0x0004000100031300 gives "0004000100031300".
std::string offer_title(const seams::DlpOffer& offer) {
  if (const auto smdh = ::velmor::fs::read_smdh_title(offer.smdh); smdh && !smdh->title.empty()) {
    return smdh->title;
  }
  return fmt::format("{:016X}", offer.title_id);
}

}  // namespace

std::uint64_t offer_host(const seams::DlpOffer& offer) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Node {1, 0xABCD} gives 0x0000ABCD00000001.
  return (std::uint64_t{offer.node[1]} << 32) | offer.node[0];
}

std::vector<DlpOfferRow> dlp_offer_rows(const LibraryState& library,
                                        std::span<const seams::DlpOffer> offers,
                                        std::span<const RoomMember> members) {
  std::vector<DlpOfferRow> rows;
  rows.reserve(offers.size());
  for (const seams::DlpOffer& offer : offers) {
    DlpOfferRow row{.title = offer_title(offer),
                    .title_id = offer.title_id,
                    .guests = offer.guests,
                    .guest_limit = offer.guest_limit};
    const std::uint64_t host = offer_host(offer);
    // When two members share a MAC, the first in the list names the host.
    const auto member = std::find_if(members.begin(), members.end(),
                                     [host](const RoomMember& m) { return m.mac == host; });
    if (member != members.end()) row.host = member->nickname;
    const bool local_copy =
        std::any_of(library.skipped.begin(), library.skipped.end(),
                    [&offer](const seams::SkippedFile& f) { return f.title_id == offer.title_id; });
    // Fullness is tested first, so 3 guests of 3 refuses the offer even with a copy in the
    // library.
    if (offer.guests >= offer.guest_limit) {
      row.reason = std::string(OFFER_FULL);
    } else if (local_copy || offer.decrypted) {
      row.joinable = true;
    } else {
      row.reason = std::string(OFFER_ENCRYPTED);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void App::open_room() {
  const std::string_view set_name = base::trim_whitespace(settings.room_name);
  const std::string name = set_name.empty()
                               ? fmt::format("{}'s room", console_nickname(settings.nickname))
                               : std::string(set_name);
  // The earlier room is still held here, so a failed opening leaves it and its client in place.
  auto opened =
      room_services.open_room(settings.room_port, name, ui.room_password, ROOM_MEMBER_LIMIT);
  if (!opened) {
    ui.notice = fmt::format("The room could not be opened on port {}, {}", settings.room_port,
                            opened.error());
    return;
  }
  room_host = std::move(*opened);
  // Hosting means being a member of one's own room; without that member the room closes.
  if (!join_room_client(fmt::format("127.0.0.1:{}", room_host->port()))) room_host.reset();
}

void App::join_room(std::string_view address) {
  (void)join_room_client(address);
}

bool App::join_room_client(std::string_view address) {
  auto joined = room_services.join_room(base::trim_whitespace(address),
                                        console_nickname(settings.nickname), ui.room_password);
  // An earlier client stays in room on failure; open_room uses the false result to close the host
  // it just opened.
  if (!joined) {
    ui.notice = fmt::format("Could not join the room, {}.", joined.error());
    return false;
  }
  // Replacing the client leaves the session with a link from the old one, so link_room must
  // follow.
  room = std::move(*joined);
  link_room();
  return true;
}

void App::leave_room() {
  // The guest talks through the client and the client to the host.
  dlp_guest.reset();
  room.reset();
  room_host.reset();
  // The System holds its own link, which resetting room does not clear.
  if (session) session->system->room.reset();
}

void App::link_room() {
  if (!session) return;
  core::System& system = *session->system;
  // The old link goes even when there is no client to supply a new one.
  system.room.reset();
  if (!room) return;
  system.room = room->link();
  room->send_text(session->name);
}

}  // namespace velmor::app
