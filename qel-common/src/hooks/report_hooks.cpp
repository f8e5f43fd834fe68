// The play reports and the hooks that only run their function.
#include "qel-common/src/hooks/report_hooks.hpp"

#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/hooks/override_table.hpp"

namespace qel::hooks {
namespace {

void report_then_run(AotFrame* frame, std::uint64_t body, std::uint32_t mode, std::size_t slot) {
  const HookFrame hook{frame, body};
  hook_write32(hook.ctx(), GAME_MODE, mode);
  run_replaced_function(hook, static_cast<std::uint32_t>(OVERRIDE_ADDRESSES[slot]));
}

void run_only(AotFrame* frame, std::uint64_t body, std::size_t slot) {
  run_replaced_function({frame, body}, static_cast<std::uint32_t>(OVERRIDE_ADDRESSES[slot]));
}

}  // namespace

extern "C" {
void hook_report_on_foot(AotFrame* frame, std::uint64_t body) noexcept {
  report_then_run(frame, body, GAME_ON_FOOT, SLOT_REPORT_ON_FOOT);
}
void hook_report_flying(AotFrame* frame, std::uint64_t body) noexcept {
  report_then_run(frame, body, GAME_FLYING, SLOT_REPORT_FLYING);
}
void hook_air_reticle_idle(AotFrame* frame, std::uint64_t body) noexcept {
  run_only(frame, body, SLOT_AIR_RETICLE_IDLE);
}
void hook_reticle_update(AotFrame* frame, std::uint64_t body) noexcept {
  run_only(frame, body, SLOT_RETICLE_UPDATE);
}
void hook_dash_detect(AotFrame* frame, std::uint64_t body) noexcept {
  run_only(frame, body, SLOT_DASH_DETECT);
}
void hook_sprint_gate(AotFrame* frame, std::uint64_t body) noexcept {
  run_only(frame, body, SLOT_SPRINT_GATE);
}
void hook_look_flag(AotFrame* frame, std::uint64_t body) noexcept {
  run_only(frame, body, SLOT_LOOK_FLAG);
}
}

}  // namespace qel::hooks
