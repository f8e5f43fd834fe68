// A channel for one shaded vertex list from the chunk jobs of a draw to its drain. Every job
// holds a sender; the receiver waits for the message or for the last sender to go.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "velmor-gpu/src/raster/shared_vertices.hpp"

namespace velmor::gpu::raster {

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  SharedVertices message;
  bool sent = false;
  bool receiver_gone = false;
  std::size_t senders = 0;
};
}  // namespace detail

class ResultSender {
 public:
  ResultSender() = default;
  explicit ResultSender(std::shared_ptr<detail::ChannelState> state);
  ResultSender(const ResultSender& other);
  ResultSender& operator=(const ResultSender&) = delete;
  ResultSender(ResultSender&& other) noexcept : state_(std::move(other.state_)) {}
  ResultSender& operator=(ResultSender&&) = delete;
  ~ResultSender() { drop(); }

  // The first message counts; one sent to a receiver that is gone is dropped.
  void send(SharedVertices vertices);
  // Gives up this sender; the receiver stops waiting once every sender is gone.
  void drop();

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

class ResultReceiver {
 public:
  ResultReceiver() = default;
  explicit ResultReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  ResultReceiver(const ResultReceiver&) = delete;
  ResultReceiver& operator=(const ResultReceiver&) = delete;
  ResultReceiver(ResultReceiver&&) noexcept = default;
  ResultReceiver& operator=(ResultReceiver&& other) noexcept;
  ~ResultReceiver() { close(); }

  // Blocks until the message arrives; nothing when every sender went without sending.
  [[nodiscard]] SharedVertices receive();

 private:
  void close();

  std::shared_ptr<detail::ChannelState> state_;
};

struct ResultChannel {
  ResultSender sender;
  ResultReceiver receiver;
};

[[nodiscard]] ResultChannel result_channel();

}  // namespace velmor::gpu::raster
