// Spellings of key-slot bindings in settings.toml.
#include "velmor/src/settings/binding.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace velmor::settings {
namespace {

// Turns a binding into its text in settings.toml and back. Both directions go through the same
// table of fixed words, so each of those reads back as written; numbered mouse buttons and key
// names are handled apart from it.
constexpr std::string_view MOUSE_OTHER = "MouseOther";

constexpr std::array<std::pair<std::string_view, BindingKind>, 8> FIXED_WORDS = {{
    {"Unbound", BindingKind::Unbound},
    {"MouseLeft", BindingKind::MouseLeft},
    {"MouseRight", BindingKind::MouseRight},
    {"MouseMiddle", BindingKind::MouseMiddle},
    {"MouseBack", BindingKind::MouseBack},
    {"MouseForward", BindingKind::MouseForward},
    {"MouseWheelUp", BindingKind::MouseWheelUp},
    {"MouseWheelDown", BindingKind::MouseWheelDown},
}};

// An optional plus sign, then one or more digits, at most 65535.
std::optional<std::uint16_t> parse_button_number(std::string_view rest) {
  if (rest.starts_with('+')) rest.remove_prefix(1);
  // A lone plus sign ends up here, while a second one fails as a non-digit below.
  if (rest.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so the value never passes 655,359 and cannot overflow however
    // long the text is.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string Binding::to_name() const {
  if (kind_ == BindingKind::Key) return std::string(key_code_name(key_code()));
  if (kind_ == BindingKind::MouseOther) return fmt::format("{}{}", MOUSE_OTHER, payload_);
  for (const auto& [word, kind] : FIXED_WORDS) {
    if (kind == kind_) return std::string(word);
  }
  return "Unbound";
}

base::Result<Binding, std::string> Binding::parse(std::string_view text) {
  for (const auto& [word, kind] : FIXED_WORDS) {
    if (word == text) return Binding::of(kind);
  }
  if (text.starts_with(MOUSE_OTHER)) {
    if (const auto number = parse_button_number(text.substr(MOUSE_OTHER.size()))) {
      return Binding::mouse_other(*number);
    }
    // Text with this prefix is not tried as a key name, so the error speaks of a mouse button.
    return std::unexpected(fmt::format("invalid mouse button binding `{}`", text));
  }
  VELMOR_TRY(const KeyCode code, parse_key_code(text));
  return Binding::key(code);
}

}  // namespace velmor::settings
