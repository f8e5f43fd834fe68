// The System's parts as the supervisor calls' context.
#include "velmor-core/src/kernel/svc/system_dispatch.hpp"

#include "velmor-core/src/system/system.hpp"

namespace velmor::core::kernel::svc {

SvcContext context_of(System& system, SvcHost& host) {
  // Both pointers are dereferenced here, so the System's memory and kernel must exist before a
  // context is made.
  return SvcContext{system.cpu,
                    *system.memory,
                    *system.kernel,
                    host,
                    system.process_exited,
                    system.break_called,
                    system.debug_output,
                    system.unimplemented_svcs,
                    system.recent_pcs,
                    system.recent_pc_index};
}

void dispatch(System& system, SvcHost& host, std::uint32_t number) {
  SvcContext ctx = context_of(system, host);
  // The SvcContext argument selects the overload that looks the call up by its number, so this is
  // not a recursion.
  dispatch(ctx, number);
}

}  // namespace velmor::core::kernel::svc
