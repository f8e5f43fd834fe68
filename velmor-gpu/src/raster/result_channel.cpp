/*
 * Passes one shaded list from several senders to one waiting receiver through a mutex-guarded
 * state that both ends share. Senders are counted as they are made and dropped, so the receiver
 * wakes on the first message or when the count reaches zero.
 */
#include "velmor-gpu/src/raster/result_channel.hpp"

namespace velmor::gpu::raster {

ResultSender::ResultSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

ResultSender::ResultSender(const ResultSender& other) : state_(other.state_) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

void ResultSender::send(SharedVertices vertices) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->sent || state_->receiver_gone) return;
  state_->message = std::move(vertices);
  state_->sent = true;
  state_->changed.notify_all();
}

void ResultSender::drop() {
  if (!state_) return;
  // Moving the pointer out makes a second drop, such as the destructor's after an explicit one, do
  // nothing, so a sender is counted off once.
  const std::shared_ptr<detail::ChannelState> state = std::move(state_);
  std::lock_guard lock(state->mutex);
  if (--state->senders == 0) state->changed.notify_all();
}

ResultReceiver& ResultReceiver::operator=(ResultReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

SharedVertices ResultReceiver::receive() {
  if (!state_) return nullptr;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->sent || state_->senders == 0; });
  // The list is moved out; a second call returns null at once.
  return std::exchange(state_->message, nullptr);
}

void ResultReceiver::close() {
  if (!state_) return;
  // Declared before the lock, so the mutex outlives the unlock even if this is the last reference.
  const std::shared_ptr<detail::ChannelState> state = std::move(state_);
  std::lock_guard lock(state->mutex);
  state->receiver_gone = true;
  state->message = nullptr;
}

ResultChannel result_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  ResultSender sender(state);
  return ResultChannel{std::move(sender), ResultReceiver(std::move(state))};
}

}  // namespace velmor::gpu::raster
