// Routing one request: the port's handler, then the network answer of a stub network port,
// then the empty success of a command nobody implements.
#include "velmor-core/src/services/dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/kernel/result_code_format.hpp"
#include "velmor-core/src/services/port_table.hpp"
#include "velmor-core/src/services/unimplemented_commands.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// Limits only the warning. A request with 12 normal words has words 1 to 8 listed, and its answer
// is the same.
constexpr std::uint32_t LISTED_WORDS_MAX = 8;
constexpr std::uint32_t ZEROED_WORDS = 7;

log::Logger& services_log() {
  static log::Logger& logger = log::logger("velmor_core::services");
  return logger;
}

void reply_network(System& system, CommandBuffer buffer, std::uint16_t id,
                   const NetworkPort& port) {
  // Returns the count before this answer and adds one, so 0 marks the first. The counts live in
  // the service states, which keeps a restored record from warning again.
  const std::uint32_t before =
      count_answer(system.service_states.unimplemented_commands, port.name, id);
  if (before == 0) {
    services_log().warn(
        "network service {} command 0x{:04X}: no network, replying {} ({}) instead of stubbing "
        "success",
        port.name, id, port.result_name, port.result);
  }
  buffer.reply_result(id, port.result);
}

}  // namespace

void dispatch(System& system, DispatchTarget target) {
  const kernel::GuestThread* thread = system.kernel->current_thread();
  if (thread == nullptr) return;
  // The request is read from this buffer and the reply overwrites it, so the header is taken out
  // before any handler runs.
  const CommandBuffer buffer = command_buffer_of(*system.memory, thread->tls_address);
  const std::uint32_t header = buffer.read(0);
  const std::uint16_t id = command_id(header);
  // A copy: the handler may replace what the target refers to.
  const std::string name = port_name(target);
  services_log().trace("IPC {} cmd 0x{:04X} ({} normal, {} translate)", name, id,
                       normal_count(header), translate_count(header));
  // A handler that returns false has declined the command, which then falls through to the network
  // answer or the empty success.
  if (handler_for(name)(system, buffer, header, target)) return;
  if (const NetworkPort* port = network_port(name)) return reply_network(system, buffer, id, *port);
  reply_unimplemented(system, buffer, header, name);
}

void reply_unimplemented(System& system, CommandBuffer buffer, std::uint32_t header,
                         std::string_view port_name) {
  const std::uint16_t id = command_id(header);
  // Counted by port and command ID alone, so the same command with other arguments does not warn
  // again.
  if (count_answer(system.service_states.unimplemented_commands, port_name, id) == 0) {
    std::string words;
    // The arguments must be listed before the reply below overwrites them.
    const std::uint32_t listed = std::min(normal_count(header), LISTED_WORDS_MAX);
    for (std::uint32_t i = 1; i <= listed; ++i) {
      if (i > 1) words += ", ";
      words += fmt::format("0x{:08X}", buffer.read(i));
    }
    services_log().warn("unimplemented {} command 0x{:04X}({})", port_name, id, words);
  }
  buffer.write(0, make_header(id, 1, 0));
  // The header announces one word, the result, yet words 2 to 7 are cleared too, so a caller that
  // reads further finds zeros and not its own arguments.
  for (std::uint32_t i = 1; i <= ZEROED_WORDS; ++i) buffer.write(i, 0);
}

}  // namespace velmor::core::services
