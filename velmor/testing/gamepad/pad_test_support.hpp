// Test doubles of the pad back-ends: SDL virtual game controllers, a scripted XInput, an
// injected HID snapshot and a clock the test moves.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/gamepad/hid_pad.hpp"
#include "velmor/src/gamepad/xinput.hpp"

namespace velmor::gamepad::testing {

// One virtual game controller with a hat, attached for the object's life.
class VirtualPad {
 public:
  // SDL's game controller subsystem must already be running, as it is after PadRig::SetUp.
  VirtualPad(const char* name, std::uint16_t vendor, std::uint16_t product) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.nhats = 1;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    // This is a device index, which can shift as devices come and go, so the opened joystick is
    // what the class keeps.
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(index);
    EXPECT_NE(joystick_, nullptr) << SDL_GetError();
    // A virtual axis rests at 0, which SDL reads as a half-pulled trigger.
    trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
  }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;
  ~VirtualPad() { unplug(); }

  void unplug() {
    // Lets a test unplug the pad early, since the destructor calls this again.
    if (joystick_ == nullptr) return;
    // The instance ID has to be read before the handle is closed. It then finds the device's
    // current index, which is what detaching takes.
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
  }
  void button(SDL_GameControllerButton b, bool down) {
    // The controller enum's value serves as the raw button index, and nbuttons covers the whole
    // enum. SDL applies virtual input at its next joystick update, not here.
    SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0);
  }
  void axis(SDL_GameControllerAxis a, float value) {
    // Expects -1..1 and cuts toward zero: 0.5 becomes 16383, and -1 becomes -32767.
    SDL_JoystickSetVirtualAxis(joystick_, a, static_cast<Sint16>(value * 32767.0F));
  }
  // 0..1 as SDL reports it, rounded up to SDL's next step: a virtual trigger axis reads
  // (raw + 32768) * 32767 / 65535, cut (14000 reads 23383).
  void trigger(SDL_GameControllerAxis a, float value) {
    // Both steps round up because SDL's reading is cut. For 0.5 the wanted reading is 16384, which
    // gives raw 1, read back as 16384; raw 0 would read 16383. The ends 0 and 1 give raw -32768
    // and 32767.
    const double reading = std::ceil(static_cast<double>(value) * 32767.0);
    const long raw = std::lround(std::ceil(reading * 65535.0 / 32767.0)) - 32768;
    SDL_JoystickSetVirtualAxis(joystick_, a, static_cast<Sint16>(std::clamp(raw, -32768L, 32767L)));
  }
  void hat(Uint8 value) { SDL_JoystickSetVirtualHat(joystick_, 0, value); }

 private:
  SDL_Joystick* joystick_ = nullptr;
};

// Answers from slots shared with the test, which can therefore plug or unplug pads after the
// source has been handed over. Reads of empty slots count too, and an index above 3 throws from
// at().
class FakeXInput final : public XInputSource {
 public:
  struct Slots {
    std::array<std::optional<XInputGamepad>, 4> pads;
    int reads = 0;
  };
  explicit FakeXInput(std::shared_ptr<Slots> slots) : slots_(std::move(slots)) {}
  std::uint32_t get_state(std::uint32_t user_index, XInputState& state) override {
    ++slots_->reads;
    const auto& pad = slots_->pads.at(user_index);
    if (!pad) return 1167;  // ERROR_DEVICE_NOT_CONNECTED
    state.gamepad = *pad;
    return 0;
  }

 private:
  std::shared_ptr<Slots> slots_;
};

// Looks through the shared pointers at each call, so a change by the test shows at the next query.
// An empty optional is passed on as no answer, but the pointers themselves must not be null.
class FakeHid final : public HidPadSource {
 public:
  FakeHid(std::shared_ptr<std::optional<HidPadSnapshot>> pad,
          std::shared_ptr<std::optional<std::string>> motion_name)
      : pad_(std::move(pad)), motion_name_(std::move(motion_name)) {}
  std::optional<HidPadSnapshot> hid_pad() override { return *pad_; }
  std::optional<std::string> motion_device_name() override { return *motion_name_; }

 private:
  std::shared_ptr<std::optional<HidPadSnapshot>> pad_;
  std::shared_ptr<std::optional<std::string>> motion_name_;
};

inline HidPadSnapshot hid_snapshot_of(std::uint16_t vendor, std::uint16_t product,
                                      std::uint32_t buttons = 0) {
  HidPadSnapshot pad;
  pad.name = "HID pad";
  pad.vendor_id = vendor;
  pad.product_id = product;
  pad.buttons = buttons;
  return pad;
}

inline XInputGamepad xinput_with_buttons(std::uint16_t buttons) {
  XInputGamepad pad;
  pad.buttons = buttons;
  return pad;
}

// The fixture's devices: SDL's game controllers started (its HIDAPI drivers off) for the
// test, and the doubles shared with the gamepad input it makes.
class PadRig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the subsystem starts, so that the hint is in force when the joystick drivers come
    // up.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override {
    // The range runs from the first joystick event to just before the touch events, which drops
    // queued joystick and controller events so they cannot reach the next test.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_FINGERDOWN - 1);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

 public:
  // The clock and gyro hooks capture this fixture, so the returned input must not call them after
  // the fixture is gone. Inputs made by repeated calls share the same doubles.
  std::unique_ptr<GamepadInput> make(const settings::PadButtons& bindings = {}) {
    PadSources sources;
    sources.xinput = std::make_unique<FakeXInput>(xinput);
    sources.hid = std::make_unique<FakeHid>(hid, motion_name);
    sources.clock = [this] { return now; };
    // Hands out each delta once: with gyro at {2, 1} the first call returns {2, 1} and the next
    // {0, 0}.
    sources.take_delta = [this] { return std::exchange(gyro, std::array<float, 2>{}); };
    return std::make_unique<GamepadInput>(bindings, std::move(sources));
  }
  void advance(std::chrono::milliseconds by) { now += by; }

  std::shared_ptr<FakeXInput::Slots> xinput = std::make_shared<FakeXInput::Slots>();
  std::shared_ptr<std::optional<HidPadSnapshot>> hid =
      std::make_shared<std::optional<HidPadSnapshot>>();
  // Stands still until the test moves it, so time-outs depend on no real time.
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  std::shared_ptr<std::optional<std::string>> motion_name =
      std::make_shared<std::optional<std::string>>();
  std::array<float, 2> gyro{};  // the next delta the gyro hook hands out
};

}  // namespace velmor::gamepad::testing
