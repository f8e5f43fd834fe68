// The ports the dispatcher routes to: each port name with its service's handler, and the
// network ports that answer a fixed error when their handler declines.
//
// A service comes in by putting its handler in its rows of the table in port_table.cpp; until
// then those rows hold `decline`, so their requests get the dispatcher's own answer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "velmor-core/src/kernel/result_code.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/dispatch_target.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::services {

// Writes a whole reply and answers true, or writes nothing and answers false. The file
// system's handler has this form itself (its sessions differ by ID); the others come in
// through `plain` or, knowing their port by name, `with_name`.
using Handler = bool (*)(System& system, CommandBuffer buffer, std::uint32_t header,
                         const DispatchTarget& target);

struct Port {
  std::string_view name;
  Handler handler;
};

struct NetworkPort {
  std::string_view name;
  kernel::ResultCode result;
  std::string_view result_name;
};

inline constexpr kernel::ResultCode RESULT_NOT_CONNECTED{0xC8809C0C};
inline constexpr kernel::ResultCode RESULT_WIRELESS_OFF{0xC9411002};

// The handler of a service that has not landed: declines every command.
bool decline(System& system, CommandBuffer buffer, std::uint32_t header,
             const DispatchTarget& target);

// Adapters from the handler forms the services take to the table's form.
template <bool (*F)(System&, CommandBuffer, std::uint32_t)>
bool plain(System& system, CommandBuffer buffer, std::uint32_t header, const DispatchTarget&) {
  return F(system, buffer, header);
}
template <bool (*F)(System&, CommandBuffer, std::uint32_t, std::string_view)>
bool with_name(System& system, CommandBuffer buffer, std::uint32_t header,
               const DispatchTarget& target) {
  return F(system, buffer, header, port_name(target));
}

[[nodiscard]] std::span<const Port> ports();
[[nodiscard]] std::span<const NetworkPort> network_ports();

// The row of the port with exactly this name (length first, then bytes); null when none.
[[nodiscard]] const Port* find_port(std::string_view name);
// The handler of the port with exactly this name, else the miscellaneous handler.
[[nodiscard]] Handler handler_for(std::string_view name);
// The network answer of a stub network port; null for any other name.
[[nodiscard]] const NetworkPort* network_port(std::string_view name);

}  // namespace velmor::core::services
