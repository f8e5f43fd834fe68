// The link to a multiplayer room that a System may hold. The plain link is one that is not
// connected: it sends nowhere and receives nothing.
#pragma once

#include <vector>

#include "velmor-core/src/room/room_messages.hpp"

namespace velmor::core {

namespace room {

// One data frame the room relayed to this member.
struct RoomInbound {
  Mac from{};
  ByteList payload;
  friend bool operator==(const RoomInbound&, const RoomInbound&) = default;
};

}  // namespace room

class RoomLink {
 public:
  virtual ~RoomLink() = default;
  // Queues a message for the room; never blocks, and goes nowhere once the link is down.
  virtual void send(room::ToRoom /*message*/) {}
  // Everything received since the last call, oldest first.
  [[nodiscard]] virtual std::vector<room::RoomInbound> take_inbox() { return {}; }
  [[nodiscard]] virtual room::Mac mac() const { return {}; }
  [[nodiscard]] virtual bool connected() const { return false; }
};

}  // namespace velmor::core
