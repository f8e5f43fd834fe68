// The shaded-draw counters and their report.
#include "velmor-vulkan/src/renderer/shaded_draw_counters.hpp"

#include "velmor-vulkan/src/renderer/hardware_log.hpp"

namespace velmor::vulkan::renderer {

std::optional<StateCounts> ShadedDrawCounters::count(TranslationState state) {
  switch (state) {
    case TranslationState::Pending:
      // Relaxed order is enough because the counters guard no other data. A pending draw also goes
      // into drawn_while_pending, which stays out of the total below so that the draw isn't
      // counted twice.
      pending.fetch_add(1, std::memory_order_relaxed);
      drawn_while_pending.fetch_add(1, std::memory_order_relaxed);
      break;
    case TranslationState::Interpreted:
      interpreted.fetch_add(1, std::memory_order_relaxed);
      break;
    case TranslationState::Translated:
      translated.fetch_add(1, std::memory_order_relaxed);
      break;
  }
  const std::uint64_t total = pending.load(std::memory_order_relaxed) +
                              interpreted.load(std::memory_order_relaxed) +
                              translated.load(std::memory_order_relaxed);
  // Another thread may zero the counters after this call's increment. As 0 % 3000 is 0 too, the
  // first test keeps that from returning a report of no draws.
  if (total == 0 || total % SHADED_DRAWS_REPORTED != 0) return std::nullopt;
  // Each exchange reads and zeroes in one step, so a draw added by another thread is either in
  // this report or left for the next.
  return StateCounts{.pending = pending.exchange(0, std::memory_order_relaxed),
                     .interpreted = interpreted.exchange(0, std::memory_order_relaxed),
                     .translated = translated.exchange(0, std::memory_order_relaxed)};
}

ShadedDrawCounters& shaded_draw_counters() {
  static ShadedDrawCounters counters;
  return counters;
}

void log_shaded_draws(const StateCounts& draws, const StateCounts& programs) {
  // The 3000 is plain text here and has to change together with SHADED_DRAWS_REPORTED.
  diag_log().info(
      "3000 GPU-shaded draws: {} pending, {} interpreted for good, {} translated; programs now {} "
      "pending, {} failed, {} done",
      draws.pending, draws.interpreted, draws.translated, programs.pending, programs.interpreted,
      programs.translated);
}

}  // namespace velmor::vulkan::renderer
