// The software keyboard applet's state: the title's pending request for text, kept until the
// front end answers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

// The configuration as the service keeps it: shorter ones are padded with zeros.
inline constexpr std::size_t KEYBOARD_CONFIGURATION_SIZE = 332;

// The check the title asks the typed text to pass, by its configuration value.
enum class ValidInput : std::uint8_t {
  Anything = 0,
  NotEmpty = 1,
  NotEmptyNotBlank = 2,
  NotBlank = 3,
  FixedLength = 4,
};

// What the keyboard window shows.
struct Request {
  std::string hint{};
  std::string text{};                  // the initial text
  std::uint64_t max_length = 0;        // in UTF-16 code units
  std::vector<std::string> buttons{};  // left to right
  ValidInput valid = ValidInput::Anything;
  friend bool operator==(const Request&, const Request&) = default;

  // Whether the text may be confirmed: at most max_length UTF-16 units, and what `valid`
  // asks ("blank" is made only of Unicode white space).
  [[nodiscard]] bool accepts(std::string_view typed) const;
};

struct Keyboard {
  std::optional<Request> request;  // absent when no request is pending
  // The title's configuration, zero-padded to KEYBOARD_CONFIGURATION_SIZE bytes.
  std::vector<std::uint8_t> configuration;
  std::uint32_t handle_resolved = 0;  // whether the title's handle resolved (0 or 1)
  std::uint32_t object_index = 0;     // the object it resolved to
  bool holds_object = false;          // the service holds a reference on object_index

  [[nodiscard]] bool pending() const { return request.has_value(); }

  // The title starts the keyboard with its configuration bytes and the object its handle
  // resolved to; replaces any pending request.
  static void parse_request(System& system, std::vector<std::uint8_t> configuration,
                            bool handle_resolved, std::uint32_t object_index);

  // The front end's answer: the text (UTF-8) goes to the title's shared memory, the result into
  // the configuration, which is posted back as the applet's closing parameter. -1 when no
  // request is pending (nothing changes), else 0.
  static int answer(System& system, std::string_view text, std::uint32_t button);
};

}  // namespace velmor::core::services
