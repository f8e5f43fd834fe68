// Keeping a connected motion controller sending motion: the resends of its sensor switch-on and
// report mode when its reports come without motion.
#pragma once

#include <cstdint>

#include "velmor-base/src/bytes.hpp"
#include "velmor/src/gyro/motion_device.hpp"
#include "velmor/src/gyro/wake.hpp"

namespace velmor::gyro {

class KeepAlive {
 public:
  // `packet_counter`: the next Switch subcommand counter after waking.
  KeepAlive(const MotionDevice& device, std::uint8_t packet_counter)
      : kind_(device.kind), bluetooth_(device.bluetooth), packet_counter_(packet_counter) {}

  // Every counter back to 0; the packet counter goes on.
  void reset();
  // One report that carries no visible IR dot. `pad`: a pad state was decoded from it.
  void observe(base::Bytes report, bool pad, bool motion, bool enabled, HidDevice& hid);

 private:
  void send_subcommand(HidDevice& hid, std::uint8_t subcommand, std::uint8_t argument);
  [[nodiscard]] bool motionless_report(base::Bytes report) const;

  MotionDeviceKind kind_;
  bool bluetooth_;
  std::uint8_t packet_counter_;
  std::uint32_t motionless_ = 0;  // reports without motion since the last resend
  std::uint32_t resends_ = 0;
  std::uint32_t simple_ = 0;  // Switch 0x3F reports since the last full one
  std::uint32_t sony_reports_ = 0;
  std::uint32_t sony_retries_ = 0;
};

}  // namespace velmor::gyro
