// Compiled x86-64 code as the running title's code source.
#pragma once

#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-core/src/native_code/code_source.hpp"

namespace velmor::core::native_code {

class AotCodeSource final : public CodeSource {
 public:
  explicit AotCodeSource(aot::runtime::AotRuntime runtime) : runtime_(std::move(runtime)) {}

  // Modules have no compiled code: nothing changes.
  void find_changed_functions(std::string_view /*module_name*/, std::uint32_t /*base*/,
                              memory::GuestMemory& /*memory*/) override {}
  [[nodiscard]] const void* lookup(std::uint32_t key) override { return runtime_.lookup(key); }
  std::uint64_t refresh_after_code_change(memory::GuestMemory& memory) override;
  [[nodiscard]] bool sees_code_changes() const override { return true; }
  void install_overrides(std::span<const NativeOverride> overrides,
                         const std::optional<HookStateBytes>& hook_state) override;
  // Runs the native code (native_bridge.cpp).
  NativeRun run(cpu::Cpu& cpu, memory::GuestMemory& memory, std::uint64_t budget) override;
  [[nodiscard]] std::string describe() const override { return runtime_.describe(); }

  [[nodiscard]] aot::runtime::AotRuntime& runtime() { return runtime_; }

 private:
  aot::runtime::AotRuntime runtime_;
};

}  // namespace velmor::core::native_code
