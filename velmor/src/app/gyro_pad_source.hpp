// The gyro reader as the gamepad input's HID pad source, and its delta as the pads' gyro: the
// application owns the reader, the pads hold these views of it and are dropped first.
#pragma once

#include <memory>

#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/gamepad/hid_pad.hpp"

namespace velmor::gyro {
class GyroReader;
}

namespace velmor::app {

[[nodiscard]] std::unique_ptr<gamepad::HidPadSource> gyro_pad_source(gyro::GyroReader& reader);
[[nodiscard]] gamepad::GyroDelta gyro_pad_delta(gyro::GyroReader& reader);

}  // namespace velmor::app
