// What the front end asks of the multiplayer room: opening one on this computer, joining one by
// address and a Download Play guest over a room link. The application holds them as replaceable
// functions; a build without the room has its stand-ins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"
#include "velmor/src/app/seams/workers.hpp"

namespace velmor::core {
class RoomLink;
}

namespace velmor::app::seams {

using RoomHostResult = base::Result<std::unique_ptr<RoomHost>, std::string>;
using RoomClientResult = base::Result<std::unique_ptr<RoomClient>, std::string>;

struct RoomServices {
  // Listens on the port (0: one the system picks) for up to `member_limit` members.
  std::function<RoomHostResult(std::uint16_t port, std::string_view name, std::string_view password,
                               std::uint32_t member_limit)>
      open_room;
  // "host:port"; the error text when the room cannot be reached or refuses the member.
  std::function<RoomClientResult(std::string_view address, std::string_view nickname,
                                 std::string_view password)>
      join_room;
  std::function<std::unique_ptr<DlpGuest>(std::unique_ptr<core::RoomLink> link)> make_dlp_guest;
};

}  // namespace velmor::app::seams
