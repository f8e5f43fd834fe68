// The room's accepting thread and its member sessions.
#include "velmor-core/src/room/room_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <list>
#include <system_error>

#include "velmor-base/src/text.hpp"
#include "velmor-base/src/thread_name.hpp"
#include "velmor-core/src/room/room_frames.hpp"
#include "velmor-core/src/room/room_log.hpp"

namespace velmor::core::room {

using namespace std::chrono_literals;

// Runs a TCP relay with one accepting thread, one session thread per connection and a writing
// thread per admitted member. A session waits for the hello, admits or refuses it, then turns each
// frame it reads into one shared body queued for the members concerned, and their writing threads
// send it. All sessions share the state under one lock. Where both locks are held, a writer's lock
// is taken before the state lock, so sessions collect targets under the state lock and queue only
// after releasing it. Closing shuts every connection down, which ends the sessions, then joins the
// accepting thread.
struct Room::Shared {
  std::atomic<bool> stop{false};
  std::mutex lock;
  RoomState state;
};

namespace {

constexpr auto HELLO_LIMIT = 5s;
constexpr auto MEMBER_WRITE_LIMIT = 5s;
constexpr auto ACCEPT_PAUSE = 50ms;

// Each member counts for 1 + 40 + 6 + 2 + 512 = 561 bytes, with 4 bytes per nickname character, so
// 100 members and the last 3 bytes come to 56,103. Raising any of these limits must keep this
// within a frame.
static_assert(Room::MAX_MEMBER_LIMIT *
                      (1 + Room::MAX_NICKNAME_CHARACTERS * 4 + 6 + 2 + Room::MAX_TEXT_BYTES) +
                  1 + 2 <=
              MAX_FRAME_BODY);

using Writers = std::vector<std::shared_ptr<MemberWriter>>;
using SharedBody = std::shared_ptr<const ByteList>;

// A body is encoded once and shared by every queue it enters; the last queue or writing thread to
// let go frees it.
SharedBody share(ByteList body) {
  return std::make_shared<const ByteList>(std::move(body));
}

// Under the state lock: the member list of every peer.
SharedBody member_list_locked(const RoomState& state) {
  FromRoom::Members list;
  list.members.reserve(state.peers.size());
  for (const auto& p : state.peers) list.members.push_back(Member{p.nickname, p.mac, p.text});
  return share(encode_from_room(FromRoom{std::move(list)}));
}

// Under the writer's lock: nothing more goes to the member, and shutting its connection makes
// its session's read fail, so it leaves as any member does.
void drop_locked(MemberWriter& w) {
  // Dropping twice does no harm, and it happens: the writing thread may drop the member before its
  // session does so on leaving.
  w.closed = true;
  w.queue.clear();
  w.queued_bytes = 0;
  shut_down(w.socket.fd());
  w.wake.notify_all();
}

// Queued for the member's writing thread; a member that lets its queue pass the bound is
// dropped.
void queue_to(MemberWriter& w, const SharedBody& body) {
  const std::lock_guard lock(w.lock);
  if (w.closed) return;
  // The body being written still counts. With 8,388,000 bytes queued, a body of 608 still fits and
  // one of 609 drops the member.
  if (w.queued_bytes + body->size() > Room::MAX_QUEUED_BYTES) return drop_locked(w);
  w.queued_bytes += body->size();
  w.queue.push_back(body);
  // The session waiting for its Welcome sleeps on the same condition, so waking just one thread
  // could miss the writing thread.
  w.wake.notify_all();
}

// Outside the state lock; never waits on a member's connection.
void send_to(const Writers& writers, const SharedBody& body) {
  for (const auto& w : writers) queue_to(*w, body);
}

// The member's writing thread: the queue in order until the member leaves. A failed write, or a
// frame not gone within 5 seconds however slowly the member reads, drops the member.
void writing_loop(MemberWriter& w) {
  base::set_thread_name("room writing");
  std::unique_lock lock(w.lock);
  for (;;) {
    w.wake.wait(lock, [&w] { return w.closed || !w.queue.empty(); });
    if (w.closed) break;
    const SharedBody body = std::move(w.queue.front());
    w.queue.pop_front();
    // Written without the lock, so other sessions can go on queueing while this member is slow.
    lock.unlock();
    const bool sent =
        write_frame_by(w.socket.fd(), *body, std::chrono::steady_clock::now() + MEMBER_WRITE_LIMIT)
            .has_value();
    lock.lock();
    // A drop during the write has already set the count to 0, and subtracting then would wrap it
    // round.
    if (!w.closed) w.queued_bytes -= body->size();
    if (!w.first_done) {
      w.first_done = true;
      w.first_failed = !sent;
      w.wake.notify_all();
    }
    if (!sent) {
      drop_locked(w);
      break;
    }
  }
}

std::size_t character_count(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): C3 A9 is one character, as
  // only C3 counts.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// At most MAX_TEXT_BYTES, never cutting a character.
std::string bounded_text(std::string text) {
  // With a two-byte character at bytes 512 and 513, the text is kept to 511 bytes.
  text.resize(base::utf8_prefix(text, Room::MAX_TEXT_BYTES).size());
  return text;
}

// Called under the state lock. The first failed check gives the reason, so a wrong password is
// reported even when the room is full; an empty result admits.
std::string_view refusal(const RoomState& state, const ToRoom::Hello& hello) {
  if (hello.version != 1) return "the room is for another version of Velmor";
  if (!state.password.empty() && hello.password != state.password) return "the password is wrong";
  if (character_count(hello.nickname) > Room::MAX_NICKNAME_CHARACTERS) {
    return "the nickname is longer than 10 characters";
  }
  if (state.peers.size() >= state.member_limit) return "the room is full";
  for (const auto& p : state.peers) {
    if (p.nickname == hello.nickname) return "someone in the room has that nickname";
  }
  return {};
}

// For a connection that was never admitted: takes it off the waiting list and gives back its
// place. An admitted one gives its place back at the end of its session.
void end_connection(Room::Shared& shared, const std::shared_ptr<Socket>& connection) {
  const std::lock_guard lock(shared.lock);
  auto& waiting = shared.state.waiting;
  waiting.erase(std::remove(waiting.begin(), waiting.end(), connection), waiting.end());
  --shared.state.connections;
}

void relay(Room::Shared& shared, int fd, const Mac& mac) {
  while (!shared.stop.load()) {
    auto message = read_to_room(fd);
    // Any read failure ends the session, including the one caused when the member is dropped or
    // the room closes.
    if (!message) return;
    Writers targets;
    SharedBody body;
    {
      const std::lock_guard lock(shared.lock);
      auto& peers = shared.state.peers;
      if (auto* text = std::get_if<ToRoom::Text>(&message->value)) {
        for (auto& p : peers) {
          if (p.mac == mac) p.text = bounded_text(std::move(text->text));
        }
        body = member_list_locked(shared.state);
        for (const auto& p : peers) targets.push_back(p.writer);
      } else if (auto* send = std::get_if<ToRoom::Send>(&message->value)) {
        for (const auto& p : peers) {
          // A broadcast skips its sender. A frame to the sender's own MAC or to an unknown one
          // finds no target, so no body is made and nothing is sent.
          if (p.mac != mac && (send->to == BROADCAST_MAC || p.mac == send->to)) {
            targets.push_back(p.writer);
          }
        }
        if (!targets.empty()) {
          body = share(encode_from_room(FromRoom{FromRoom::Data{mac, std::move(send->payload)}}));
        }
      }
      // A later Hello is ignored.
    }
    if (body) send_to(targets, body);
  }
}

// Removes the member and tells the rest.
void remove_member(Room::Shared& shared, const Mac& mac) {
  // Also needed when the Welcome failed, as the member was already among the peers and others may
  // have been sent a list naming it.
  Writers rest;
  SharedBody list;
  {
    const std::lock_guard lock(shared.lock);
    auto& peers = shared.state.peers;
    std::erase_if(peers, [&](const RoomPeer& p) { return p.mac == mac; });
    list = member_list_locked(shared.state);
    for (const auto& p : peers) rest.push_back(p.writer);
  }
  send_to(rest, list);
}

// Whether the Welcome reached the member; false when its writing thread could not start.
bool wait_for_welcome(const std::shared_ptr<MemberWriter>& writer, std::thread& writing) {
  try {
    writing = std::thread([writer] { writing_loop(*writer); });
  } catch (const std::system_error&) {
    // The thread object stays empty here, which is why the session checks joinable before joining.
    return false;
  }
  std::unique_lock lock(writer->lock);
  // Being closed must end the wait too, since a member can be dropped before its first frame is
  // done.
  writer->wake.wait(lock, [&writer] { return writer->first_done || writer->closed; });
  return writer->first_done && !writer->first_failed;
}

void member_session(Room::Shared& shared, std::shared_ptr<Socket> connection,
                    const std::string& from, std::chrono::steady_clock::time_point accepted_at) {
  const int fd = connection->fd();
  (void)set_blocking(fd, true);
  (void)set_no_delay(fd);
  (void)set_write_timeout(fd, MEMBER_WRITE_LIMIT);
  // One limit for the whole hello, counted from the accept, however slowly its bytes come.
  const auto first = read_to_room_by(fd, accepted_at + HELLO_LIMIT);
  // A failed or late read and a first message of another kind all end the same way, closed without
  // an answer.
  const auto* hello = first ? std::get_if<ToRoom::Hello>(&first->value) : nullptr;
  if (hello == nullptr) return end_connection(shared, connection);
  // The writer gets its own descriptor for the same connection, so shutting down either one also
  // ends reads on the other.
  auto duplicated = duplicate(fd);
  if (!duplicated) return end_connection(shared, connection);
  auto writer = std::make_shared<MemberWriter>();
  writer->socket = std::move(*duplicated);

  // Held from before the member joins the peers until its greeting is queued, so a session that
  // already sees it as a target has to wait.
  std::unique_lock write_lock(writer->lock);
  // One hold covers the checks and the admission, so two hellos cannot both take the last place or
  // the same nickname.
  std::unique_lock state_lock(shared.lock);
  if (const std::string_view reason = refusal(shared.state, *hello); !reason.empty()) {
    // Both locks go before the refusal is written, as that write can block and end_connection
    // takes the state lock again.
    state_lock.unlock();
    write_lock.unlock();
    (void)write_from_room(fd, FromRoom{FromRoom::Refused{std::string(reason)}});
    return end_connection(shared, connection);
  }
  // Only admissions use up a number, and a member that leaves does not give its number back.
  const Mac mac = room_mac(shared.state.next_mac++);
  const SharedBody welcome =
      share(encode_from_room(FromRoom{FromRoom::Welcome{mac, shared.state.name}}));
  shared.state.peers.push_back(RoomPeer{hello->nickname, {}, mac, writer});
  // Admitted: closing now reaches it through its writer.
  auto& waiting = shared.state.waiting;
  // Leaves the waiting list in the same hold that added the peer, so closing finds the connection
  // in one or the other.
  waiting.erase(std::remove(waiting.begin(), waiting.end(), connection), waiting.end());
  const SharedBody list = member_list_locked(shared.state);
  Writers others;
  for (const auto& p : shared.state.peers) {
    if (p.writer != writer) others.push_back(p.writer);
  }
  state_lock.unlock();
  // Queued before the write lock is released, so they are the member's first two frames.
  writer->queue = {welcome, list};
  // The queue is filled directly, so the bytes are counted here; no wake is needed because the
  // writing thread has not started.
  writer->queued_bytes = welcome->size() + list->size();
  write_lock.unlock();

  std::thread writing;
  const std::string nickname = base::escape_controls(hello->nickname);
  if (!wait_for_welcome(writer, writing)) {
    remove_member(shared, mac);
  } else {
    send_to(others, list);
    room_log().info("{} joined the room from {}", nickname, from);
    relay(shared, fd, mac);
    remove_member(shared, mac);
    room_log().info("{} left the room", nickname);
  }
  {
    const std::lock_guard lock(writer->lock);
    // Makes the writing thread leave its loop; without this the join below could wait for ever.
    drop_locked(*writer);
  }
  if (writing.joinable()) writing.join();
  const std::lock_guard lock(shared.lock);
  // Given back only after the writing thread has ended, so the connection count bounds those
  // threads too.
  --shared.state.connections;
}

struct MemberThread {
  std::thread thread;
  // Set as the session's last step, so the accepting thread can join finished sessions without
  // waiting on live ones.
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
    const auto accepted_at = std::chrono::steady_clock::now();
    if (!accepted.valid()) {
      // Nothing is waiting to be accepted. The pause sets how soon a stop is noticed and finished
      // threads are joined.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        std::this_thread::sleep_for(ACCEPT_PAUSE);
        continue;
      }
      if (errno == ECONNABORTED) continue;
      room_log().warn("the room stopped taking members, {}", system_error_text(errno));
      // Only accepting ends: the members already in stay served, as the final reap waits for their
      // sessions.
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
      // Registered before the thread starts, so closing can reach it at once; if the thread cannot
      // start, end_connection undoes both steps.
      ++state.connections;
      state.waiting.push_back(connection);
    }
    const std::string from = peer_address_text(connection->fd());
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread t([shared, connection, from, done, accepted_at] {
        base::set_thread_name("room member");
        member_session(*shared, connection, from, accepted_at);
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

// The top 8 bits are dropped, so 0x012345 ends in 01:23:45, while 0xFF000001 gives the same MAC as
// 1.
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
  // Port 0 lets the system choose, so the real port is read back from the listener.
  VELMOR_TRY(const std::uint16_t bound, bound_port(listener.fd()));
  auto shared = std::make_shared<Shared>();
  shared->state.name = std::string(name);
  shared->state.password = std::string(password);
  // A limit of 0 or 1 becomes 2 and 500 becomes 100, which keeps the member list within the size
  // asserted above.
  shared->state.member_limit = std::clamp<std::size_t>(member_limit, 2, MAX_MEMBER_LIMIT);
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
    // Set under the lock that accepting checks it under: a connection is either already listed
    // here or is turned away.
    shared_->stop.store(true);
    for (const auto& p : shared_->state.peers) writers.push_back(p.writer);
    waiting = shared_->state.waiting;
  }
  // The sockets themselves, not the descriptors: shutting one handle wakes every reader of it.
  for (const auto& w : writers) shut_down(w->socket.fd());
  for (const auto& s : waiting) shut_down(s->fd());
  // The accepting thread joins every session before it ends, so this one join waits for them all.
  if (accepting_.joinable()) accepting_.join();
}

}  // namespace velmor::core::room
