// The install folder of recompiled libraries, and the openings of native code, which answer
// that this build has none.
#include "velmor-core/src/native_code/native_code.hpp"

#include <fmt/format.h>

#include <system_error>

#include "velmor-base/src/switches.hpp"

namespace velmor::core::native_code {

std::optional<std::filesystem::path> library_install_dir() {
  if (const auto data = base::env_text("XDG_DATA_HOME"); data && !data->empty()) {
    return std::filesystem::path(*data) / "castforge";
  }
  if (const auto home = base::env_text("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / "castforge";
  }
  return std::nullopt;
}

std::filesystem::path library_file_in(const std::filesystem::path& folder, std::uint64_t title_id) {
  return folder / fmt::format("{:016X}.so", title_id);
}

std::optional<std::filesystem::path> installed_library_path(std::uint64_t title_id) {
  const auto dir = library_install_dir();
  if (!dir) return std::nullopt;
  std::filesystem::path path = library_file_in(*dir, title_id);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

OpenedCode load_library(const std::filesystem::path& /*path*/) {
  return std::unexpected(std::string(NO_NATIVE_CODE));
}

OpenedCode library_from_linked(const LinkedCode& /*linked*/) {
  return std::unexpected(std::string(NO_NATIVE_CODE));
}

OpenedCode compile_aot(std::uint64_t /*title_id*/, std::span<const std::uint8_t> /*code*/) {
  return std::unexpected(std::string(NO_NATIVE_CODE));
}

}  // namespace velmor::core::native_code
