// The tools folder by storage mode, and the installed toolchain's compiler.
#include "velmor/src/recompile/zig_tools.hpp"

#include <string>

#include "velmor-base/src/user_folders.hpp"
#include "velmor/src/storage/storage_state.hpp"

namespace velmor::recompile {

// Builds the path of the tools folder from the storage mode, and below it the path of the zig
// program, which counts as a compiler only when a regular file is there. Neither function creates
// anything.
std::optional<std::filesystem::path> zig_tools_dir(
    const std::optional<std::filesystem::path>& data_dir) {
  if (storage::active_mode() != storage::StorageMode::Standard) {
    if (!data_dir) return std::nullopt;
    return *data_dir / "tools";
  }
  const auto cache = base::local_cache_home();
  if (!cache) return std::nullopt;
  return *cache / "velmor" / "tools";
}

std::optional<castforge::compile::CCompiler> zig_compiler(const std::filesystem::path& tools_dir) {
  const std::filesystem::path program = tools_dir / (std::string("zig-") + ZIG_VERSION) / "zig";
  // With an error code, a missing or unreadable path counts as no compiler instead of throwing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(program, error)) return std::nullopt;
  return castforge::compile::CCompiler{program.string(), {"cc"}};
}

}  // namespace velmor::recompile
