// What a session start refreshes beside the System: the room link.
#include <utility>

#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app {

void App::link_room() {
  if (!session) return;
  core::System& system = *session->system;
  system.room.reset();
  if (!room) return;
  system.room = room->link();
  room->send_text(session->name);
}

}  // namespace velmor::app
