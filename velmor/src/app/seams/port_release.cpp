// The supported release's boot extras, with the stand-in of its overrides.
#include "velmor/src/app/seams/port_release.hpp"

#include "qel-common/src/hints/builtin_hints.hpp"

namespace velmor::app::seams {

std::span<const aot::runtime::NativeOverride> port_native_overrides() {
  return {};
}

PortRelease built_port_release() {
  PortRelease release;
  release.code_hash = qel::built_release().code_hash;
  const std::span<const aot::runtime::NativeOverride> overrides = port_native_overrides();
  release.overrides.assign(overrides.begin(), overrides.end());
  release.hints = [](std::uint64_t title_id, std::uint64_t code_hash) {
    return qel::hints::builtin_function_hints(title_id, code_hash);
  };
  return release;
}

}  // namespace velmor::app::seams
