// One program's membership of a room: the join, the member list, and links through which a
// System or the Download Play guest sends and receives; two threads move the frames.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmor-base/src/channel.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/room/net_socket.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_messages.hpp"

namespace velmor::core::room {

struct RoomShared {
  // Bounds of what an undrained inbox keeps; older frames are dropped first.
  static constexpr std::size_t INBOX_ITEMS = 4096;
  static constexpr std::size_t INBOX_BYTES = std::size_t{64} << 20;

  std::string room_name;
  Mac mac{};
  std::atomic<bool> connected{false};

  std::mutex members_lock;
  std::vector<Member> members;

  std::mutex inbox_lock;
  std::deque<RoomInbound> inbox;
  std::size_t inbox_bytes = 0;

  void file(RoomInbound item);
  [[nodiscard]] std::vector<RoomInbound> take_inbox();
};

// An empty item stops the sending thread.
using Outgoing = std::optional<ToRoom>;

class RoomClient {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<RoomClient>, std::string> join(
      std::string_view address, std::string_view nickname, std::string_view password);
  // Disconnects every link and joins both threads.
  ~RoomClient();
  RoomClient(const RoomClient&) = delete;
  RoomClient& operator=(const RoomClient&) = delete;

  // Empties the inbox first: a new holder starts without stale frames.
  [[nodiscard]] std::unique_ptr<RoomLink> link();
  [[nodiscard]] std::vector<Member> members() const;
  void send_text(std::string text);
  [[nodiscard]] bool connected() const { return shared_->connected.load(); }
  [[nodiscard]] const std::string& room_name() const { return shared_->room_name; }
  [[nodiscard]] Mac mac() const { return shared_->mac; }

 private:
  RoomClient() = default;

  base::Sender<Outgoing> sender_;
  Socket connection_;
  std::shared_ptr<RoomShared> shared_;
  std::thread sending_;
  std::thread receiving_;
};

}  // namespace velmor::core::room
