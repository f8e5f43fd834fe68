// The play reports.
#include "qel-common/src/hooks/report_hooks.hpp"

#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/hooks/override_table.hpp"

namespace qel::hooks {
namespace {

// Writes the kind of play into the mailbox and then runs the replaced function, in that order, so
// the mode is already visible to the body and stays written even if the depth limit refuses the
// call.
void report_then_run(AotFrame* frame, std::uint64_t body, std::uint32_t mode, std::size_t slot) {
  const HookFrame hook{frame, body};
  hook_write32(hook.ctx(), GAME_MODE, mode);
  run_replaced_function(hook, static_cast<std::uint32_t>(OVERRIDE_ADDRESSES[slot]));
}

}  // namespace

extern "C" {
void hook_report_on_foot(AotFrame* frame, std::uint64_t body) noexcept {
  report_then_run(frame, body, GAME_ON_FOOT, SLOT_REPORT_ON_FOOT);
}
void hook_report_flying(AotFrame* frame, std::uint64_t body) noexcept {
  report_then_run(frame, body, GAME_FLYING, SLOT_REPORT_FLYING);
}
}

}  // namespace qel::hooks
