// The room's stand-ins.
#include "velmor/src/app/seams/room_services.hpp"

#include "velmor-core/src/room/room_link.hpp"

namespace velmor::app::seams {

// Fills the table with functions that fail at once and leave their arguments unread: hosting and
// joining answer an error text, a guest request answers null.
RoomServices stand_in_room_services() {
  return {
      .open_room = [](std::uint16_t, std::string_view, std::string_view,
                      std::uint32_t) -> RoomHostResult {
        return std::unexpected(std::string("multiplayer rooms are not built in"));
      },
      .join_room = [](std::string_view, std::string_view, std::string_view) -> RoomClientResult {
        return std::unexpected(std::string("multiplayer rooms are not built in"));
      },
      .make_dlp_guest = [](std::unique_ptr<core::RoomLink>) -> std::unique_ptr<DlpGuest> {
        // The link was passed by value and is destroyed with this call; callers must test the
        // guest for null.
        return nullptr;
      },
  };
}

}  // namespace velmor::app::seams
