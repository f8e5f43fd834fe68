// The multiplayer window's view of the room, made each frame from the room client and the guest.
#include "velmor/src/app/room_view.hpp"

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/menu_pass.hpp"
#include "velmor/src/app/rooms.hpp"

namespace velmor::app {

// Returns nothing outside a room. The port is 0 for a room joined elsewhere, since only a hosted
// room has one to show.
std::optional<menus::RoomView> room_view(const App& app) {
  if (!app.room) return std::nullopt;
  menus::RoomView view{.room_name = app.room->room_name(),
                       .hosting = app.room_host != nullptr,
                       .port = app.room_host ? app.room_host->port() : std::uint16_t{0}};
  std::vector<RoomMember> members;
  for (seams::RoomMemberEntry& m : app.room->members()) {
    // The nickname is copied here because the next line moves it into the view, so the two lines
    // can't be swapped.
    members.push_back({m.nickname, m.mac});
    view.members.push_back({std::move(m.nickname), std::move(m.game)});
  }
  if (!app.dlp_guest) return view;
  const seams::DlpGuest& guest = *app.dlp_guest;
  menus::DownloadPlayView play;
  const std::vector<seams::DlpOffer>& offers = guest.offers();
  const std::vector<DlpOfferRow> rows = dlp_offer_rows(app.library, offers, members);
  // Row i is shown with the data of offer i, so `dlp_offer_rows` has to return one row per offer
  // in the same order.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    play.offers.push_back(menus::download_play_offer(rows[i], offers[i].smdh));
  }
  // Only a running stage gives a status line. A stop or an arrived game leaves it empty and is not
  // consumed here, as the guest is only read.
  if (const auto& outcome = guest.outcome();
      outcome && std::holds_alternative<seams::DlpStage>(*outcome)) {
    const seams::DlpProgress progress = guest.progress();
    DlpStatusLine line =
        dlp_status_line(std::get<seams::DlpStage>(*outcome), progress.received, progress.total);
    play.session_status = std::move(line.text);
    play.session_progress = line.fraction;
  }
  view.download_play = std::move(play);
  return view;
}

}  // namespace velmor::app
