// A room: a TCP relay that admits members after a hello, gives each a MAC, forwards their data
// frames by MAC and sends everyone the member list when it changes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-core/src/room/net_socket.hpp"
#include "velmor-core/src/room/room_messages.hpp"

namespace velmor::core::room {

// A member's connection for writing, behind the member's write lock. Sessions queue whole
// frame bodies; the member's own writing thread sends them in order, so a member that stops
// reading holds up no one else.
struct MemberWriter {
  std::mutex lock;
  Socket socket;
  std::condition_variable wake;
  std::deque<std::shared_ptr<const ByteList>> queue;
  std::size_t queued_bytes = 0;
  // The first frame (the Welcome) went out or failed.
  bool first_done = false;
  bool first_failed = false;
  // Dropped (a write failed, or the queue passed its bound) or leaving: nothing more is queued.
  bool closed = false;
};

struct RoomPeer {
  std::string nickname;
  std::string text;
  Mac mac{};
  std::shared_ptr<MemberWriter> writer;
};

struct RoomState {
  std::string name;
  std::string password;
  std::vector<RoomPeer> peers;
  std::size_t member_limit = 2;
  std::uint32_t next_mac = 1;
  // Connections being served, admitted or still owing their hello; bounded, as each holds a
  // thread.
  std::size_t connections = 0;
  // Those still owing their hello, so closing can wake them.
  std::vector<std::shared_ptr<Socket>> waiting;
};

class Room {
 public:
  // Connections beyond the member limit that may wait for their hello at once.
  static constexpr std::size_t SPARE_CONNECTIONS = 16;
  // What one member can put in the member list: the nickname in characters, the text in bytes
  // (a longer text is cut at a character boundary). With at most MAX_MEMBER_LIMIT members a
  // full list always fits one frame.
  static constexpr std::size_t MAX_NICKNAME_CHARACTERS = 10;
  static constexpr std::size_t MAX_TEXT_BYTES = 512;
  static constexpr std::size_t MAX_MEMBER_LIMIT = 100;
  // Bytes queued for one member beyond which it is dropped as not reading.
  static constexpr std::size_t MAX_QUEUED_BYTES = 8 * 1024 * 1024;

  [[nodiscard]] static base::Result<std::unique_ptr<Room>, std::string> open(
      std::uint16_t port, std::string_view name, std::string_view password,
      std::size_t member_limit);
  // Closes the room: every member is disconnected and every thread joined.
  ~Room();
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }

  struct Shared;

 private:
  Room(std::shared_ptr<Shared> shared, std::uint16_t port)
      : shared_(std::move(shared)), port_(port) {}

  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
  std::thread accepting_;
};

// 02:56:4D and the low 24 bits of the number, most significant first.
[[nodiscard]] Mac room_mac(std::uint32_t number);

}  // namespace velmor::core::room
