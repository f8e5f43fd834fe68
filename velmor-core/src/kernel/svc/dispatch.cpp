// The table of supervisor-call numbers.
#include "velmor-core/src/kernel/svc/calls.hpp"
#include "velmor-core/src/kernel/svc/svc.hpp"

namespace velmor::core::kernel::svc {

// The function-local static looks the logger up on the first call, and later calls hand back the
// same reference.
log::Logger& svc_log() {
  static auto& logger = log::logger("velmor_core::kernel::svc");
  return logger;
}

// Changes r0 alone, so a handler returns straight after it; any later write to r0 would replace
// the answer.
void invalid_handle(SvcContext& ctx, std::string_view call, std::uint32_t handle) {
  svc_log().warn("{}: handle 0x{:X} does not exist (called from 0x{:08X})", call, handle,
                 calling_address(ctx.cpu));
  answer(ctx.cpu, RESULT_INVALID_HANDLE);
}

GuestThread* thread_of_handle(SvcContext& ctx, std::uint32_t handle) {
  // Turned away before the lookup, so the outcome does not hang on how resolve_handle treats this
  // pseudo-handle.
  if (handle == CURRENT_PROCESS_HANDLE) return nullptr;
  const ThreadObject* object = object_of_handle<ThreadObject>(ctx, handle);
  // The index is checked against the live container before use: with 3 threads, 0 to 2 pass and 3
  // gives null.
  if (object == nullptr || object->thread_index >= ctx.kernel.threads.size()) return nullptr;
  return &ctx.kernel.threads[object->thread_index];
}

namespace {

// Logs a number once but records it and answers on every call, so a title that repeats the call
// cannot flood the log.
void unimplemented(SvcContext& ctx, std::uint32_t number) {
  const cpu::Cpu& c = ctx.cpu;
  // Static, hence shared by all contexts in the process: a second context using the same number
  // logs nothing, yet its own unimplemented_svcs still receives it.
  static log::OnceSet<std::uint32_t> once;
  if (once.first(number)) {
    svc_log().warn(
        "unimplemented svc 0x{:02X} at 0x{:08X} (r0={:08X} r1={:08X} r2={:08X} r3={:08X})", number,
        calling_address(c), c.r[0], c.r[1], c.r[2], c.r[3]);
  }
  ctx.unimplemented_svcs.insert(number);
  // Comes after the warning, which prints the r0 the guest passed.
  answer(ctx.cpu, RESULT_NOT_IMPLEMENTED);
}

}  // namespace

// Handlers take their arguments from the guest registers and write results back into them, so the
// trace has to run before the switch, while r0 to r3 still hold the arguments.
void dispatch(SvcContext& ctx, std::uint32_t number) {
  // Checked first so that the thread lookup and the register reads are skipped when tracing is
  // off.
  if (svc_log().enabled(log::Level::Trace)) {
    const cpu::Cpu& c = ctx.cpu;
    // May be null when no thread is current; the trace then shows "?" for the name.
    const GuestThread* t = ctx.kernel.current_thread();
    svc_log().trace(
        "[{}] svc 0x{:02X} r0={:08X} r1={:08X} r2={:08X} r3={:08X} @0x{:08X} lr 0x{:08X}",
        t != nullptr ? std::string_view(t->name) : std::string_view("?"), number, c.r[0], c.r[1],
        c.r[2], c.r[3], calling_address(c), c.r[14]);
  }
  switch (number) {
    case 0x01:
      return control_memory(ctx);
    case 0x02:
      return query_memory(ctx);
    case 0x03:
      return exit_process(ctx);
    case 0x08:
      return create_thread(ctx);
    case 0x09:
      return exit_thread(ctx);
    case 0x0A:
      return sleep_thread(ctx);
    case 0x0B:
      return get_thread_priority(ctx);
    case 0x0C:
      return set_thread_priority(ctx);
    case 0x13:
      return create_mutex(ctx);
    case 0x14:
      return release_mutex(ctx);
    case 0x15:
      return create_semaphore(ctx);
    case 0x16:
      return release_semaphore(ctx);
    case 0x17:
      return create_event(ctx);
    case 0x18:
      return signal_event(ctx);
    case 0x19:
      return clear_event(ctx);
    case 0x1A:
      return create_timer(ctx);
    case 0x1B:
      return set_timer(ctx);
    case 0x1C:
      return cancel_timer(ctx);
    case 0x1D:
      return clear_timer(ctx);
    case 0x1E:
      return create_memory_block(ctx);
    case 0x1F:
      return map_memory_block(ctx);
    case 0x20:
      return unmap_memory_block(ctx);
    case 0x21:
      return create_address_arbiter(ctx);
    case 0x22:
      return arbitrate_address(ctx);
    case 0x23:
      return close_handle(ctx);
    case 0x24:
      return wait_synchronization1(ctx);
    case 0x25:
      return wait_synchronization_n(ctx);
    case 0x27:
      return duplicate_handle(ctx);
    case 0x28:
      return get_system_tick(ctx);
    case 0x2A:
      return get_system_info(ctx);
    case 0x2B:
      return get_process_info(ctx);
    case 0x2D:
      return connect_to_port(ctx);
    case 0x32:
      return send_sync_request(ctx);
    case 0x35:
      return get_process_id(ctx);
    case 0x37:
      return get_thread_id(ctx);
    case 0x38:
      return get_resource_limit(ctx);
    case 0x39:
      return get_resource_limit_limit_values(ctx);
    case 0x3A:
      return get_resource_limit_current_values(ctx);
    case 0x3C:
      return break_call(ctx);
    case 0x3D:
      return output_debug_string(ctx);
    case 0x70:
      return control_process_memory(ctx);
    // Calls the title may make that need no work here.
    case 0x11:
    // Only r0 changes for this group; the other registers keep what the guest left in them.
    case 0x54:
    case 0x55:
    case 0x56:
      return answer(ctx.cpu, RESULT_SUCCESS);
    default:
      return unimplemented(ctx, number);
  }
}

}  // namespace velmor::core::kernel::svc
