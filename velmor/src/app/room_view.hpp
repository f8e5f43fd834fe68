// What the multiplayer window shows of the room this program is in: its name and members, and,
// while no game runs, the Download Play offers and the guest's session.
#pragma once

#include <optional>

#include "velmor/src/menus/multiplayer.hpp"

namespace velmor::app {

struct App;

// None outside a room.
[[nodiscard]] std::optional<menus::RoomView> room_view(const App& app);

}  // namespace velmor::app
