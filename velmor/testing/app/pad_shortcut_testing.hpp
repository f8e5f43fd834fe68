// Doubles for the pad update's tests: a pad whose held buttons the test sets, menus that write
// down what the update asked of them, and a pad navigation that records its calls and answers
// with what the test scripted.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/seams/menus.hpp"
#include "velmor/src/app/seams/pad_nav.hpp"
#include "velmor/src/gamepad/gamepad_input.hpp"
#include "velmor/src/gamepad/hid_pad.hpp"
#include "velmor/src/gamepad/pad_codes.hpp"

namespace velmor::app::testing {

// The native HID pad, holding the buttons of the shared mask.
class HeldMaskPad final : public gamepad::HidPadSource {
 public:
  explicit HeldMaskPad(std::shared_ptr<std::uint32_t> mask) : mask_(std::move(mask)) {}
  std::optional<gamepad::HidPadSnapshot> hid_pad() override {
    gamepad::HidPadSnapshot pad;
    pad.name = "held mask pad";
    pad.buttons = *mask_;
    return pad;
  }

 private:
  std::shared_ptr<std::uint32_t> mask_;
};

struct MenuCalls {
  int focus_top_layer = 0;
  int reset_navigation = 0;
  int set_pad_navigation = 0;
  std::vector<seams::KeyTransition> queued;
  std::vector<std::string> clipboard;  // every text copied, in order
};

class RecordingMenus final : public seams::MenuUi {
 public:
  explicit RecordingMenus(std::shared_ptr<MenuCalls> calls) : calls_(std::move(calls)) {}
  [[nodiscard]] bool has_keyboard_focus() const override { return focused; }
  [[nodiscard]] bool popup_shown() const override { return popup; }
  bool handle_event(const platform::sdl::WindowEvent& /*event*/) override { return false; }
  [[nodiscard]] bool claims_input() const override { return false; }
  [[nodiscard]] bool wants_pointer() const override { return pointer; }
  void clear_pad_navigation() override {}
  void set_pad_navigation() override { ++calls_->set_pad_navigation; }
  void queue_events(std::span<const seams::KeyTransition> events) override {
    calls_->queued.insert(calls_->queued.end(), events.begin(), events.end());
  }
  void focus_top_layer() override { ++calls_->focus_top_layer; }
  void reset_navigation() override { ++calls_->reset_navigation; }
  void set_clipboard_text(std::string_view text) override { calls_->clipboard.emplace_back(text); }

  bool focused = false;
  bool pointer = false;
  bool popup = false;

 private:
  std::shared_ptr<MenuCalls> calls_;
};

struct PadNavCall {
  seams::PadNavInput input;
  seams::PadMenuState menus;
};

struct PadNavScript {
  std::vector<PadNavCall> calls;
  seams::PadNavOutput answer;  // handed out once, then nothing
};

// Pads over a held mask and a recording pad navigation, installed in the application.
struct PadRigging {
  std::shared_ptr<std::uint32_t> mask = std::make_shared<std::uint32_t>(0);
  std::shared_ptr<PadNavScript> nav = std::make_shared<PadNavScript>();

  void install(App& app) const {
    gamepad::PadSources sources;
    sources.hid = std::make_unique<HeldMaskPad>(mask);
    app.pads = std::make_unique<gamepad::GamepadInput>(app.settings.pad, std::move(sources));
    app.pad_events = [script = nav](seams::PadNavState& /*state*/, const seams::PadNavInput& input,
                                    const seams::PadMenuState& menus,
                                    std::chrono::steady_clock::time_point /*now*/) {
      script->calls.push_back({input, menus});
      return std::exchange(script->answer, seams::PadNavOutput{});
    };
  }
  // Exactly these buttons are held from now on.
  void hold(std::initializer_list<std::uint16_t> codes) const {
    *mask = 0;
    for (const std::uint16_t code : codes) *mask |= gamepad::pad_button_bit(code);
  }
};

}  // namespace velmor::app::testing
