// The "discord" thread: its link to the shell, its loop and its start.
#include "velmor/src/discord/rich_presence.hpp"

#include <sys/socket.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/thread_name.hpp"
#include "velmor/src/discord/discord_ipc.hpp"
#include "velmor/src/discord/presence_json.hpp"

namespace velmor::discord {
namespace {

log::Logger& presence_log() {
  // The reference is set up once, on first use, and later calls reuse it.
  static auto& log = log::logger("velmor::discord");
  return log;
}

// One pass over the sockets: the first that connects is greeted; a failed greeting ends the
// pass. Nothing once the link closes meanwhile.
std::optional<IpcSocket> connect_pass(PresenceLink& link, const PresenceConfig& config) {
  const std::string handshake = handshake_json(config.application_id);
  for (const std::filesystem::path& path : config.sockets) {
    auto connected = connect_ipc_socket(path, config.expected_uid, config.io_timeout);
    if (!connected) {
      presence_log().debug("no Discord at {}, {}", path.native(), connected.error());
      continue;
    }
    // Attached before the greeting, so that close() can break a read that waits for the answer.
    // When the link has closed already, nobody would shut this socket down, so the pass ends and
    // the socket closes with its owner.
    if (!link.attach(connected->fd())) return std::nullopt;
    if (discord_ipc_exchange(connected->fd(), OPCODE_HANDSHAKE, handshake)) {
      // The move hands over the same descriptor, so the link's note of it stays right.
      return std::move(*connected);
    }
    // The socket closes on return. The link must forget the number first, or close() could shut
    // down an unrelated descriptor that has taken it over.
    link.detach();
    return std::nullopt;
  }
  return std::nullopt;
}

// The socket forgotten by the link before it closes.
void drop_socket(PresenceLink& link, std::optional<IpcSocket>& socket) {
  if (!socket) return;
  link.detach();
  socket.reset();
}

// The thread's body.
void run_rich_presence(const std::shared_ptr<PresenceLink>& link, const PresenceConfig& config) {
  base::set_thread_name("discord");
  // An exception that left the thread's function would end the whole process; here it costs only
  // the presence.
  try {
    rich_presence_loop(*link, config);
  } catch (const std::exception& e) {
    presence_log().error("the Discord presence stopped, {}", e.what());
  }
  // From here on send() drops its messages, so the queue cannot grow with nobody to empty it.
  link->receiver_gone();
}

// Owns the thread: its end closes the link and joins.
struct PresenceThread {
  std::shared_ptr<PresenceLink> link = std::make_shared<PresenceLink>();
  std::thread thread;

  PresenceThread() = default;
  PresenceThread(const PresenceThread&) = delete;
  PresenceThread& operator=(const PresenceThread&) = delete;
  ~PresenceThread() {
    // Closing must come before the join: it wakes a waiting thread and breaks a blocked exchange.
    // The other way round, the join could wait for ever.
    link->close();
    // Not joinable when the thread could not be started.
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

void PresenceLink::send(const std::optional<app::seams::Activity>& activity) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_ || receiver_gone_) return;
    // Messages are queued and not merged, so they arrive in the order sent. An empty optional is a
    // message too: it clears the presence.
    queue_.push_back(activity);
  }
  // Notified after the lock is released, so the woken thread need not wait for the mutex.
  changed_.notify_all();
}

void PresenceLink::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    // Under the lock: the thread detaches under it before it closes the socket.
    if (fd_ >= 0) (void)::shutdown(fd_, SHUT_RDWR);
  }
  changed_.notify_all();
}

PresenceLink::Wait PresenceLink::wait(std::chrono::milliseconds limit,
                                      std::optional<app::seams::Activity>& message) {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping and after each wake-up, so a message queued earlier is
  // not missed and a spurious wake-up is not taken for one.
  if (!changed_.wait_for(lock, limit, [this] { return closed_ || !queue_.empty(); })) {
    return Wait::timed_out;
  }
  // Closing wins over a message. `message` is written only when Wait::message is returned.
  if (closed_) return Wait::closed;
  message = std::move(queue_.front());
  queue_.pop_front();
  return Wait::message;
}

// False means close() has already run, so its shutdown cannot reach this descriptor and the caller
// must not start an exchange on it.
bool PresenceLink::attach(int fd) {
  const std::lock_guard lock(mutex_);
  if (closed_) return false;
  fd_ = fd;
  return true;
}

void PresenceLink::detach() {
  const std::lock_guard lock(mutex_);
  fd_ = -1;
}

bool PresenceLink::closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

void PresenceLink::receiver_gone() {
  const std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  queue_.clear();
}

// `current` is the last activity asked for and outlives a lost connection, so a new one shows it
// again. `retry` says that the last attempt failed and that the next time-out should try once
// more.
void rich_presence_loop(PresenceLink& link, const PresenceConfig& config) {
  std::optional<app::seams::Activity> current;
  std::optional<IpcSocket> socket;
  bool retry = false;
  while (true) {
    std::optional<app::seams::Activity> message;
    switch (link.wait(config.retry_wait, message)) {
      case PresenceLink::Wait::closed:
        // Nothing is sent at the end: the socket just closes.
        drop_socket(link, socket);
        return;
      case PresenceLink::Wait::timed_out:
        // Without a failure to make good, a time-out changes nothing, and the loop waits again.
        if (!retry) continue;
        retry = false;
        break;
      case PresenceLink::Wait::message:
        // A new message is tried at once, even when a retry is still pending; it replaces the
        // activity that failed.
        current = std::move(message);
        break;
    }
    if (!socket) {
      // With no connection there is no presence to clear, so an empty activity opens none. Without
      // an application id no connection is tried at all.
      if (!current || config.application_id.empty()) {
        retry = false;
        continue;
      }
      socket = connect_pass(link, config);
      if (!socket) {
        retry = true;
        continue;
      }
      presence_log().info("showing the game on Discord");
    }
    // On an open connection an empty `current` is sent too, as a null activity, which clears what
    // was shown.
    const auto sent = discord_ipc_exchange(
        socket->fd(), OPCODE_FRAME, set_activity_json(config.pid, current, config.release_page));
    if (sent) {
      retry = false;
      continue;
    }
    // The failed exchange may have left part of a frame in the stream, so the socket is not used
    // again.
    drop_socket(link, socket);
    // A read broken by the end is no loss to tell.
    if (link.closed()) return;
    presence_log().info("lost Discord, {}", sent.error());
    // The next time-out connects afresh and sends `current` again, unless a newer message comes
    // first.
    retry = true;
  }
}

// The caller gets an object in either case: if the thread cannot start, it is a
// default-constructed one with no thread behind it.
std::unique_ptr<app::seams::RichPresence> spawn_rich_presence(PresenceConfig config) {
  auto owner = std::make_shared<PresenceThread>();
  try {
    // The thread shares the link but not the owner. If it held the owner too, ~PresenceThread,
    // which ends the thread, could not run while the thread lived.
    owner->thread = std::thread(
        [link = owner->link, config = std::move(config)] { run_rich_presence(link, config); });
  } catch (const std::system_error& e) {
    presence_log().warn("no Discord presence, {}", e.code().message());
    return std::make_unique<app::seams::RichPresence>();
  }
  // The callable keeps the owner alive. When its last holder goes, ~PresenceThread closes the link
  // and waits for the thread, so dropping it may block for a moment.
  return std::make_unique<app::seams::RichPresence>(
      [owner = std::move(owner)](const std::optional<app::seams::Activity>& activity) {
        owner->link->send(activity);
      });
}

}  // namespace velmor::discord
