// The supported release's boot extras.
#include "velmor/src/app/seams/port_release.hpp"

#include "qel-common/src/hints/builtin_hints.hpp"
#include "qel-common/src/hooks/override_table.hpp"

namespace velmor::app::seams {

PortRelease built_port_release() {
  PortRelease release;
  release.code_hash = qel::built_release().code_hash;
  // Without a hash the overrides stay empty and is_release() refuses every title.
  if (release.code_hash) {
    const auto overrides = qel::hooks::native_overrides(qel::PORT_TITLE_ID, *release.code_hash);
    // Copied into the release's own vector, which overrides_for() hands out as a span; that span
    // must not outlive the release.
    release.overrides.assign(overrides.begin(), overrides.end());
  }
  release.hints = [](std::uint64_t title_id, std::uint64_t code_hash) {
    return qel::hints::builtin_function_hints(title_id, code_hash);
  };
  return release;
}

}  // namespace velmor::app::seams
