// Rich presence: the "discord" thread that shows the activity the shell hands over in the
// client's profile of the player, over the client's local socket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmor/src/app/seams/rich_presence.hpp"

namespace velmor::discord {

// What the thread works with; built_presence_config() gives the build's and the host's.
struct PresenceConfig {
  std::string application_id;  // 19 decimal digits; empty: no connection is ever tried
  std::string release_page;    // the button's address; empty: no button
  std::vector<std::filesystem::path> sockets;  // tried in order on each pass
  std::uint32_t expected_uid = 0;              // the only user whose socket is spoken to
  std::uint32_t pid = 0;
  // The quiet time after which a pass is tried again while an activity is current.
  std::chrono::milliseconds retry_wait = std::chrono::seconds(20);
  // The bound of each read and write on the socket: a client that stops answering must not
  // hold the thread, nor the join at exit.
  std::chrono::milliseconds io_timeout = std::chrono::seconds(10);
};

// The build's application id and release page, the sockets of this process's environment, this
// process's user and id.
[[nodiscard]] PresenceConfig built_presence_config();

// The release page of an "owner/name" repository; none without one.
[[nodiscard]] std::string release_page_of(std::string_view repository);

// What the shell and the thread share: the activities handed over, the end, and the socket in
// use, so that the end can break a blocked read.
class PresenceLink {
 public:
  enum class Wait : std::uint8_t { message, timed_out, closed };

  // The owner's side. A send after close or after the thread gave up is dropped.
  void send(const std::optional<app::seams::Activity>& activity);
  // Ends the thread's wait and shuts down the socket in use; what is still queued is dropped.
  void close();

  // The thread's side: waits up to `limit` for a message, kept in `message`.
  [[nodiscard]] Wait wait(std::chrono::milliseconds limit,
                          std::optional<app::seams::Activity>& message);
  // Makes `fd` the socket that close() shuts down; false (nothing kept) once closed.
  [[nodiscard]] bool attach(int fd);
  // Forgets the socket; called before it is closed.
  void detach();
  [[nodiscard]] bool closed() const;
  // The thread ended: further sends are dropped.
  void receiver_gone();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<app::seams::Activity>> queue_;
  bool closed_ = false;
  bool receiver_gone_ = false;
  int fd_ = -1;
};

// The thread's loop: connects while an activity is current, sends each one handed over, sends a
// withdrawal as a null activity, and returns once the link is closed.
void rich_presence_loop(PresenceLink& link, const PresenceConfig& config);

// Starts the "discord" thread. The handle's sink feeds it; dropping the handle closes the link,
// shuts down an open socket and joins the thread. Without a thread the handle sends nowhere.
[[nodiscard]] std::unique_ptr<app::seams::RichPresence> spawn_rich_presence(PresenceConfig config);

}  // namespace velmor::discord
