// An unbounded channel from worker threads to their owner, and the start of a detached, named
// worker that sends over one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace velmor::base {

// Why try_receive gave no message: the senders may still send, or every one of them is gone.
enum class TryReceiveError : std::uint8_t { Empty, Closed };

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_gone = false;
};

}  // namespace detail

// The sending end. Copies count as further senders; the channel closes when the last one goes.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { drop(); }

  // Queues the message; false (and the message dropped) when the receiver is gone.
  bool send(T message) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->queue.push_back(std::move(message));
    }
    state_->changed.notify_all();
    return true;
  }

  // Gives up this sender.
  void drop() {
    if (!state_) return;
    const auto state = std::move(state_);
    bool last = false;
    {
      std::lock_guard lock(state->mutex);
      last = --state->senders == 0;
    }
    if (last) state->changed.notify_all();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end, one per channel. Dropping it discards what is queued and makes further
// sends fail; it never stops a sender.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The oldest queued message; Empty while a sender remains, Closed once every sender is gone
  // and the queue is drained.
  [[nodiscard]] std::expected<T, TryReceiveError> try_receive() {
    if (!state_) return std::unexpected(TryReceiveError::Closed);
    std::lock_guard lock(state_->mutex);
    return take_locked();
  }

  // Waits for a message; nothing once every sender is gone and the queue is drained.
  [[nodiscard]] std::optional<T> receive() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return !state_->queue.empty() || state_->senders == 0; });
    auto taken = take_locked();
    if (!taken) return std::nullopt;
    return std::move(*taken);
  }

 private:
  std::expected<T, TryReceiveError> take_locked() {
    if (state_->queue.empty()) {
      return std::unexpected(state_->senders == 0 ? TryReceiveError::Closed
                                                  : TryReceiveError::Empty);
    }
    T message = std::move(state_->queue.front());
    state_->queue.pop_front();
    return message;
  }

  void close() {
    if (!state_) return;
    const auto state = std::move(state_);
    std::deque<T> discarded;
    {
      std::lock_guard lock(state->mutex);
      state->receiver_gone = true;
      discarded.swap(state->queue);
    }
    // The discarded messages are destroyed here, outside the lock.
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

// A new unbounded channel with one sender.
template <class T>
[[nodiscard]] Channel<T> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  Sender<T> sender(state);
  return Channel<T>{std::move(sender), Receiver<T>(std::move(state))};
}

// Starts `body` on a detached thread named `name`. What the body throws is logged once per
// worker name, and the body (with the senders it holds) is destroyed afterwards, so the receiver
// sees Closed. A thread that cannot be started stops the program with `failure_text` and the
// caller's location.
void spawn_worker(std::string name, std::string_view failure_text,
                  std::move_only_function<void()> body,
                  std::source_location where = std::source_location::current());

// The same on a thread with a stack of `stack_bytes` (0: the system's default), for callers
// that report a failed start instead of stopping: the error is the system's text, and the body
// is dropped unrun.
[[nodiscard]] std::expected<void, std::string> try_spawn_worker(
    std::string name, std::size_t stack_bytes, std::move_only_function<void()> body);

}  // namespace velmor::base
