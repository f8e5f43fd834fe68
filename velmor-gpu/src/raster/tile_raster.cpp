// The bands of a parallel draw: the copies cut into strips of 8 rows, one band per strip.
#include "velmor-gpu/src/raster/tile_raster.hpp"

#include <algorithm>

namespace velmor::gpu::raster {
namespace {

// Rounds up, so a shorter remainder at the end still counts as a piece.
std::size_t piece_count(const TileRows* rows, std::size_t strip) {
  if (rows == nullptr) return 0;
  return (rows->bytes.size() + strip - 1) / strip;
}

// `k` must be below `piece_count`, or the subtraction wraps. The offset stays relative to the
// whole buffer, so pixel indices computed for the whole buffer still fit the piece.
TileRows piece(const TileRows& rows, std::size_t strip, std::size_t k) {
  const std::size_t start = k * strip;
  const std::size_t length = std::min(strip, rows.bytes.size() - start);
  return TileRows{
      .bytes = rows.bytes.subspan(start, length),
      .bytes_per_pixel = rows.bytes_per_pixel,
      .offset = static_cast<std::uint32_t>(rows.offset + start),
  };
}

}  // namespace

std::vector<Band> make_bands(TileRows* color, TileRows* depth, std::uint32_t first_row,
                             std::uint32_t end_row, std::uint32_t width, std::uint32_t height,
                             std::vector<TileRows>& pieces) {
  std::vector<Band> bands;
  const TileRows* lead = color != nullptr ? color : depth;
  if (lead == nullptr || width == 0) return bands;
  const auto strip_of = [width](const TileRows& rows) {
    return std::size_t{rows.bytes_per_pixel} * width * 8;
  };
  const std::size_t color_strip = color != nullptr ? strip_of(*color) : 1;
  const std::size_t depth_strip = depth != nullptr ? strip_of(*depth) : 1;
  const std::size_t n = std::max(piece_count(color, color_strip), piece_count(depth, depth_strip));
  // The strip where the leading copy starts. The same `k` picks the colour and the depth piece, so
  // both copies have to start at the same strip.
  const std::int64_t s0 = lead->offset / strip_of(*lead);
  // The bands point into `pieces`: its storage is fixed before any band is made.
  pieces.assign(2 * n, TileRows{});
  for (std::size_t k = 0; k < n; ++k) {
    // Rows count upwards while strips run down from the top: at height 240, strip 0 holds rows 232
    // to 239 and strip 1 rows 224 to 231.
    const std::int64_t top = std::int64_t{height} - 8 * (s0 + static_cast<std::int64_t>(k));
    // With a height that is not a multiple of 8 the last strip starts below row 0: height 12,
    // strip 1 gives top 4 and -4, which `first_row` raises to 0 or more.
    const std::int64_t first = std::max<std::int64_t>(first_row, top - 8);
    const std::int64_t end = std::min<std::int64_t>(top, end_row);
    if (first >= end) continue;
    Band band{.first_row = static_cast<std::int32_t>(first),
              .end_row = static_cast<std::int32_t>(end)};
    // The copies may differ in piece count; a band past the end of one keeps a null pointer for
    // it.
    if (color != nullptr && k < piece_count(color, color_strip)) {
      pieces[2 * k] = piece(*color, color_strip, k);
      band.color = &pieces[2 * k];
    }
    if (depth != nullptr && k < piece_count(depth, depth_strip)) {
      pieces[2 * k + 1] = piece(*depth, depth_strip, k);
      band.depth = &pieces[2 * k + 1];
    }
    // Growing `bands` moves only the bands; their pointers lead into `pieces`, which the caller
    // must keep unresized while it uses them.
    bands.push_back(band);
  }
  return bands;
}

}  // namespace velmor::gpu::raster
