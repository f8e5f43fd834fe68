// The gamepad input: its back-ends, the edges of each and the held test.
#include "velmor/src/gamepad/gamepad_input.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/switches.hpp"
#include "velmor/src/gamepad/pad_codes.hpp"
#include "velmor/src/gamepad/pad_pass.hpp"
#include "velmor/src/gamepad/sdl_pads.hpp"

namespace velmor::gamepad {
namespace {

// Joins native HID, XInput and the SDL library into one set of pads and works out which buttons
// are newly pressed or held. The back-ends are read in that order because each later one is
// filtered by what the earlier ones found, which keeps a controller seen by several of them from
// counting twice. poll() refreshes XInput, drains the library's events into event_mask_ and
// reports new presses; the held tests and read_pass() then build on that state. HID snapshots are
// fetched anew on each call, while XInput slots and event_mask_ are as fresh as the last poll().
log::Logger& gamepad_log() {
  static auto& log = log::logger("velmor::gamepad");
  return log;
}

// A back-end's switch: off only for these exact words.
bool backend_switch_on(const char* name) {
  const auto value = base::env_text(name);
  // An unset variable leaves the back-end on, and so does "False", since the match is
  // case-sensitive.
  return !value || (*value != "0" && *value != "no" && *value != "false");
}

// Below this an analog trigger that was held lets go; from TRIGGER_PRESS up it is held.
constexpr float TRIGGER_RELEASE = 0.24F;

// Keeps the order of first appearance; the same code can come from several back-ends in one poll.
void append_once(std::vector<std::uint16_t>& codes, std::uint16_t code) {
  if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
}

}  // namespace

GamepadInput::GamepadInput(const settings::PadButtons& bindings, PadSources sources)
    : hid_(std::move(sources.hid)),
      take_delta_(std::move(sources.take_delta)),
      bindings_(bindings),
      hid_on_(backend_switch_on("VELMOR_HID_GAMEPAD")),
      xinput_on_(backend_switch_on("VELMOR_XINPUT")) {
  if (sources.clock) xinput_.clock = std::move(sources.clock);
  // With the switch off, no source is loaded and xinput_states() reports four empty slots.
  if (xinput_on_) xinput_.source = sources.xinput ? std::move(sources.xinput) : load_xinput();
}

GamepadInput::~GamepadInput() = default;

void GamepadInput::set_hid_source(std::unique_ptr<HidPadSource> hid) {
  hid_ = std::move(hid);
}

void GamepadInput::init_pad_library() {
  if (library_attempted_) return;
  // Set before the attempt, so a failed start isn't repeated. library_ then stays null and the
  // other back-ends carry on without it.
  library_attempted_ = true;
  try {
    auto started = SdlPads::start();
    if (!started) {
      gamepad_log().warn("controllers are not available, {}", started.error());
      return;
    }
    library_ = std::move(*started);
  } catch (const std::exception& e) {
    gamepad_log().warn(
        "the gamepad library failed while initialising ({}); using the native HID back-end "
        "instead",
        e.what());
  }
}

std::optional<HidPadSnapshot> GamepadInput::hid_snapshot() {
  if (!hid_on_ || !hid_) return std::nullopt;
  return hid_->hid_pad();
}

std::vector<LibraryPad> GamepadInput::library_pads() const {
  if (!library_) return {};
  return library_->pads();
}

bool GamepadInput::any_connected(const std::array<XInputSlot, 4>& slots) {
  return std::any_of(slots.begin(), slots.end(), [](const XInputSlot& s) { return s.connected; });
}

std::array<XInputSlot, 4> GamepadInput::xinput_states(
    const std::optional<HidPadSnapshot>& hid) const {
  if (!xinput_on_) return {};
  // The slots pass unfiltered when there is no HID pad they could duplicate, or no library whose
  // pad list could reveal a mirror.
  if (!hid || is_unmirrored_nintendo(*hid) || !library_) return xinput_.slots;
  std::vector<LibraryPadInfo> infos;
  for (const LibraryPad& pad : library_->pads()) infos.push_back(pad.info);
  // Hides all four slots, so that the HID pad and its mirror don't both count.
  if (steam_mirrors_hid(infos)) return {};
  return xinput_.slots;
}

bool GamepadInput::admits_pad(const LibraryPadInfo& pad, const std::optional<HidPadSnapshot>& hid,
                              bool xinput_has_pad) const {
  return admits_library_pad(pad, hid, xinput_has_pad);
}

bool GamepadInput::any_admitted(const std::vector<LibraryPad>& pads,
                                const std::optional<HidPadSnapshot>& hid,
                                bool xinput_has_pad) const {
  return std::any_of(pads.begin(), pads.end(), [&](const LibraryPad& pad) {
    return admits_pad(pad.info, hid, xinput_has_pad);
  });
}

// Takes one consistent reading for a whole operation. The order matters: the HID snapshot decides
// which slots show, and both decide which library pads are admitted.
PadPass GamepadInput::read_pass() {
  PadPass pass;
  pass.hid = hid_snapshot();
  pass.slots = xinput_states(pass.hid);
  pass.xinput_has_pad = any_connected(pass.slots);
  for (LibraryPad& pad : library_pads()) {
    if (admits_pad(pad.info, pass.hid, pass.xinput_has_pad))
      pass.admitted.push_back(std::move(pad));
  }
  return pass;
}

Stick GamepadInput::strongest_left_stick(float threshold) {
  const PadPass pass = read_pass();
  // The threshold is the length to beat, so with no longer stick the result is (0, 0).
  LongestStick longest{threshold};
  for_each_left_stick(pass, [&](float x, float y) { longest.consider(x, y); });
  return longest.stick;
}

bool GamepadInput::is_held_listed(std::uint16_t code) const {
  return std::find(held_.begin(), held_.end(), code) != held_.end();
}

// The mask and the trigger flags must be cleared together. A flag left set would keep a pulled
// trigger from setting its bit again until it had dropped below TRIGGER_RELEASE.
void GamepadInput::clear_library_mask() {
  event_mask_ = 0;
  left_trigger_held_ = false;
  right_trigger_held_ = false;
}

// Turns the queued library events into event_mask_ bits and new presses. library_ must be set;
// connected is only ever raised, so the caller starts it at false.
void GamepadInput::handle_library_events(std::vector<std::uint16_t>& pressed,
                                         const std::optional<HidPadSnapshot>& hid,
                                         bool xinput_has_pad, bool& connected) {
  for (const PadEvent& event : library_->drain()) {
    if (event.kind == PadEventKind::Connected) {
      connected = true;
      gamepad_log().info("controller connected, {}", event.pad.name);
      continue;
    }
    if (event.kind == PadEventKind::Disconnected) {
      gamepad_log().info("controller disconnected");
      // The mask doesn't record which pad set a bit, so one disconnection clears it for all of
      // them.
      clear_library_mask();
      continue;
    }
    const LibraryPadInfo& pad = event.pad;
    // Skips entries that aren't game controllers and the pad that HID already reports, whose
    // presses would otherwise come twice.
    const bool excluded = name_has(pad.name, "system control") ||
                          name_has(pad.name, "consumer control") ||
                          same_device_as_hid(pad.vendor_id, pad.product_id, pad.name, hid);
    if (excluded || xinput_covers_pad(pad.guid, pad.name, xinput_has_pad)) continue;
    const std::uint16_t code = event.code;
    const std::uint32_t bit = pad_button_bit(code);
    switch (event.kind) {
      case PadEventKind::Pressed:
        if (code == 0) break;
        pad_active_ = true;
        event_mask_ |= bit;
        // Sets the flag for a trigger reported as a button, so that a value event following it
        // doesn't count as a second press.
        if (code == 9) left_trigger_held_ = true;
        if (code == 10) right_trigger_held_ = true;
        append_once(pressed, code);
        break;
      case PadEventKind::Released:
        if (code == 0 || code > 19) break;
        event_mask_ &= ~bit;
        if (code == 9) left_trigger_held_ = false;
        if (code == 10) right_trigger_held_ = false;
        break;
      case PadEventKind::ValueChanged: {
        if (code != 9 && code != 10) break;
        // Two thresholds keep a wavering trigger from pressing repeatedly: once held, it stays so
        // at 0.24 and lets go at 0.23. Between the thresholds nothing changes.
        bool& held = code == 9 ? left_trigger_held_ : right_trigger_held_;
        if (event.value >= TRIGGER_PRESS && !held) {
          held = true;
          event_mask_ |= bit;
          pad_active_ = true;
          append_once(pressed, code);
        } else if (event.value < TRIGGER_RELEASE) {
          held = false;
          event_mask_ &= ~bit;
        }
        break;
      }
      default:
        break;
    }
  }
}

// Returns the codes newly pressed since the last call, each once even if several back-ends report
// it. Each call uses up the new presses, so a second call straight after returns only what has
// changed since.
std::vector<std::uint16_t> GamepadInput::poll() {
  std::vector<std::uint16_t> pressed;

  const std::optional<HidPadSnapshot> hid = hid_snapshot();
  if (hid) {
    // Keeps the bits that are set now and weren't before: 0b0110 after 0b0010 leaves 0b0100.
    const auto codes = collect_pressed_buttons(hid->buttons & ~previous_hid_, MASK_CODES);
    previous_hid_ = hid->buttons;
    if (!codes.empty()) pad_active_ = true;
    for (const std::uint16_t code : codes) append_once(pressed, code);
  } else {
    // Forgotten while there is no HID pad, so a button already down when one returns counts as a
    // new press.
    previous_hid_ = 0;
  }

  if (xinput_on_) xinput_.refresh(false);
  auto slots = xinput_states(hid);
  bool xinput_has_pad = any_connected(slots);

  bool connected = false;
  if (library_) handle_library_events(pressed, hid, xinput_has_pad, connected);

  // A controller the library has just reported may also be on XInput, or may be a mirror that
  // changes which slots show. The slots are therefore read again, without waiting for the unforced
  // refresh, before their presses are compared.
  if (connected && xinput_on_) {
    xinput_.refresh(true);
    slots = xinput_states(hid);
    xinput_has_pad = any_connected(slots);
  }

  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].connected) {
      // Also reached when the slots are hidden by xinput_states(), so a button held when they come
      // back counts as new.
      previous_xinput_[i] = 0;
      continue;
    }
    const auto codes = collect_pressed_buttons(slots[i].buttons & ~previous_xinput_[i], MASK_CODES);
    previous_xinput_[i] = slots[i].buttons;
    if (!codes.empty()) pad_active_ = true;
    for (const std::uint16_t code : codes) append_once(pressed, code);
  }

  if (library_ && any_admitted(library_pads(), hid, xinput_has_pad)) return pressed;
  // No admitted library pad is left to release the remembered buttons, so they are dropped here.
  // The active flag goes only if HID and XInput have no pad either.
  clear_library_mask();
  if (!xinput_has_pad && !hid) pad_active_ = false;
  return pressed;
}

bool GamepadInput::is_button_down(std::uint16_t code) {
  if (code == 0) return false;
  const std::uint32_t bit = pad_button_bit(code);
  const std::optional<HidPadSnapshot> hid = hid_snapshot();
  if (hid && (hid->buttons & bit) != 0) return true;
  const auto slots = xinput_states(hid);
  for (const XInputSlot& slot : slots) {
    if (slot.connected && (slot.buttons & bit) != 0) return true;
  }
  if (!library_) return false;
  const bool xinput_has_pad = any_connected(slots);
  const auto pads = library_pads();
  // The event mask counts only while some library pad is admitted, as in to_console_input().
  if (any_admitted(pads, hid, xinput_has_pad) && (event_mask_ & bit) != 0) return true;
  return std::any_of(pads.begin(), pads.end(), [&](const LibraryPad& pad) {
    return admits_pad(pad.info, hid, xinput_has_pad) && pad.is_down(code);
  });
}

// Replaces the held list with the bound buttons that are down now and returns their number. Listed
// buttons are ignored by to_console_input() until drop_released_held_buttons() has seen them up.
std::size_t GamepadInput::held_bound_buttons() {
  std::vector<std::uint16_t> codes;
  for (std::size_t i = 0; i < 14; ++i) codes.push_back(bindings_.slot(i));
  // 11, 13 and 14 are checked whatever the bindings say; sprint and the free camera may be 0 when
  // unbound, which the loop skips.
  codes.insert(codes.end(), {11, 13, 14, bindings_.sprint, bindings_.free_camera});
  std::vector<std::uint16_t> held;
  for (const std::uint16_t code : codes) {
    // A code bound to several slots is listed once, so the returned number counts buttons and not
    // bindings.
    if (code == 0 || std::find(held.begin(), held.end(), code) != held.end()) continue;
    if (is_button_down(code)) held.push_back(code);
  }
  held_ = std::move(held);
  return held_.size();
}

// Only shortens the list. It has to run while the button is up: a release and new press between
// two calls goes unnoticed and the button stays ignored.
void GamepadInput::drop_released_held_buttons() {
  std::erase_if(held_, [&](std::uint16_t code) { return !is_button_down(code); });
}

}  // namespace velmor::gamepad
