// Cells of the core's environment switches.
#include "velmor-memory/core_switches.hpp"

#include "velmor-base/src/switches.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::memory {

// Each function reads its variable inside a function-local static cell, so the first call fixes
// the answer and later changes to the environment go unseen.
std::uint64_t verify_lockstep() {
  static base::OnceCell<std::uint64_t> cell;
  return cell.get([] {
    const auto text = base::env_text("VELMOR_VERIFY_LOCKSTEP");
    // Unset text and text that does not parse both end as 0, which is off.
    return text
        .and_then(
            [](const std::string& t) { return base::parse_unsigned(base::trim_whitespace(t)); })
        .value_or(0);
  });
}

std::uint64_t fast_frame() {
  static base::OnceCell<std::uint64_t> cell;
  // Nothing is trimmed here, so " 5" falls back to 2,000,000.
  return cell.get([] { return base::env_unsigned("VELMOR_FAST_FRAME").value_or(2'000'000); });
}

bool skip_screen_sync() {
  static base::OnceCell<bool> cell;
  return cell.get([] { return base::env_present("VELMOR_SKIP_SCREEN_SYNC"); });
}

const std::optional<std::filesystem::path>& scan_folder() {
  static base::OnceCell<std::optional<std::filesystem::path>> cell;
  return cell.get([] { return base::env_path("VELMOR_SCAN"); });
}

}  // namespace velmor::memory
