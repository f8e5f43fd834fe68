// The gyro reader's handle on the main thread: start, flags and the shared record.
#include "velmor/src/gyro/gyro_reader.hpp"

#include <utility>

#include "velmor-base/src/thread_name.hpp"

namespace velmor::gyro {

// Runs the reader thread and passes data between it and the caller. Flags travel as shared
// atomics, everything else through one record under its mutex. Before a start those pointers are
// null, so each call checks them first and gives an empty result or does nothing.
GyroReader::~GyroReader() {
  if (!thread_.joinable()) return;
  stop_->store(true);
  thread_.join();
}

void GyroReader::start(std::unique_ptr<HidBackend> backend) {
  if (thread_.joinable()) return;
  shared_ = std::make_shared<GyroLocked>();
  stop_ = std::make_shared<std::atomic<bool>>(false);
  // Takes over a setting made before the start.
  enable_ = std::make_shared<std::atomic<bool>>(enabled_);
  thread_ = std::thread(
      [shared = shared_, stop = stop_, enable = enable_, backend = std::move(backend)]() mutable {
        base::set_thread_name("velmor-gyro");
        run(std::move(shared), std::move(stop), std::move(enable), std::move(backend));
      });
}

void GyroReader::request_stop() {
  if (stop_) stop_->store(true);
}

void GyroReader::set_enabled(bool enabled) {
  enabled_ = enabled;
  if (enable_) enable_->store(enabled);
}

void GyroReader::request_calibration() {
  if (!shared_) return;
  const std::scoped_lock lock(shared_->mutex);
  shared_->shared.calibrate = true;
  // Drops rotation gathered before the request, so the next take does not return it.
  shared_->shared.delta = {};
}

std::array<float, 2> GyroReader::take_delta() {
  if (!shared_) return {};
  const std::scoped_lock lock(shared_->mutex);
  // Reading and zeroing under one lock loses no rotation the thread adds in between.
  return std::exchange(shared_->shared.delta, std::array<float, 2>{});
}

std::optional<gamepad::HidPadSnapshot> GyroReader::hid_pad() {
  if (!shared_) return std::nullopt;
  const std::scoped_lock lock(shared_->mutex);
  return shared_->shared.pad;
}

std::optional<std::string> GyroReader::motion_device_name() {
  if (!shared_) return std::nullopt;
  const std::scoped_lock lock(shared_->mutex);
  return shared_->shared.device_name;
}

}  // namespace velmor::gyro
