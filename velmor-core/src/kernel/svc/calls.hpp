// The supervisor calls by family, and what they share: the log, the calling address, 64-bit
// arguments and the invalid-handle answer.
#pragma once

#include <cstdint>
#include <string_view>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/kernel/kernel.hpp"
#include "velmor-core/src/kernel/result_code.hpp"
#include "velmor-core/src/kernel/svc/svc.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::kernel::svc {

[[nodiscard]] log::Logger& svc_log();

// The address the calls report as the SVC's: r15 - 8 in ARM state, r15 - 4 in Thumb state.
[[nodiscard]] inline std::uint32_t calling_address(const cpu::Cpu& cpu) {
  return cpu.r[15] - (cpu.cpsr.t != 0 ? 4u : 8u);
}

[[nodiscard]] inline std::int64_t arg64(const cpu::Cpu& cpu, int low, int high) {
  return static_cast<std::int64_t>(std::uint64_t{cpu.r[static_cast<std::size_t>(high)]} << 32 |
                                   cpu.r[static_cast<std::size_t>(low)]);
}

inline void answer(cpu::Cpu& cpu, ResultCode code) {
  cpu.r[0] = code.raw;
}

// "{call}: handle 0x{:X} does not exist (called from 0x{:08X})", and r0 = invalid handle.
void invalid_handle(SvcContext& ctx, std::string_view call, std::uint32_t handle);

// The thread a thread handle names (the current-thread pseudo-handle or a Thread handle; the
// process pseudo-handle is not one), or null.
[[nodiscard]] GuestThread* thread_of_handle(SvcContext& ctx, std::uint32_t handle);

// The object a handle names when it is of kind T, else null.
template <class T>
[[nodiscard]] T* object_of_handle(SvcContext& ctx, std::uint32_t handle) {
  const auto index = ctx.kernel.resolve_handle(handle);
  return index ? ctx.kernel.objects.as<T>(*index) : nullptr;
}

// Threads and time.
void exit_process(SvcContext& ctx);
void create_thread(SvcContext& ctx);
void exit_thread(SvcContext& ctx);
void sleep_thread(SvcContext& ctx);
void get_thread_priority(SvcContext& ctx);
void set_thread_priority(SvcContext& ctx);
void get_thread_id(SvcContext& ctx);
void get_system_tick(SvcContext& ctx);

// Synchronisation objects and handles.
void create_mutex(SvcContext& ctx);
void release_mutex(SvcContext& ctx);
void create_semaphore(SvcContext& ctx);
void release_semaphore(SvcContext& ctx);
void create_event(SvcContext& ctx);
void signal_event(SvcContext& ctx);
void clear_event(SvcContext& ctx);
void create_timer(SvcContext& ctx);
void set_timer(SvcContext& ctx);
void cancel_timer(SvcContext& ctx);
void clear_timer(SvcContext& ctx);
void close_handle(SvcContext& ctx);
void duplicate_handle(SvcContext& ctx);
void wait_synchronization1(SvcContext& ctx);
void wait_synchronization_n(SvcContext& ctx);
void create_address_arbiter(SvcContext& ctx);
void arbitrate_address(SvcContext& ctx);

// Memory.
void control_memory(SvcContext& ctx);
void control_process_memory(SvcContext& ctx);
void query_memory(SvcContext& ctx);
void create_memory_block(SvcContext& ctx);
void map_memory_block(SvcContext& ctx);
void unmap_memory_block(SvcContext& ctx);

// Information and resource limits.
void get_system_info(SvcContext& ctx);
void get_process_info(SvcContext& ctx);
void get_process_id(SvcContext& ctx);
void get_resource_limit(SvcContext& ctx);
void get_resource_limit_limit_values(SvcContext& ctx);
void get_resource_limit_current_values(SvcContext& ctx);

// Ports, sessions and debugging.
void connect_to_port(SvcContext& ctx);
void send_sync_request(SvcContext& ctx);
void break_call(SvcContext& ctx);
void output_debug_string(SvcContext& ctx);

}  // namespace velmor::core::kernel::svc
