// The software keyboard applet's state: the title's pending request for text, kept until the
// front end answers it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

struct Keyboard {
  // The title's keyboard configuration while a request is pending.
  std::optional<std::vector<std::uint8_t>> configuration;
  std::uint32_t handle_resolved = 0;  // whether the title's handle resolved (0 or 1)
  std::uint32_t object_index = 0;     // the object it resolved to
  bool holds_object = false;          // the service holds a reference on object_index

  [[nodiscard]] bool pending() const { return configuration.has_value(); }

  // The title starts the keyboard with its configuration bytes and the object its handle
  // resolved to; replaces any pending request.
  static void parse_request(System& system, std::vector<std::uint8_t> configuration,
                            bool handle_resolved, std::uint32_t object_index);
};

}  // namespace velmor::core::services
