// The compiled x86-64 code source: staleness and overrides go to the runtime.
#include "velmor-core/src/native_code/aot_code_source.hpp"

#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::native_code {

std::uint64_t AotCodeSource::refresh_after_code_change(memory::GuestMemory& memory) {
  return runtime_.refresh_stale(memory);
}

void AotCodeSource::install_overrides(std::span<const NativeOverride> overrides,
                                      const std::optional<HookStateBytes>& hook_state) {
  runtime_.set_native_overrides(overrides);
  if (hook_state) runtime_.set_hook_state(*hook_state);
}

}  // namespace velmor::core::native_code
