// What a SendSyncRequest names: a client session (port name and session ID) or a client port.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace velmor::core::services {

struct SessionTarget {
  std::string port_name;
  std::uint32_t session_id = 0;
};

struct PortTarget {
  std::string port_name;
};

using DispatchTarget = std::variant<SessionTarget, PortTarget>;

[[nodiscard]] inline const std::string& port_name(const DispatchTarget& target) {
  return std::visit([](const auto& t) -> const std::string& { return t.port_name; }, target);
}

}  // namespace velmor::core::services
