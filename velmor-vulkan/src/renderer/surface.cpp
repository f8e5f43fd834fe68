// The operations on one surface: strip rounding of rows, dirty rows and their overlap with guest
// ranges, whole strips of a range, the kept guest bytes, and the reset after a restore.
#include "velmor-vulkan/src/renderer/surface.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/pattern.hpp"

namespace velmor::vulkan::renderer {
namespace {

// The first p bytes of a kept pixel value, little-endian, starting at byte `phase` of it.
std::array<std::uint8_t, 4> kept_pattern(std::uint32_t value, std::uint32_t p,
                                         std::uint64_t phase) {
  // For value 0x332211 with p = 3 and phase 4, the first byte taken is number 4 % 3 = 1, giving 22
  // 33 11. With p = 0 the loop never runs, so the modulo is never reached.
  std::array<std::uint8_t, 4> bytes{};
  for (std::uint32_t i = 0; i < p; ++i) {
    const auto at = static_cast<std::uint32_t>((phase + i) % p);
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * at));
  }
  return bytes;
}

// The pattern array holds 4 bytes, and callers take its first p, so a larger p would reach past
// it.
void check_kept_pixel(std::uint32_t p) {
  base::check(p <= 4, "a surface keeps one pixel value of at most 4 bytes");
}

}  // namespace

std::string debug_string(const RowRange& rows) {
  return fmt::format("({}, {})", rows.first, rows.end);
}

std::string debug_string(const ByteRange& bytes) {
  return fmt::format("({}, {})", bytes.start, bytes.end);
}

std::uint32_t strip_first_row(std::uint32_t row, std::uint32_t height) {
  // The mask works because STRIP_ROWS is a power of two: row 13 becomes 8. A row beyond the
  // surface gives the height.
  return std::min(row & ~(STRIP_ROWS - 1), height);
}

std::uint32_t strip_end_row(std::uint32_t row, std::uint32_t height) {
  // Adding 7 to anything above 0xFFFFFFF8 would wrap to a small row and shrink the range.
  if (row > 0xFFFFFFF8) return height;
  const std::uint32_t rounded = (row + STRIP_ROWS - 1) & ~(STRIP_ROWS - 1);
  // With height 236, row 9 gives 16, but row 233 rounds to 240 and is cut to 236, so the last
  // strip may be partial.
  return rounded >= height ? height : rounded;
}

std::uint32_t bytes_per_pixel(const gpu::SurfaceFormat& format) {
  if (const auto* depth = std::get_if<gpu::DepthFormat>(&format)) return depth->raw;
  switch (std::get<gpu::ColorFormat>(format)) {
    case gpu::ColorFormat::Rgba8:
      return 4;
    case gpu::ColorFormat::Rgb8:
      return 3;
    default:
      return 2;
  }
}

bool Surface::dirty_overlap(std::uint32_t start, std::uint32_t len) const {
  if (!dirty) return false;
  // In 64 bits: a range at the top of the address space does not wrap to its bottom.
  const std::uint64_t lo = address + dirty->first * stride();
  const std::uint64_t hi = address + dirty->end * stride();
  const std::uint64_t from = start;
  const std::uint64_t qend = from + len;
  if (!stale) return lo < hi && from < hi && lo < qend;
  // `stale` splits the dirty bytes into a piece before it and a piece after it, each tested alone.
  // With dirty bytes 0 to 100 and stale 20 to 60, a query of 30 to 50 meets neither piece and
  // gives false.
  const std::uint64_t cut = std::min<std::uint64_t>(hi, std::uint64_t{address} + stale->start);
  if (lo < qend && lo < cut && from < cut) return true;
  const std::uint64_t rest = std::max<std::uint64_t>(std::uint64_t{address} + stale->end, lo);
  return from < hi && rest < hi && rest < qend;
}

std::optional<RowRange> Surface::tile_rows_of_range(std::uint32_t start, std::uint32_t len) const {
  const std::uint64_t bytes = byte_length();
  std::uint64_t end = std::uint64_t{start} + len;
  if (end < address) return std::nullopt;
  // Bytes past the surface are ignored, so a range running over its end can still cover the last
  // strips.
  end = std::min(end, address + bytes);
  const std::uint64_t to = end - address;
  const std::uint64_t from = start > address ? start - address : 0;
  if (start <= address) {
    // A range over the whole surface is the fill path's whole clear, not rows.
    if (!tiled || end == address || to >= bytes) return std::nullopt;
  } else if (!tiled || from >= to) {
    return std::nullopt;
  }
  const std::uint64_t row_bytes = stride();
  const std::uint64_t strip = STRIP_ROWS * row_bytes;
  // The zero test comes first, since a zero stride would make the modulo divide by zero. With a
  // stride of 720 a strip is 5760 bytes, so offsets 5760 to 17280 give rows 8 to 24, while an end
  // at 17000 gives none.
  if (row_bytes == 0 || from % strip != 0 || to % strip != 0) return std::nullopt;
  return RowRange{static_cast<std::uint32_t>(from / row_bytes),
                  static_cast<std::uint32_t>(to / row_bytes)};
}

void Surface::mark_rows_dirty(std::uint32_t first, std::uint32_t end) {
  std::uint32_t f = strip_first_row(first, height);
  std::uint32_t e = strip_end_row(end, height);
  // One range is kept, so the gap between two drawn areas becomes dirty too: rows 3 to 10 added to
  // 32 to 40 give 0 to 40.
  if (dirty) {
    f = std::min(f, dirty->first);
    e = std::max(e, dirty->end);
  }
  dirty = RowRange{f, e};
  contents_changed();
}

void Surface::mark_all_dirty() {
  dirty = RowRange{0, height};
  contents_changed();
}

void Surface::contents_changed() {
  // A `last_clear` recorded under the old count stops being current by this step alone. The copies
  // below keep their buffers and images and only lose their up-to-date mark.
  ++change_count;
  if (cpu_copy) cpu_copy->current = false;
  if (screen_copy) screen_copy->copy.current = false;
  if (screen_image) screen_image->state = ScreenImageState::Made;
}

void Surface::keep_contents(base::Bytes bytes) {
  const std::uint32_t p = bytes_per_pixel();
  // The size tests run before `first(p)`, which needs at least p bytes.
  if (p >= 1 && p <= 4 && bytes.size() >= p && bytes.size() == byte_length() &&
      gpu::holds_pattern(bytes, bytes.first(p))) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < p; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
    // `kept` is not touched here and may hold older bytes, so `kept_value` must be consulted
    // before it.
    kept_value = value;
    return;
  }
  kept_value.reset();
  kept.assign(bytes.begin(), bytes.end());
}

const std::vector<std::uint8_t>& Surface::kept_contents() {
  if (kept_value) {
    const std::uint32_t p = bytes_per_pixel();
    check_kept_pixel(p);
    const auto pattern = kept_pattern(*kept_value, p, 0);
    // From here on `kept` is the authority, and later calls return it without filling it again.
    kept_value.reset();
    kept.resize(static_cast<std::size_t>(byte_length()));
    gpu::fill_pattern(kept, std::span<const std::uint8_t>(pattern).first(p));
  }
  return kept;
}

bool Surface::write_matches_contents(std::uint64_t from, std::uint64_t to,
                                     base::Bytes bytes) const {
  if (!kept_value) {
    // Testing the order first keeps the unsigned subtraction from wrapping. Without kept bytes, a
    // write of one or more bytes never matches.
    if (from > to || to > kept.size() || to - from != bytes.size()) return false;
    return std::equal(bytes.begin(), bytes.end(), kept.begin() + static_cast<std::ptrdiff_t>(from));
  }
  const std::uint32_t p = bytes_per_pixel();
  check_kept_pixel(p);
  const std::uint64_t n = to < from ? 0 : to - from;
  if (n != bytes.size() || to > byte_length()) return false;
  // A write that starts inside a pixel meets the value's bytes from that byte on.
  const auto pattern = p == 0 ? std::array<std::uint8_t, 4>{} : kept_pattern(*kept_value, p, from);
  return gpu::holds_pattern(bytes, std::span<const std::uint8_t>(pattern).first(p));
}

// Dirty rows are dropped without being written back. The change count and the twin's state stay as
// they are; `forget_recordings` updates those as well.
void Surface::forget_contents() {
  kept.clear();
  kept_value.reset();
  dirty.reset();
  read_watched.reset();
  write_watched.reset();
  cleared.reset();
  stale.reset();
  valid = false;
}

void Surface::forget_recordings() {
  forget_contents();
  twin_current = false;
  contents_changed();
}

void destroy_surface_objects(const RendererDevice& device, Surface& surface) {
  destroy_image(device, surface.image);
  for (std::optional<GpuImage>* held :
       {&surface.guest_image, &surface.twin, &surface.tape_twins[0], &surface.tape_twins[1]}) {
    // Emptying each optional after its image is destroyed makes a second call skip it.
    if (*held) destroy_image(device, **held);
    held->reset();
  }
  for (std::optional<ScreenImage>* held : {&surface.screen_image, &surface.twin_screen_image}) {
    if (*held) destroy_image(device, (*held)->image);
    held->reset();
  }
  if (surface.cpu_copy) destroy_buffer(device, surface.cpu_copy->buffer);
  surface.cpu_copy.reset();
  if (surface.screen_copy) destroy_buffer(device, surface.screen_copy->copy.buffer);
  // This also drops the surface's hold on the finished pictures; being shared, they live on for
  // anyone else holding them.
  surface.screen_copy.reset();
}

}  // namespace velmor::vulkan::renderer
