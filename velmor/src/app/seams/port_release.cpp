// The supported release's key, and the stand-ins of its hints and overrides.
#include "velmor/src/app/seams/port_release.hpp"

namespace velmor::app::seams {

bool is_supported_release(std::uint64_t title_id, std::uint64_t code_hash) {
#ifdef VELMOR_RELEASE_CODE_HASH
  return title_id == PORT_TITLE_ID && code_hash == std::uint64_t{VELMOR_RELEASE_CODE_HASH};
#else
  (void)title_id;
  (void)code_hash;
  return false;
#endif
}

std::vector<std::uint32_t> builtin_function_hints(std::uint64_t /*title_id*/,
                                                  std::uint64_t /*code_hash*/) {
  return {};
}

std::span<const aot::runtime::NativeOverride> port_native_overrides() {
  return {};
}

PortRelease built_port_release() {
  PortRelease release;
#ifdef VELMOR_RELEASE_CODE_HASH
  release.code_hash = std::uint64_t{VELMOR_RELEASE_CODE_HASH};
#endif
  const std::span<const aot::runtime::NativeOverride> overrides = port_native_overrides();
  release.overrides.assign(overrides.begin(), overrides.end());
  release.hints = &builtin_function_hints;
  return release;
}

}  // namespace velmor::app::seams
