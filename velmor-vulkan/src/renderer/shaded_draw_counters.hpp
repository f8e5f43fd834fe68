// GPU-shaded vertex-only draws counted by the state of their program's translation, reported
// every 3000 draws; one process-wide set serves every renderer.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace velmor::vulkan::renderer {

inline constexpr std::uint64_t SHADED_DRAWS_REPORTED = 3000;

enum class TranslationState : std::uint8_t {
  Pending = 0,      // a translation was asked for
  Interpreted = 1,  // not decoded, or the translation failed: interpreted for good
  Translated = 2,
};

// Draws or programs per state.
struct StateCounts {
  std::uint64_t pending = 0;
  std::uint64_t interpreted = 0;
  std::uint64_t translated = 0;

  bool operator==(const StateCounts&) const = default;
};

struct ShadedDrawCounters {
  std::atomic<std::uint64_t> pending{0};
  std::atomic<std::uint64_t> interpreted{0};
  std::atomic<std::uint64_t> translated{0};
  std::atomic<std::uint64_t> drawn_while_pending{0};  // never reset

  // Counts one draw; when the three together reach a multiple of 3000, they are taken, zeroed
  // and returned.
  [[nodiscard]] std::optional<StateCounts> count(TranslationState state);
};

// The process-wide counters.
[[nodiscard]] ShadedDrawCounters& shaded_draw_counters();

// "3000 GPU-shaded draws: ..." on velmor_gpu::diag.
void log_shaded_draws(const StateCounts& draws, const StateCounts& programs);

}  // namespace velmor::vulkan::renderer
