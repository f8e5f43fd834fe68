// The shell's gyro reader over a scripted HID bus: the pads read its controller as their HID
// pad and take its rotation as their gyro, and it starts on or off as the setting says.
#include "velmor/src/app/gyro_pad_source.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "velmor-core/src/input/console_input.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/gyro/gyro_reader.hpp"
#include "velmor/testing/app/gyro_shell_testing.hpp"
#include "velmor/testing/gyro/fake_hid_bus_test_support.hpp"

namespace velmor::app {
namespace {

using gyro::testing::FakeHidBus;
using gyro::testing::FakeRead;
using gyro::testing::FakeSent;
using testing::SHELL_DUALSENSE;
using testing::shell_dualsense_info;
using testing::shell_reports;

const std::string SHELL_DECK = "/fake/shell-deck";

// The bus outlives the application; the reader is stopped and the bus released before the
// application joins the reader's thread.
class ShellGyro : public ::testing::Test {
 protected:
  ShellGyro() { app.pads = std::make_unique<gamepad::GamepadInput>(app.settings.pad); }
  ~ShellGyro() override {
    if (app.gyro) app.gyro->request_stop();
    bus.release();
  }

  FakeHidBus bus;
  App app{AppStart{}, platform::host_platform()};
};

TEST_F(ShellGyro, ThePadsTakeTheReadersControllerAndRotation) {
  bus.add_device(shell_dualsense_info());
  app.start_gyro(bus.backend());
  ASSERT_TRUE(bus.wait_parked(SHELL_DUALSENSE));
  bus.script(SHELL_DUALSENSE, shell_reports(0, 40));   // calibrated while still
  bus.script(SHELL_DUALSENSE, shell_reports(59, 10));  // 3.6 degrees per second
  ASSERT_TRUE(bus.wait_parked(SHELL_DUALSENSE));

  const auto pad = app.pads->hid_snapshot();
  ASSERT_TRUE(pad.has_value());
  EXPECT_EQ(pad->name, "DualSense Wireless Controller");
  EXPECT_EQ(pad->vendor_id, 0x054C);

  // On foot the gyro's y turns aim at 44 units per turn per frame at 60 frames a second, the
  // stick adding the same in both frames; the second frame gets no rotation.
  const gamepad::AimSettings settings{};
  core::input::ConsoleInput first;
  const auto turned = app.pads->aim_from_stick(gamepad::AIM_MODE_ON_FOOT, settings, first);
  core::input::ConsoleInput second;
  const auto still = app.pads->aim_from_stick(gamepad::AIM_MODE_ON_FOOT, settings, second);
  ASSERT_EQ(turned.valid, 1U);
  ASSERT_EQ(still.valid, 1U);
  const float turns = 10 * 0.015F * (59 * 2000.0F / 32768.0F / 360.0F - 0.0025F);
  EXPECT_NEAR(turned.dy - still.dy, -44 * 60 * turns, 1e-3);
  EXPECT_FLOAT_EQ(turned.dx, still.dx);
  EXPECT_GT(still.dx, 0);  // the stick

  // A second start keeps the running reader.
  gyro::GyroReader* const reader = app.gyro.get();
  app.start_gyro(bus.backend());
  EXPECT_EQ(app.gyro.get(), reader);
}

TEST(ShellGyroSetting, TheReaderStartsOnOrOffAsPadGyroSays) {
  // The Deck is woken with its settings report only while the gyro is on.
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    FakeHidBus bus;
    bus.add_device({.vendor_id = 0x28DE,
                    .product_id = 0x1205,
                    .usage_page = 0xFFFF,
                    .interface_number = 2,
                    .bus = gyro::HidBus::Usb,
                    .product = {},
                    .path = SHELL_DECK});
    App app{AppStart{}, platform::host_platform()};
    app.settings.pad_gyro = on;
    app.start_gyro(bus.backend());
    ASSERT_TRUE(bus.wait_parked(SHELL_DECK));
    bus.script(SHELL_DECK, {FakeRead::nothing()});
    ASSERT_TRUE(bus.wait_parked(SHELL_DECK));
    const auto sent = bus.sent(SHELL_DECK);
    EXPECT_EQ(sent.size(), on ? 1U : 0U);
    if (on && !sent.empty()) {
      EXPECT_EQ(sent[0].kind, FakeSent::Kind::SendFeature);
    }
    app.gyro->request_stop();
    bus.release();
  }
}

}  // namespace
}  // namespace velmor::app
