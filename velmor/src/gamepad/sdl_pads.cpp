// SDL game controllers as the library back-end.
#include "velmor/src/gamepad/sdl_pads.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "velmor-base/src/log.hpp"

namespace velmor::gamepad {
namespace {

// Feeds the program from SDL's game controllers in two ways: as a list of events and as a snapshot
// of each open pad. Both work on one map of open controllers keyed by SDL's instance id, which
// only the event path fills and empties, so a pad shows up in the snapshot only after a drain has
// taken its added event. SDL's buttons are translated to the pad button codes, and axes are scaled
// to floats. The subsystem has to be started first and outlives the open controllers.
log::Logger& sdl_pads_log() {
  static auto& log = log::logger("velmor::gamepad");
  return log;
}

// SDL's buttons and the codes they report. SDL has no C and Z face buttons: its extra button
// (share, capture, microphone) reports C and its first paddle Z.
std::uint16_t code_of_sdl_button(int button) {
  // Codes 9 and 10 are missing because SDL reports the triggers as axes, not buttons. A button not
  // listed, such as the second paddle, gives 0.
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
      return 1;
    case SDL_CONTROLLER_BUTTON_B:
      return 2;
    case SDL_CONTROLLER_BUTTON_MISC1:
      return 3;
    case SDL_CONTROLLER_BUTTON_Y:
      return 4;
    case SDL_CONTROLLER_BUTTON_X:
      return 5;
    case SDL_CONTROLLER_BUTTON_PADDLE1:
      return 6;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      return 7;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      return 8;
    case SDL_CONTROLLER_BUTTON_BACK:
      return 11;
    case SDL_CONTROLLER_BUTTON_START:
      return 12;
    case SDL_CONTROLLER_BUTTON_GUIDE:
      return 13;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
      return 14;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
      return 15;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return 16;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return 17;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return 18;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return 19;
    default:
      return 0;
  }
}

float stick_axis(Sint16 v) {
  // The negative side reaches one step further than the positive: -32768 / 32767 is just below -1,
  // so the clamp brings it back.
  return std::clamp(static_cast<float>(v) / 32767.0F, -1.0F, 1.0F);
}

// SDL's trigger axes run 0..32767.
float trigger_axis(Sint16 v) {
  return std::clamp(static_cast<float>(v) / 32767.0F, 0.0F, 1.0F);
}

std::optional<std::uint16_t> known_id(Uint16 id) {
  // SDL returns 0 when it does not know the vendor or product.
  if (id == 0) return std::nullopt;
  return id;
}

}  // namespace

// Owns one opened controller: destroying the entry closes it, so erasing it from the map is all a
// removal needs.
struct SdlPads::Open {
  SDL_GameController* controller = nullptr;
  LibraryPadInfo info;

  ~Open() {
    if (controller != nullptr) SDL_GameControllerClose(controller);
  }
};

bool LibraryPad::is_down(std::uint16_t code) const {
  if (is_pressed(code)) return true;
  // The snapshot never sets pressed for codes 9 and 10, so the analog value decides. The first raw
  // axis value that counts is 13107, as 13107 / 32767 is just over 0.4.
  if (code == 9) return left_trigger >= TRIGGER_PRESS;
  if (code == 10) return right_trigger >= TRIGGER_PRESS;
  return false;
}

base::Result<std::unique_ptr<SdlPads>, std::string> SdlPads::start() {
  // The hint must be set before the subsystem starts, since SDL chooses its joystick drivers then.
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return std::unexpected(SDL_GetError());
  return std::unique_ptr<SdlPads>(new SdlPads());
}

SdlPads::~SdlPads() {
  // Members are destroyed after this body, so without the clear the controllers would be closed
  // only after the subsystem had quit.
  open_.clear();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

std::vector<PadEvent> SdlPads::drain() {
  SDL_JoystickUpdate();
  std::vector<PadEvent> events;
  SDL_Event event;
  // The range runs from the first joystick event to the last type before the touch events, which
  // takes in the controller events too. Events outside it, such as keys and window events, stay
  // queued for other readers.
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_JOYAXISMOTION, SDL_FINGERDOWN - 1) == 1) {
    switch (event.type) {
      case SDL_CONTROLLERDEVICEADDED: {
        // For an added event, which is a device index that can shift as devices come and go; the
        // later events carry the instance id. The id is negative if the index is no longer valid,
        // and a pad that is already open is not opened twice.
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(event.cdevice.which);
        if (id < 0 || open_.contains(id)) break;
        SDL_GameController* controller = SDL_GameControllerOpen(event.cdevice.which);
        if (controller == nullptr) {
          sdl_pads_log().debug("could not open a controller, {}", SDL_GetError());
          break;
        }
        auto pad = std::make_unique<Open>();
        pad->controller = controller;
        SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
        const char* name = SDL_JoystickName(joystick);
        pad->info.connected = true;
        pad->info.name = name != nullptr ? name : "";
        pad->info.vendor_id = known_id(SDL_GameControllerGetVendor(controller));
        pad->info.product_id = known_id(SDL_GameControllerGetProduct(controller));
        const SDL_JoystickGUID guid = SDL_JoystickGetGUID(joystick);
        std::memcpy(pad->info.guid.data(), guid.data, pad->info.guid.size());
        // Copies the info while pad still owns it; the next statement moves pad into the map.
        events.push_back({.kind = PadEventKind::Connected, .pad = pad->info});
        open_.emplace(SDL_JoystickInstanceID(joystick), std::move(pad));
        break;
      }
      case SDL_CONTROLLERDEVICEREMOVED: {
        auto found = open_.find(event.cdevice.which);
        if (found == open_.end()) break;
        // Copied before the erase, which destroys the entry and closes the controller. The event
        // must report the pad as disconnected.
        LibraryPadInfo info = found->second->info;
        info.connected = false;
        events.push_back({.kind = PadEventKind::Disconnected, .pad = std::move(info)});
        open_.erase(found);
        break;
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: {
        auto found = open_.find(event.cbutton.which);
        if (found == open_.end()) break;
        // A button without a code is still reported, with code 0, so readers of the events must
        // expect that value.
        events.push_back({.kind = event.type == SDL_CONTROLLERBUTTONDOWN ? PadEventKind::Pressed
                                                                         : PadEventKind::Released,
                          .pad = found->second->info,
                          .code = code_of_sdl_button(event.cbutton.button)});
        break;
      }
      case SDL_CONTROLLERAXISMOTION: {
        auto found = open_.find(event.caxis.which);
        if (found == open_.end()) break;
        std::uint16_t code = 0;
        if (event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT) code = 9;
        if (event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) code = 10;
        if (code == 0) break;  // stick motion is read as state
        events.push_back({.kind = PadEventKind::ValueChanged,
                          .pad = found->second->info,
                          .code = code,
                          .value = trigger_axis(event.caxis.value)});
        break;
      }
      default:
        break;  // joystick events, remapping, touchpads and sensors
    }
  }
  return events;
}

std::vector<LibraryPad> SdlPads::pads() const {
  std::vector<LibraryPad> out;
  out.reserve(open_.size());
  for (const auto& [id, open] : open_) {
    SDL_GameController* c = open->controller;
    LibraryPad pad;
    pad.id = id;
    pad.info = open->info;
    // Asked anew because a pad can be unplugged while its removed event still waits for the next
    // drain; until then it is listed as not connected.
    pad.info.connected = SDL_GameControllerGetAttached(c) == SDL_TRUE;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
      const std::uint16_t code = code_of_sdl_button(b);
      // Skipping code 0 keeps buttons without a code from marking the entry for "Unbound" as
      // pressed.
      if (code != 0 && SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b))) {
        pad.pressed[code] = true;
      }
    }
    pad.left_trigger = trigger_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    pad.right_trigger =
        trigger_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    pad.left_x = stick_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
    // SDL's y axes grow downwards, so the sign is turned: a stick pushed fully up reads -32768,
    // scales to -1 and is stored as 1.
    pad.left_y = -stick_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    pad.right_x = stick_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX));
    pad.right_y = -stick_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(c);
    // With no hat, or an error (a negative count), both values stay 0. D-pads that SDL maps as
    // buttons appear in pressed instead.
    if (SDL_JoystickNumHats(joystick) > 0) {
      const Uint8 hat = SDL_JoystickGetHat(joystick, 0);
      pad.dpad_x = (hat & SDL_HAT_RIGHT) != 0 ? 1.0F : (hat & SDL_HAT_LEFT) != 0 ? -1.0F : 0.0F;
      pad.dpad_y = (hat & SDL_HAT_UP) != 0 ? 1.0F : (hat & SDL_HAT_DOWN) != 0 ? -1.0F : 0.0F;
    }
    out.push_back(std::move(pad));
  }
  return out;
}

}  // namespace velmor::gamepad
