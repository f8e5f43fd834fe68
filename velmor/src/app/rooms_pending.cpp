// Stand-ins for the room handlers until the room client is built in: hosting and joining fail
// with the handlers' own sentences, leaving drops what is held.
#include <fmt/format.h>

#include <string_view>

#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app {

void App::open_room() {
  ui.notice = fmt::format("The room could not be opened on port {}, {}", settings.room_port,
                          "rooms are not built in");
}

void App::join_room(std::string_view /*address*/) {
  ui.notice = fmt::format("Could not join the room, {}.", "rooms are not built in");
}

void App::leave_room() {
  dlp_guest.reset();
  room.reset();
  room_host.reset();
  if (session) session->system->room.reset();
}

}  // namespace velmor::app
