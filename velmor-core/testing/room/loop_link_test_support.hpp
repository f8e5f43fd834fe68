// Room links for the core's tests, without sockets: links made from one LoopRoom deliver each
// other's sends as a room would (by MAC, broadcast to all but the sender, from the sender's own
// MAC), and the room can be cut to show a lost connection.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_messages.hpp"

namespace velmor::core::room::testing {

class LoopRoom : public std::enable_shared_from_this<LoopRoom> {
 public:
  struct Member {
    Mac mac{};
    std::vector<RoomInbound> inbox;
    std::vector<ToRoom> sent;  // everything the link sent, in order
  };

  // A new link with the next room MAC (02:56:4D:00:00:01 first).
  [[nodiscard]] std::unique_ptr<RoomLink> link();
  // Every link reads disconnected and sends go nowhere from now on.
  void cut() {
    const std::lock_guard lock(lock_);
    connected_ = false;
  }
  // What the link with this MAC sent, oldest first.
  [[nodiscard]] std::vector<ToRoom> sent_by(const Mac& mac) {
    const std::lock_guard lock(lock_);
    for (const auto& m : members_) {
      if (m.mac == mac) return m.sent;
    }
    return {};
  }

 private:
  class Link;

  void send(const Mac& from, ToRoom message) {
    const std::lock_guard lock(lock_);
    if (!connected_) return;
    for (auto& m : members_) {
      if (m.mac == from) m.sent.push_back(message);
    }
    const auto* send = std::get_if<ToRoom::Send>(&message.value);
    if (send == nullptr) return;
    for (auto& m : members_) {
      if (m.mac != from && (send->to == BROADCAST_MAC || send->to == m.mac)) {
        m.inbox.push_back(RoomInbound{from, send->payload});
      }
    }
  }
  std::vector<RoomInbound> take(const Mac& mac) {
    const std::lock_guard lock(lock_);
    for (auto& m : members_) {
      if (m.mac == mac) return std::exchange(m.inbox, {});
    }
    return {};
  }
  bool connected() {
    const std::lock_guard lock(lock_);
    return connected_;
  }

  std::mutex lock_;
  std::vector<Member> members_;
  std::uint8_t next_ = 1;
  bool connected_ = true;
};

class LoopRoom::Link final : public RoomLink {
 public:
  Link(std::shared_ptr<LoopRoom> room, const Mac& mac) : room_(std::move(room)), mac_(mac) {}
  void send(ToRoom message) override { room_->send(mac_, std::move(message)); }
  std::vector<RoomInbound> take_inbox() override { return room_->take(mac_); }
  [[nodiscard]] Mac mac() const override { return mac_; }
  [[nodiscard]] bool connected() const override { return room_->connected(); }

 private:
  std::shared_ptr<LoopRoom> room_;
  Mac mac_;
};

inline std::unique_ptr<RoomLink> LoopRoom::link() {
  const std::lock_guard lock(lock_);
  const Mac mac{0x02, 0x56, 0x4D, 0, 0, next_++};
  members_.push_back(Member{mac, {}, {}});
  return std::make_unique<Link>(shared_from_this(), mac);
}

}  // namespace velmor::core::room::testing
