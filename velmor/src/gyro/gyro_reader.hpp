// The motion-controller reader: one controller held open over HID on the "velmor-gyro" thread,
// its rotation, pad state and name shared with the main thread.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "velmor/src/gamepad/hid_pad.hpp"
#include "velmor/src/gyro/hid_backend.hpp"

namespace velmor::gyro {

struct GyroShared {
  std::optional<std::string> device_name;
  std::optional<gamepad::HidPadSnapshot> pad;
  std::array<float, 2> delta{};  // turns since the last take, x then y, each within -1..1
  bool calibrate = false;        // requested and not yet started
};

// The record and the one mutex that guards it.
struct GyroLocked {
  std::mutex mutex;
  GyroShared shared;
};

using GyroFlag = std::shared_ptr<std::atomic<bool>>;

class GyroReader final : public gamepad::HidPadSource {
 public:
  GyroReader() = default;
  GyroReader(const GyroReader&) = delete;
  GyroReader& operator=(const GyroReader&) = delete;
  // Sets stop and waits for the thread.
  ~GyroReader() override;

  // Starts the thread over the backend; nothing when already started.
  void start(std::unique_ptr<HidBackend> backend);
  [[nodiscard]] bool started() const { return thread_.joinable(); }
  // Sets stop without waiting: the thread ends at its next check.
  void request_stop();
  // Gyro use wanted (the pad_gyro setting); true unless set otherwise before or after start.
  void set_enabled(bool enabled);
  void request_calibration();
  // The rotation since the last call, in turns, which is then (0, 0).
  [[nodiscard]] std::array<float, 2> take_delta();

  [[nodiscard]] std::optional<gamepad::HidPadSnapshot> hid_pad() override;
  [[nodiscard]] std::optional<std::string> motion_device_name() override;

  // The thread's body: scans, connects and reads until stop is set.
  static void run(std::shared_ptr<GyroLocked> shared, GyroFlag stop, GyroFlag enable,
                  std::unique_ptr<HidBackend> backend);

 private:
  std::shared_ptr<GyroLocked> shared_;
  GyroFlag stop_;
  GyroFlag enable_;
  // What a start begins with, so that the thread's first wake already sees the setting.
  bool enabled_ = true;
  std::thread thread_;
};

}  // namespace velmor::gyro
