// The override table.
#include "qel-common/src/hooks/override_table.hpp"

#include <bit>

#include "qel-common/src/hooks/aspect.hpp"
#include "qel-common/src/hooks/camera_look.hpp"
#include "qel-common/src/hooks/dash.hpp"
#include "qel-common/src/hooks/report_hooks.hpp"
#include "qel-common/src/hooks/reticle.hpp"

namespace qel::hooks {
namespace {

using velmor::aot::runtime::NativeOverride;

// Builds the table that ties replaced guest addresses to native hooks, and hands it out only for a
// matching release. Both arrays are joined by index, so a hook's position decides which function
// it replaces. The three-argument lookup does the matching; the shorter one passes it the build's
// own release.
std::uint64_t hook_address(Hook hook) {
  return std::bit_cast<std::uint64_t>(hook);
}

// Both arrays are built on the first call and live until the program ends, so a returned span
// stays valid.
const std::array<NativeOverride, OVERRIDE_COUNT>& table() {
  static const std::array<Hook, OVERRIDE_COUNT> hooks = {&hook_report_on_foot,
                                                         &hook_report_flying,
                                                         &hook_air_reticle_idle,
                                                         &hook_reticle_update,
                                                         &hook_camera_look,
                                                         &hook_projection_aspect_0,
                                                         &hook_projection_aspect_1,
                                                         &hook_projection_aspect_2,
                                                         &hook_dash_detect,
                                                         &hook_sprint_gate,
                                                         &hook_look_flag};
  static const std::array<NativeOverride, OVERRIDE_COUNT> entries = [] {
    std::array<NativeOverride, OVERRIDE_COUNT> made{};
    for (std::size_t i = 0; i < OVERRIDE_COUNT; ++i) {
      // Slot 9 pairs 0x004BBF34 with hook_sprint_gate. Reordering one array alone would attach
      // hooks to the wrong functions.
      made[i] = {OVERRIDE_ADDRESSES[i], hook_address(hooks[i])};
    }
    return made;
  }();
  return entries;
}

}  // namespace

std::span<const NativeOverride> native_overrides(std::uint64_t title_id, std::uint64_t code_hash,
                                                 const SupportedRelease& release) {
  // A mismatch yields an empty span, so a caller that loops over it installs nothing.
  if (!release.matches(title_id, code_hash)) return {};
  return table();
}

std::span<const NativeOverride> native_overrides(std::uint64_t title_id, std::uint64_t code_hash) {
  return native_overrides(title_id, code_hash, built_release());
}

}  // namespace qel::hooks
