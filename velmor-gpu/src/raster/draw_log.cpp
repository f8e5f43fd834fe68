// Draw-size tallies of the draw entry.
#include "velmor-gpu/src/raster/draw_log.hpp"

#include <fmt/format.h>

#include <atomic>

#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/switch_rules.hpp"

namespace velmor::gpu::raster {
namespace {

// Draws of this many vertices or more count as large, of fewer than SMALL_BELOW as small.
constexpr std::uint32_t LARGE_FROM = 500;
// Exclusive bound: 12 is small and 13 is not, which is what the log line's "12 or fewer" says.
constexpr std::uint32_t SMALL_BELOW = 13;

// Two groups with a period each. draws and unique_draws keep counting up, while the other fields
// go back to zero when their line is written.
struct Tallies {
  std::atomic<std::uint64_t> draws{0};
  std::atomic<std::uint64_t> vertices{0};
  std::atomic<std::uint64_t> large_draws{0};
  std::atomic<std::uint64_t> large_vertices{0};
  std::atomic<std::uint64_t> small_draws{0};
  std::atomic<std::uint64_t> unique_draws{0};
  std::atomic<std::uint64_t> unique_vertices{0};
};

Tallies& tallies() {
  static Tallies t;
  return t;
}

// fetch_add returns the count before the addition, hence the + 1: call 2000 sees 1999 and answers
// true. Each number goes to one caller, so one thread ends each period.
bool period_ends(std::atomic<std::uint64_t>& draws) {
  return (draws.fetch_add(1, std::memory_order_relaxed) + 1) % DRAW_LOG_PERIOD == 0;
}

}  // namespace

bool draw_log() {
  static base::OnceCell<bool> cell;
  return cell.get([] { return presence(raw_env("VELMOR_DRAW_LOG")); });
}

std::optional<std::string> note_draw_size(std::uint32_t count) {
  Tallies& t = tallies();
  // Added before the period check, so the 2000th draw is part of its own line.
  t.vertices.fetch_add(count, std::memory_order_relaxed);
  if (count >= LARGE_FROM) {
    t.large_draws.fetch_add(1, std::memory_order_relaxed);
    t.large_vertices.fetch_add(count, std::memory_order_relaxed);
  }
  if (count < SMALL_BELOW) t.small_draws.fetch_add(1, std::memory_order_relaxed);
  if (!period_ends(t.draws)) return std::nullopt;
  // exchange reads and clears in one step, so no addition from another thread is lost between the
  // two. The text spells out 2000, 500 and 12 and must change along with the constants.
  return fmt::format(
      "2000 draws: {} vertices, {} draws of 500+ vertices hold {} of them, {} draws of 12 or "
      "fewer",
      t.vertices.exchange(0), t.large_draws.exchange(0), t.large_vertices.exchange(0),
      t.small_draws.exchange(0));
}

std::optional<std::string> note_unique_vertices(std::uint64_t unique) {
  Tallies& t = tallies();
  t.unique_vertices.fetch_add(unique, std::memory_order_relaxed);
  if (!period_ends(t.unique_draws)) return std::nullopt;
  return fmt::format("2000 draws: {} unique vertices shaded", t.unique_vertices.exchange(0));
}

}  // namespace velmor::gpu::raster
