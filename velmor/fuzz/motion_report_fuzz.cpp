// Fuzz target: the motion-controller report decoders. Byte 0 picks the kind (low three bits)
// and the bus (bit 3); the rest is one input report, fed through every decoder of that kind
// twice, so the Switch sticks' calibration sees a second reading.
#include <cstddef>
#include <cstdint>

#include "velmor-base/src/bytes.hpp"
#include "velmor/src/gyro/motion_device.hpp"
#include "velmor/src/gyro/motion_report.hpp"
#include "velmor/src/gyro/pad_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmor::gyro::MotionDeviceKind;
  if (size == 0) return 0;
  const auto kind = static_cast<MotionDeviceKind>((data[0] & 7) % 7);
  const bool bluetooth = (data[0] & 8) != 0;
  const velmor::base::Bytes report(data + 1, size - 1);
  velmor::gyro::SwitchSticks sticks;
  for (int pass = 0; pass < 2; ++pass) {
    (void)velmor::gyro::decode_motion(kind, report, bluetooth);
    (void)velmor::gyro::sony_pad_state(kind, report, bluetooth);
    (void)velmor::gyro::switch_pad_state(kind, report, sticks);
    (void)velmor::gyro::wiimote_pad_state(report);
    (void)velmor::gyro::wiimote_ir(report);
  }
  return 0;
}
