// SDL events to window and device events.
#include "velmor/src/platform/sdl/translate_event.hpp"

#include <SDL.h>

#include "velmor/src/platform/sdl/scancodes.hpp"
#include "velmor/src/platform/sdl/sdl_event.hpp"

namespace velmor::platform::sdl {
namespace {

// Turns one SDL event into the window and device events a handler gets, in delivery order.
// translate_event picks the branch by type and leaves button names and window changes to helpers.
// Window events carry a byte copy of the SDL event, while raw motion carries none. Two things
// depend on TranslateState: the last modifier bits, compared and updated at each key event, and
// the pointer lock, which the caller sets before the call. Types without a counterpart still come
// out, as OtherEvent.
std::uint32_t modifier_bits(std::uint16_t mod) {
  std::uint32_t bits = 0;
  if ((mod & KMOD_SHIFT) != 0) bits |= MODIFIER_SHIFT;
  if ((mod & KMOD_CTRL) != 0) bits |= MODIFIER_CONTROL;
  if ((mod & KMOD_ALT) != 0) bits |= MODIFIER_ALT;
  if ((mod & KMOD_GUI) != 0) bits |= MODIFIER_SUPER;
  return bits;
}

// number keeps SDL's own button number, so buttons that share MouseButton::other can still be told
// apart: 7 gives other with number 7.
MouseInput mouse_input(const SDL_MouseButtonEvent& b) {
  MouseInput input{
      .button = MouseButton::other, .number = b.button, .pressed = b.state == SDL_PRESSED};
  switch (b.button) {
    case SDL_BUTTON_LEFT:
      input.button = MouseButton::left;
      break;
    case SDL_BUTTON_RIGHT:
      input.button = MouseButton::right;
      break;
    case SDL_BUTTON_MIDDLE:
      input.button = MouseButton::middle;
      break;
    case SDL_BUTTON_X1:
      input.button = MouseButton::back;
      break;
    case SDL_BUTTON_X2:
      input.button = MouseButton::forward;
      break;
    default:
      break;
  }
  return input;
}

std::vector<LoopEvent> window_change(const SDL_Event& event) {
  const NativeEvent native = from_sdl_event(event);
  const auto& w = event.window;
  switch (w.event) {
    // SDL sends SIZE_CHANGED for every change of size and RESIZED only for some, in addition.
    // Handling just the first gives one Resized per change.
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      // A negative size becomes 0; cast directly, -1 would turn into 4294967295.
      return {WindowEvent{Resized{static_cast<std::uint32_t>(std::max(w.data1, 0)),
                                  static_cast<std::uint32_t>(std::max(w.data2, 0))},
                          native}};
    case SDL_WINDOWEVENT_CLOSE:
      return {WindowEvent{CloseRequested{}, native}};
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      return {WindowEvent{Focused{true}, native}};
    case SDL_WINDOWEVENT_FOCUS_LOST:
      return {WindowEvent{Focused{false}, native}};
    case SDL_WINDOWEVENT_ENTER:
      return {WindowEvent{CursorEntered{}, native}};
    case SDL_WINDOWEVENT_LEAVE:
      return {WindowEvent{CursorLeft{}, native}};
    default:
      // The type is SDL_WINDOWEVENT for each of these, so which change it was can be read only
      // from native.
      return {WindowEvent{OtherEvent{event.type}, native}};
  }
}

}  // namespace

// Starts at SDL_JOYAXISMOTION and ends just before SDL_FINGERDOWN, the same range the event loop's
// take_event leaves queued, so the bounds must change together.
bool is_pad_event(std::uint32_t type) {
  return (type >= SDL_JOYAXISMOTION && type < SDL_FINGERDOWN);
}

std::vector<LoopEvent> translate_event(SDL_Event& event, TranslateState& state) {
  switch (event.type) {
    case SDL_QUIT:
      return {WindowEvent{CloseRequested{}, from_sdl_event(event)}};
    case SDL_WINDOWEVENT:
      return window_change(event);
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      std::vector<LoopEvent> out;
      const NativeEvent native = from_sdl_event(event);
      const std::uint32_t modifiers = modifier_bits(event.key.keysym.mod);
      // Compares the reduced bits, not SDL's: adding right shift to a held left shift, or
      // switching caps lock, reports nothing. Storing the new bits keeps the next key with the
      // same modifiers from reporting them again.
      if (modifiers != state.modifiers) {
        state.modifiers = modifiers;
        out.emplace_back(WindowEvent{ModifiersChanged{modifiers}, native});
      }
      const auto scancode = static_cast<std::int32_t>(event.key.keysym.scancode);
      out.emplace_back(WindowEvent{KeyboardInput{.key = key_code_for_scancode(scancode),
                                                 .scancode = scancode,
                                                 .pressed = event.key.state == SDL_PRESSED,
                                                 .repeat = event.key.repeat != 0},
                                   native});
      return out;
    }
    case SDL_MOUSEMOTION: {
      std::vector<LoopEvent> out;
      out.emplace_back(DeviceEvent{MouseMotion{static_cast<double>(event.motion.xrel),
                                               static_cast<double>(event.motion.yrel)}});
      if (!state.relative_mouse) {
        out.emplace_back(WindowEvent{
            CursorMoved{static_cast<double>(event.motion.x), static_cast<double>(event.motion.y)},
            from_sdl_event(event)});
      }
      return out;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return {WindowEvent{mouse_input(event.button), from_sdl_event(event)}};
    case SDL_MOUSEWHEEL: {
      // A flipped wheel has its signs turned back: 0.5 and 1.5 become -0.5 and -1.5. The precise
      // values keep fractions of a step.
      const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0F : 1.0F;
      return {WindowEvent{MouseWheel{static_cast<double>(event.wheel.preciseX * flip),
                                     static_cast<double>(event.wheel.preciseY * flip)},
                          from_sdl_event(event)}};
    }
    case SDL_DROPFILE:
    case SDL_DROPTEXT: {
      // The name belongs to the receiver; the carried copy must not point at freed memory.
      std::string name = event.drop.file != nullptr ? event.drop.file : "";
      // Freed only after name has its copy, and cleared before from_sdl_event copies the event's
      // bytes. SDL_free accepts null.
      SDL_free(event.drop.file);
      event.drop.file = nullptr;
      if (event.type == SDL_DROPTEXT)
        return {WindowEvent{OtherEvent{event.type}, from_sdl_event(event)}};
      return {WindowEvent{DroppedFile{std::filesystem::path(name)}, from_sdl_event(event)}};
    }
    default:
      return {WindowEvent{OtherEvent{event.type}, from_sdl_event(event)}};
  }
}

}  // namespace velmor::platform::sdl
