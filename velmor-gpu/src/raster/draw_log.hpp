// The draw entry's size statistics under VELMOR_DRAW_LOG: process-wide tallies logged and
// reset every 2000 array draws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmor::gpu::raster {

inline constexpr std::uint64_t DRAW_LOG_PERIOD = 2000;

[[nodiscard]] bool draw_log();

// Adds an array draw of `count` vertices; every 2000th answers the line to log (the tallies
// then start again).
[[nodiscard]] std::optional<std::string> note_draw_size(std::uint32_t count);
// Adds a draw's unique vertex count, with its own period.
[[nodiscard]] std::optional<std::string> note_unique_vertices(std::uint64_t unique);

}  // namespace velmor::gpu::raster
