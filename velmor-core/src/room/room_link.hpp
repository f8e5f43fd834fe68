// The link to a multiplayer room that a System may hold.
#pragma once

namespace velmor::core {

class RoomLink {
 public:
  virtual ~RoomLink() = default;
};

}  // namespace velmor::core
