// Ports and sessions, Break and the guest's debug text.
#include <algorithm>
#include <vector>

#include "velmor-base/src/text.hpp"
#include "velmor-core/src/kernel/svc/calls.hpp"

namespace velmor::core::kernel::svc {
namespace {

// The bound handed to read_cstring, so a guest name without a terminator cannot make the read run
// on.
constexpr std::uint32_t PORT_NAME_MAX = 12;
constexpr std::uint32_t DEBUG_STRING_MAX = 4096;
// The ring holds up to 64 addresses, but the log shows just the newest 24 of them.
constexpr std::size_t BREAK_TRAIL = 24;

std::string_view break_reason(std::uint32_t reason) {
  switch (reason) {
    case 0:
      return "panic";
    case 1:
      return "assert";
    case 2:
      return "user";
    default:
      return "unknown";
  }
}

}  // namespace

void connect_to_port(SvcContext& ctx) {
  const std::string name = ctx.memory.read_cstring(ctx.cpu.r[1], PORT_NAME_MAX);
  svc_log().debug("svcConnectToPort(\"{}\")", name);
  // Every connect inserts a fresh ClientPort, even for a name connected before. The name is not
  // checked here, so an unknown port also gets a handle.
  const std::uint32_t index = ctx.kernel.insert_object(ClientPort{name});
  const std::uint32_t handle = ctx.kernel.handles.insert(ctx.kernel, index, name);
  answer(ctx.cpu, RESULT_SUCCESS);
  ctx.cpu.r[1] = handle;
}

void send_sync_request(SvcContext& ctx) {
  const std::uint32_t handle = ctx.cpu.r[0];
  const auto index = ctx.kernel.resolve_handle(handle);
  if (!index) {
    svc_log().warn("svcSendSyncRequest on invalid handle 0x{:X}", handle);
    return answer(ctx.cpu, RESULT_INVALID_HANDLE);
  }
  // Copies: the service may create objects, which can move the table's slots.
  if (const ClientSession* session = ctx.kernel.objects.as<ClientSession>(*index)) {
    const std::string port = session->port_name;
    const std::uint32_t id = session->session_id;
    // Success goes into r0 before the dispatch, so that a result the host writes there is not
    // overwritten afterwards.
    answer(ctx.cpu, RESULT_SUCCESS);
    ctx.host.dispatch_service(port, id);
    return;
  }
  if (const ClientPort* port = ctx.kernel.objects.as<ClientPort>(*index)) {
    const std::string name = port->port_name;
    answer(ctx.cpu, RESULT_SUCCESS);
    // No session id tells the host that the request came through a port handle.
    ctx.host.dispatch_service(name, std::nullopt);
    return;
  }
  // The kind is looked up only for the log line. An index past the table reads as an empty slot
  // instead of running off the end.
  const auto& slots = ctx.kernel.objects.slots();
  svc_log().warn("svcSendSyncRequest on a {} handle",
                 kind_name(*index < slots.size() ? slots[*index] : ObjectSlot{}));
  answer(ctx.cpu, RESULT_INVALID_HANDLE);
}

void break_call(SvcContext& ctx) {
  const cpu::Cpu& c = ctx.cpu;
  svc_log().error("guest called svcBreak ({}) at 0x{:08X}", break_reason(c.r[0]),
                  calling_address(c));
  svc_log().error("{}", c.fmt_display());
  svc_log().error("the instructions leading here were:");
  // Oldest first: the ring's next write position holds the oldest address.
  std::vector<std::uint32_t> trail;
  for (std::size_t i = 0; i < RECENT_PC_COUNT; ++i) {
    // With recent_pc_index at 70, i = 0 reads slot 6, the oldest entry, and i = 63 reads slot 5,
    // the newest.
    const std::uint32_t pc = ctx.recent_pcs[(ctx.recent_pc_index + i) % RECENT_PC_COUNT];
    // Zero counts as a slot not yet filled, so an early break gives a shorter trail.
    if (pc != 0) trail.push_back(pc);
  }
  // A full trail of 64 gives skip = 40 and logs entries 40 to 63; a trail of 10 gives 0 and is
  // logged whole.
  const std::size_t skip = trail.size() > BREAK_TRAIL ? trail.size() - BREAK_TRAIL : 0;
  for (std::size_t i = skip; i < trail.size(); ++i) {
    // Bit 0 is the Thumb flag and not part of the address: 0x00100205 prints as 0x00100204 T.
    svc_log().error("  0x{:08X} {}", trail[i] & ~1u, (trail[i] & 1) != 0 ? "T" : "A");
  }
  // No result is written to r0. The flag is the signal for the run loop, which has to look at it
  // after the call.
  ctx.break_called = true;
}

void output_debug_string(SvcContext& ctx) {
  // Clamped before the buffer is made, so the guest's length cannot size the allocation: 10000
  // becomes 4096, and the rest of the text is dropped.
  const std::uint32_t length = std::min(ctx.cpu.r[1], DEBUG_STRING_MAX);
  std::vector<std::uint8_t> bytes(length);
  ctx.memory.read_bytes(ctx.cpu.r[0], bytes);
  const std::string decoded = base::utf8_lossy(bytes);
  // Only the end is trimmed: a leading indent is part of what the title prints.
  std::string_view text = decoded;
  const std::string_view trimmed = base::trim_whitespace(text);
  // trimmed points into text, so its offset plus its size is where the kept part ends: for "  hi
  // \n" that is 2 + 2, which keeps "  hi". The empty case is split off because an empty view need
  // not point into text.
  text =
      trimmed.empty()
          ? std::string_view{}
          : text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
  svc_log().info("[guest] {}", text);
  ctx.debug_output.insert(ctx.debug_output.end(), text.begin(), text.end());
  // One newline ends each call's text, even when trimming left nothing, so successive calls do not
  // run together.
  ctx.debug_output.push_back('\n');
  answer(ctx.cpu, RESULT_SUCCESS);
}

}  // namespace velmor::core::kernel::svc
