// What a session start refreshes beside the System: the mods of the title and the room link.
#include <utility>

#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor/src/app/app.hpp"

namespace velmor::app {

// The installed-mods list joins with the mod manager; the texture count is the session's.
void App::refresh_mods() {
  if (session) ui.texture_count = session->system->texture_pack_count;
}

void App::link_room() {
  if (!session) return;
  core::System& system = *session->system;
  system.room.reset();
  if (!room) return;
  system.room = room->link();
  room->send_text(session->name);
}

}  // namespace velmor::app
