// Views of the gyro reader for the gamepad input.
#include "velmor/src/app/gyro_pad_source.hpp"

#include "velmor/src/gyro/gyro_reader.hpp"

namespace velmor::app {
namespace {

// Holds a plain reference and keeps no copy of the pad state, so each call asks the reader afresh
// and the reader must outlive this object.
class GyroPadSource final : public gamepad::HidPadSource {
 public:
  explicit GyroPadSource(gyro::GyroReader& reader) : reader_(reader) {}
  std::optional<gamepad::HidPadSnapshot> hid_pad() override { return reader_.hid_pad(); }
  std::optional<std::string> motion_device_name() override { return reader_.motion_device_name(); }

 private:
  gyro::GyroReader& reader_;
};

}  // namespace

std::unique_ptr<gamepad::HidPadSource> gyro_pad_source(gyro::GyroReader& reader) {
  return std::make_unique<GyroPadSource>(reader);
}

gamepad::GyroDelta gyro_pad_delta(gyro::GyroReader& reader) {
  // Captured by reference: taking the delta uses it up, so two calls with no new reports between
  // them do not count the same rotation twice.
  return [&reader] { return reader.take_delta(); };
}

}  // namespace velmor::app
