// Joining a room, and the client's sending and receiving threads.
#include "velmor-core/src/room/room_client.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "velmor-base/src/text.hpp"
#include "velmor-base/src/thread_name.hpp"
#include "velmor-core/src/room/room_frames.hpp"
#include "velmor-core/src/room/room_log.hpp"

namespace velmor::core::room {

using namespace std::chrono_literals;

namespace {

// Joins a room over TCP, then moves frames on two threads. The greeting and its answer pass on the
// caller's thread; after that each thread gets its own descriptor of the connection. Sends from
// links and send_text go through one channel to sending_loop, while receiving_loop files data in
// the inbox and replaces the member list. The client, its links and both threads share one
// RoomShared, which lives until the last of them lets go. Its connected flag is raised once in
// join and lowered by either thread or the destructor.
constexpr auto CONNECT_LIMIT = 5s;
constexpr auto ANSWER_LIMIT = 5s;
// A stalled room shows as lost instead of holding the title's sends forever.
constexpr auto CLIENT_WRITE_LIMIT = 5s;

// Holds a sender and the shared state but no pointer to the client, so it may outlive it: the flag
// is then false and send drops the message.
class ClientLink final : public RoomLink {
 public:
  ClientLink(base::Sender<Outgoing> sender, std::shared_ptr<RoomShared> shared)
      : sender_(std::move(sender)), shared_(std::move(shared)) {}
  void send(ToRoom message) override {
    if (shared_->connected.load()) (void)sender_.send(std::move(message));
  }
  std::vector<RoomInbound> take_inbox() override { return shared_->take_inbox(); }
  [[nodiscard]] Mac mac() const override { return shared_->mac; }
  [[nodiscard]] bool connected() const override { return shared_->connected.load(); }

 private:
  base::Sender<Outgoing> sender_;
  std::shared_ptr<RoomShared> shared_;
};

void sending_loop(Socket connection, base::Receiver<Outgoing> items,
                  const std::shared_ptr<RoomShared>& shared) {
  base::set_thread_name("room sending");
  while (auto item = items.receive()) {
    // There are two layers of optional: the outer one is the result of receive(), the inner one is
    // empty for the stop item the destructor sends.
    if (!*item) break;
    if (!write_to_room(connection.fd(), **item)) {
      shared->connected.store(false);
      break;
    }
  }
}

void receiving_loop(Socket connection, const std::shared_ptr<RoomShared>& shared) {
  base::set_thread_name("room receiving");
  // Any failed read ends the loop, whether the peer closed, the socket failed or a body did not
  // decode. Messages other than the two kinds below are ignored.
  while (auto message = read_from_room(connection.fd())) {
    if (auto* list = std::get_if<FromRoom::Members>(&message->value)) {
      const std::lock_guard lock(shared->members_lock);
      shared->members = std::move(list->members);
    } else if (auto* data = std::get_if<FromRoom::Data>(&message->value)) {
      shared->file(RoomInbound{data->from, std::move(data->payload)});
    }
  }
  shared->connected.store(false);
  room_log().info("left the room");
}

}  // namespace

void RoomShared::file(RoomInbound item) {
  const std::lock_guard lock(inbox_lock);
  inbox_bytes += item.payload.size();
  inbox.push_back(std::move(item));
  // Trims after adding, so the newest frame stays and the oldest go. One large frame may push out
  // several small ones, hence a loop; it ends at the latest with an empty inbox, which counts 0
  // bytes.
  while (inbox.size() > INBOX_ITEMS || inbox_bytes > INBOX_BYTES) {
    inbox_bytes -= inbox.front().payload.size();
    inbox.pop_front();
  }
}

std::vector<RoomInbound> RoomShared::take_inbox() {
  // The local-wireless step asks about 200 times a console second: an empty inbox costs no
  // allocation (an empty deque would).
  std::vector<RoomInbound> taken;
  const std::lock_guard lock(inbox_lock);
  if (inbox.empty()) return taken;
  taken.reserve(inbox.size());
  for (RoomInbound& item : inbox) taken.push_back(std::move(item));
  inbox.clear();
  // Must be reset together with the deque, or file() would count frames already taken and drop new
  // ones too early.
  inbox_bytes = 0;
  return taken;
}

base::Result<std::unique_ptr<RoomClient>, std::string> RoomClient::join(std::string_view address,
                                                                        std::string_view nickname,
                                                                        std::string_view password) {
  auto connected = connect_tcp(address, CONNECT_LIMIT);
  if (!connected) {
    const auto& e = connected.error();
    switch (e.stage) {
      case ConnectError::Stage::resolve:
        return std::unexpected(fmt::format("{} is not an address, {}", address, e.text));
      case ConnectError::Stage::no_address:
        return std::unexpected(fmt::format("{} is not an address", address));
      case ConnectError::Stage::connect:
        return std::unexpected(fmt::format("could not reach {}, {}", address, e.text));
    }
  }
  Socket connection = std::move(*connected);
  // This number stays valid after `connection` is moved into the client below, since a move hands
  // over the descriptor unchanged.
  const int fd = connection.fd();
  (void)set_no_delay(fd);
  if (auto greeted =
          write_to_room(fd, ToRoom{ToRoom::Hello{1, std::string(nickname), std::string(password)}});
      !greeted) {
    return std::unexpected(fmt::format("could not greet the room, {}", greeted.error().text()));
  }
  // A listener that accepts but stays silent then makes the read fail with EAGAIN instead of
  // blocking join for good.
  if (!set_read_timeout(fd, ANSWER_LIMIT)) return std::unexpected(system_error_text(errno));
  auto answer = read_from_room(fd);
  if (!answer) {
    return std::unexpected(fmt::format("the room did not answer, {}", answer.error().text()));
  }
  if (const auto* refused = std::get_if<FromRoom::Refused>(&answer->value)) {
    return std::unexpected(fmt::format("the room turned you away, {}", refused->reason));
  }
  // Points into `answer`, which therefore has to live until the log line at the end.
  const auto* welcome = std::get_if<FromRoom::Welcome>(&answer->value);
  if (welcome == nullptr) return std::unexpected(std::string("the room answered something else"));
  // A quiet room is normal once joined; with the read limit left on, receiving_loop would take
  // five seconds of silence for a lost connection. The duplicates made below share these options.
  if (!set_read_timeout(fd, 0ms) || !set_write_timeout(fd, CLIENT_WRITE_LIMIT)) {
    return std::unexpected(system_error_text(errno));
  }

  std::unique_ptr<RoomClient> client(new RoomClient());
  client->shared_ = std::make_shared<RoomShared>();
  client->shared_->room_name = welcome->room_name;
  client->shared_->mac = welcome->mac;
  // Raised before the threads start, so it cannot overwrite the false of a thread that fails at
  // once.
  client->shared_->connected.store(true);
  auto for_sending = duplicate(fd);
  if (!for_sending) return std::unexpected(for_sending.error());
  auto for_receiving = duplicate(fd);
  if (!for_receiving) return std::unexpected(for_receiving.error());
  auto [sender, receiver] = base::channel<Outgoing>();
  // The sender and the connection are in place before a thread starts, because the destructor
  // needs both to stop the first thread if the second cannot be created.
  client->sender_ = std::move(sender);
  client->connection_ = std::move(connection);
  try {
    client->sending_ = std::thread(
        [s = std::move(*for_sending), r = std::move(receiver), sh = client->shared_]() mutable {
          sending_loop(std::move(s), std::move(r), sh);
        });
    client->receiving_ =
        std::thread([s = std::move(*for_receiving), sh = client->shared_]() mutable {
          receiving_loop(std::move(s), sh);
        });
  } catch (const std::system_error& e) {
    // The destructor stops whichever thread did start.
    return std::unexpected(system_error_text(e.code().value()));
  }
  room_log().info("joined the room {} as {}", base::escape_controls(welcome->room_name),
                  base::escape_controls(nickname));
  return client;
}

RoomClient::~RoomClient() {
  if (!shared_) return;
  shared_->connected.store(false);
  // Wakes a thread blocked in recv or send on its own descriptor; closing this one would not. It
  // has to come before the joins.
  if (connection_.valid()) shut_down(connection_.fd());
  (void)sender_.send(std::nullopt);
  // Links may still hold copies of the sender, so dropping this one need not end the channel. The
  // empty item queued above is what stops the sending loop.
  sender_.drop();
  if (sending_.joinable()) sending_.join();
  if (receiving_.joinable()) receiving_.join();
  connection_.close();
  // Links that outlive the client hold an empty inbox.
  (void)shared_->take_inbox();
}

// Links of one client share one inbox: a frame taken through one is not seen by another, and
// making a new link discards what an older one had not yet taken.
std::unique_ptr<RoomLink> RoomClient::link() {
  (void)shared_->take_inbox();
  return std::make_unique<ClientLink>(sender_, shared_);
}

std::vector<Member> RoomClient::members() const {
  // Returns a copy made under the lock, as the receiving thread may replace the list at any
  // moment.
  const std::lock_guard lock(shared_->members_lock);
  return shared_->members;
}

// Uses the same queue as the links, so a text keeps its place among frames sent earlier. Unlike a
// link's send, it does not look at the connected flag.
void RoomClient::send_text(std::string text) {
  (void)sender_.send(ToRoom{ToRoom::Text{std::move(text)}});
}

}  // namespace velmor::core::room
