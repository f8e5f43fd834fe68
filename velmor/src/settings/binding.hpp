// One keyboard or mouse input of a key slot, or none, with its spelling in settings.toml.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmor-base/src/result.hpp"
#include "velmor/src/settings/key_code.hpp"

namespace velmor::settings {

// Kind 9 is never used; the numbers are part of the binding's 16-bit kind word.
enum class BindingKind : std::uint16_t {
  MouseLeft = 0,
  MouseRight = 1,
  MouseMiddle = 2,
  MouseBack = 3,
  MouseForward = 4,
  MouseOther = 5,
  MouseWheelUp = 6,
  MouseWheelDown = 7,
  Key = 8,
  Unbound = 10,
};

class Binding {
 public:
  constexpr Binding() = default;

  [[nodiscard]] static constexpr Binding unbound() { return {}; }
  [[nodiscard]] static constexpr Binding key(KeyCode code) {
    return Binding(BindingKind::Key, static_cast<std::uint16_t>(code));
  }
  [[nodiscard]] static constexpr Binding mouse_other(std::uint16_t button) {
    return Binding(BindingKind::MouseOther, button);
  }
  // A kind without a payload (the named mouse buttons, the wheel steps, unbound).
  [[nodiscard]] static constexpr Binding of(BindingKind kind) { return Binding(kind, 0); }
  // A mouse input as the window reports it: kind 0-7, the button number for kind 5; any other
  // kind is unbound.
  [[nodiscard]] static constexpr Binding mouse(std::uint16_t kind, std::uint16_t extra) {
    if (kind == static_cast<std::uint16_t>(BindingKind::MouseOther)) return mouse_other(extra);
    if (kind > static_cast<std::uint16_t>(BindingKind::MouseWheelDown)) return unbound();
    return of(static_cast<BindingKind>(kind));
  }

  [[nodiscard]] constexpr BindingKind kind() const { return kind_; }
  [[nodiscard]] constexpr bool is_unbound() const { return kind_ == BindingKind::Unbound; }
  // The key code of a key binding; meaningless for other kinds.
  [[nodiscard]] constexpr KeyCode key_code() const { return static_cast<KeyCode>(payload_ & 0xFF); }
  // The button number of an other mouse button; meaningless for other kinds.
  [[nodiscard]] constexpr std::uint16_t mouse_button() const { return payload_; }

  // Only the key code and the other-button number take part; other payloads are ignored.
  [[nodiscard]] constexpr bool operator==(const Binding& other) const {
    if (kind_ != other.kind_) return false;
    if (kind_ == BindingKind::Key) return key_code() == other.key_code();
    if (kind_ == BindingKind::MouseOther) return payload_ == other.payload_;
    return true;
  }

  // The spelling in settings.toml: a key name, "MouseOther" and a number, or a fixed word.
  [[nodiscard]] std::string to_name() const;

  // Reads a spelling: the fixed words (case matters), "MouseOther" with an optional plus sign
  // and 0 to 65535 (leading zeros allowed), or a key name.
  [[nodiscard]] static base::Result<Binding, std::string> parse(std::string_view text);

 private:
  constexpr Binding(BindingKind kind, std::uint16_t payload) : kind_(kind), payload_(payload) {}

  BindingKind kind_ = BindingKind::Unbound;
  std::uint16_t payload_ = 0;
};

}  // namespace velmor::settings
