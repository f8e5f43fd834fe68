// The running title's prebuilt native code, as far as the code-module service uses it: told
// whenever a module's code appears at an address or goes away, so that native functions whose
// guest code no longer matches fall back to the interpreter.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmor::core::memory {
class GuestMemory;
}

namespace velmor::core::rurodiriro {

class CodeSource {
 public:
  virtual ~CodeSource() = default;
  // The module named `module_name` now lives at base, or was unloaded (base 0).
  virtual void find_changed_functions(std::string_view module_name, std::uint32_t base,
                                      memory::GuestMemory& memory) = 0;
};

}  // namespace velmor::core::rurodiriro
