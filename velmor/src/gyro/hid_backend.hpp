// The HID library the gyro reader talks through, with the clock it runs on.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor/src/gyro/motion_device.hpp"
#include "velmor/src/gyro/wake.hpp"

namespace velmor::gyro {

class HidBackend {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~HidBackend() = default;
  // Opens the library; its error text when it cannot.
  virtual base::Status<std::string> init() = 0;
  // The devices present now; none when listing fails.
  [[nodiscard]] virtual std::vector<HidDeviceInfo> enumerate() = 0;
  [[nodiscard]] virtual base::Result<std::unique_ptr<HidDevice>, std::string> open(
      const std::string& path) = 0;
  [[nodiscard]] virtual Clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The platform's HID devices through hidapi (hidraw), on the steady clock.
[[nodiscard]] std::unique_ptr<HidBackend> make_hidapi_backend();

}  // namespace velmor::gyro
