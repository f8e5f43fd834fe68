// What a boot gives the port's supported release: the native overrides and the built-in
// function hints.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "qel-common/src/release.hpp"
#include "velmor-aot/src/runtime/aot_frame.hpp"

namespace velmor::app::seams {

// What a boot gives the supported release, held by the application so a test can name another
// release: the release's code hash, its native overrides and its function hints.
struct PortRelease {
  std::optional<std::uint64_t> code_hash;  // none: no code is the supported release
  std::vector<aot::runtime::NativeOverride> overrides;
  std::function<std::vector<std::uint32_t>(std::uint64_t title_id, std::uint64_t code_hash)> hints;

  [[nodiscard]] bool is_release(std::uint64_t title_id, std::uint64_t hash) const {
    return code_hash && title_id == qel::PORT_TITLE_ID && hash == *code_hash;
  }
  // The overrides of this title and code: all for the release's, none for any other.
  [[nodiscard]] std::span<const aot::runtime::NativeOverride> overrides_for(
      std::uint64_t title_id, std::uint64_t hash) const {
    if (!is_release(title_id, hash)) return {};
    return overrides;
  }
};

// The release this build was made for, with the built-in overrides and hints.
[[nodiscard]] PortRelease built_port_release();

}  // namespace velmor::app::seams
