// The room's accepting thread and its member sessions.
#include "velmor-core/src/room/room_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <list>
#include <system_error>

#include "velmor-base/src/thread_name.hpp"
#include "velmor-core/src/room/room_frames.hpp"
#include "velmor-core/src/room/room_log.hpp"

namespace velmor::core::room {

using namespace std::chrono_literals;

struct Room::Shared {
  std::atomic<bool> stop{false};
  std::mutex lock;
  RoomState state;
};

namespace {

constexpr auto HELLO_LIMIT = 5s;
constexpr auto MEMBER_WRITE_LIMIT = 5s;
constexpr auto ACCEPT_PAUSE = 50ms;

using Writers = std::vector<std::shared_ptr<MemberWriter>>;

// Under the state lock: the member list of every peer.
ByteList member_list_locked(const RoomState& state) {
  FromRoom::Members list;
  list.members.reserve(state.peers.size());
  for (const auto& p : state.peers) list.members.push_back(Member{p.nickname, p.mac, p.text});
  return encode_from_room(FromRoom{std::move(list)});
}

// Outside the state lock: one write lock at a time, failures left to the reader's session.
void send_to(const Writers& writers, const ByteList& body) {
  for (const auto& w : writers) {
    const std::lock_guard lock(w->lock);
    (void)write_frame(w->socket.fd(), body);
  }
}

std::string_view refusal(const RoomState& state, const ToRoom::Hello& hello) {
  if (hello.version != 1) return "the room is for another version of Velmor";
  if (!state.password.empty() && hello.password != state.password) return "the password is wrong";
  if (state.peers.size() >= state.member_limit) return "the room is full";
  for (const auto& p : state.peers) {
    if (p.nickname == hello.nickname) return "someone in the room has that nickname";
  }
  return {};
}

void end_connection(Room::Shared& shared, const std::shared_ptr<Socket>& connection) {
  const std::lock_guard lock(shared.lock);
  auto& waiting = shared.state.waiting;
  waiting.erase(std::remove(waiting.begin(), waiting.end(), connection), waiting.end());
  --shared.state.connections;
}

void relay(Room::Shared& shared, int fd, const Mac& mac) {
  while (!shared.stop.load()) {
    auto message = read_to_room(fd);
    if (!message) return;
    Writers targets;
    ByteList body;
    {
      const std::lock_guard lock(shared.lock);
      auto& peers = shared.state.peers;
      if (auto* text = std::get_if<ToRoom::Text>(&message->value)) {
        for (auto& p : peers) {
          if (p.mac == mac) p.text = std::move(text->text);
        }
        body = member_list_locked(shared.state);
        for (const auto& p : peers) targets.push_back(p.writer);
      } else if (auto* send = std::get_if<ToRoom::Send>(&message->value)) {
        for (const auto& p : peers) {
          if (p.mac != mac && (send->to == BROADCAST_MAC || p.mac == send->to)) {
            targets.push_back(p.writer);
          }
        }
        if (!targets.empty()) {
          body = encode_from_room(FromRoom{FromRoom::Data{mac, std::move(send->payload)}});
        }
      }
      // A later Hello is ignored.
    }
    send_to(targets, body);
  }
}

// Removes the member and tells the rest.
void remove_member(Room::Shared& shared, const Mac& mac) {
  Writers rest;
  ByteList list;
  {
    const std::lock_guard lock(shared.lock);
    auto& peers = shared.state.peers;
    std::erase_if(peers, [&](const RoomPeer& p) { return p.mac == mac; });
    list = member_list_locked(shared.state);
    for (const auto& p : peers) rest.push_back(p.writer);
  }
  send_to(rest, list);
}

void member_session(Room::Shared& shared, std::shared_ptr<Socket> connection,
                    const std::string& from) {
  const int fd = connection->fd();
  (void)set_blocking(fd, true);
  (void)set_no_delay(fd);
  (void)set_read_timeout(fd, HELLO_LIMIT);
  (void)set_write_timeout(fd, MEMBER_WRITE_LIMIT);
  const auto first = read_to_room(fd);
  const auto* hello = first ? std::get_if<ToRoom::Hello>(&first->value) : nullptr;
  if (hello == nullptr || !set_read_timeout(fd, 0ms)) return end_connection(shared, connection);
  auto duplicated = duplicate(fd);
  if (!duplicated) return end_connection(shared, connection);
  auto writer = std::make_shared<MemberWriter>();
  writer->socket = std::move(*duplicated);

  std::unique_lock write_lock(writer->lock);
  std::unique_lock state_lock(shared.lock);
  if (const std::string_view reason = refusal(shared.state, *hello); !reason.empty()) {
    state_lock.unlock();
    write_lock.unlock();
    (void)write_from_room(fd, FromRoom{FromRoom::Refused{std::string(reason)}});
    return end_connection(shared, connection);
  }
  const Mac mac = room_mac(shared.state.next_mac++);
  const ByteList welcome = encode_from_room(FromRoom{FromRoom::Welcome{mac, shared.state.name}});
  shared.state.peers.push_back(RoomPeer{hello->nickname, {}, mac, writer});
  // Admitted: closing now reaches it through its writer.
  auto& waiting = shared.state.waiting;
  waiting.erase(std::remove(waiting.begin(), waiting.end(), connection), waiting.end());
  const ByteList list = member_list_locked(shared.state);
  Writers others;
  for (const auto& p : shared.state.peers) {
    if (p.writer != writer) others.push_back(p.writer);
  }
  state_lock.unlock();

  if (!write_frame(writer->socket.fd(), welcome)) {
    write_lock.unlock();
    remove_member(shared, mac);
  } else {
    (void)write_frame(writer->socket.fd(), list);
    write_lock.unlock();
    send_to(others, list);
    room_log().info("{} joined the room from {}", hello->nickname, from);
    relay(shared, fd, mac);
    remove_member(shared, mac);
    room_log().info("{} left the room", hello->nickname);
  }
  const std::lock_guard lock(shared.lock);
  --shared.state.connections;
}

struct MemberThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

void accept_loop(const std::shared_ptr<Room::Shared>& shared, Socket listener) {
  base::set_thread_name("room");
  std::list<MemberThread> members;
  auto reap = [&members](bool all) {
    for (auto it = members.begin(); it != members.end();) {
      if (all || it->done->load()) {
        it->thread.join();
        it = members.erase(it);
      } else {
        ++it;
      }
    }
  };
  while (!shared->stop.load()) {
    reap(false);
    Socket accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted.valid()) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        std::this_thread::sleep_for(ACCEPT_PAUSE);
        continue;
      }
      if (errno == ECONNABORTED) continue;
      room_log().warn("the room stopped taking members, {}", system_error_text(errno));
      break;
    }
    auto connection = std::make_shared<Socket>(std::move(accepted));
    {
      const std::lock_guard lock(shared->lock);
      auto& state = shared->state;
      // Checked under the lock closing takes, so closing finds every connection.
      if (shared->stop.load() ||
          state.connections >= state.member_limit + Room::SPARE_CONNECTIONS) {
        continue;  // closed unanswered
      }
      ++state.connections;
      state.waiting.push_back(connection);
    }
    const std::string from = peer_address_text(connection->fd());
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread t([shared, connection, from, done] {
        base::set_thread_name("room member");
        member_session(*shared, connection, from);
        done->store(true);
      });
      members.push_back(MemberThread{std::move(t), std::move(done)});
    } catch (const std::system_error&) {
      end_connection(*shared, connection);
    }
  }
  listener.close();
  reap(true);
}

}  // namespace

Mac room_mac(std::uint32_t number) {
  return Mac{0x02,
             0x56,
             0x4D,
             static_cast<std::uint8_t>(number >> 16),
             static_cast<std::uint8_t>(number >> 8),
             static_cast<std::uint8_t>(number)};
}

base::Result<std::unique_ptr<Room>, std::string> Room::open(std::uint16_t port,
                                                            std::string_view name,
                                                            std::string_view password,
                                                            std::size_t member_limit) {
  VELMOR_TRY(Socket listener, listen_tcp(port));
  VELMOR_TRY(const std::uint16_t bound, bound_port(listener.fd()));
  auto shared = std::make_shared<Shared>();
  shared->state.name = std::string(name);
  shared->state.password = std::string(password);
  shared->state.member_limit = std::max<std::size_t>(member_limit, 2);
  std::unique_ptr<Room> room(new Room(shared, bound));
  try {
    room->accepting_ = std::thread(
        [shared, l = std::move(listener)]() mutable { accept_loop(shared, std::move(l)); });
  } catch (const std::system_error& e) {
    return std::unexpected(system_error_text(e.code().value()));
  }
  room_log().info("room {} open on port {}", name, bound);
  return room;
}

Room::~Room() {
  if (!shared_) return;
  std::vector<std::shared_ptr<MemberWriter>> writers;
  std::vector<std::shared_ptr<Socket>> waiting;
  {
    const std::lock_guard lock(shared_->lock);
    shared_->stop.store(true);
    for (const auto& p : shared_->state.peers) writers.push_back(p.writer);
    waiting = shared_->state.waiting;
  }
  // The sockets themselves, not the descriptors: shutting one handle wakes every reader of it.
  for (const auto& w : writers) shut_down(w->socket.fd());
  for (const auto& s : waiting) shut_down(s->fd());
  if (accepting_.joinable()) accepting_.join();
}

}  // namespace velmor::core::room
