// Converting read-backs to guest layouts and deciding what a write-back may store.
#include "velmor-vulkan/src/renderer/write_back_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "velmor-base/src/result.hpp"
#include "velmor-vulkan/src/renderer/surface_pixels.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Turns GPU read-backs into guest pixels and decides what a write-back may do with them. Scaled
// depth is first reduced to guest size, then convert_rows flips the rows, finds each pixel's guest
// position and encodes its colour or depth. decide_write_back counts the words that the CPU
// changed since the surface was kept, and for a merge merge_cpu_chunks lays the CPU's changes over
// the converted bytes. The functions keep no state between calls; sizes and spans come from the
// caller.
constexpr double DEPTH_UNITS = 16777215.0;
// FCRAM the titles keep their own data in: a changed word there is never the GPU's to merge.
constexpr std::uint32_t NO_MERGE_FROM = 0x14000000;
// Exclusive: a surface at 0x17FFFFF0 is in the range, one at 0x18000000 is not.
constexpr std::uint32_t NO_MERGE_END = 0x18000000;
constexpr std::uint64_t MAX_MERGED_WORDS = 16;
constexpr std::uint64_t MERGE_CHUNK = 16;

// Assembles the bytes in little-endian order whatever the host's own order, and needs no
// alignment.
std::uint32_t read_word(const std::uint8_t* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::vector<std::uint8_t> reduce_depth_planes(base::Bytes planes, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t scale) {
  const std::uint64_t full_width = std::uint64_t{width} * scale;
  const std::uint64_t full = full_width * height * scale;
  base::check(planes.size() >= 5 * full, "a depth read-back shorter than its surface");
  const std::uint64_t n = std::uint64_t{width} * height;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(5 * n));
  const std::uint32_t half = scale / 2;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Picks the sample at the middle of each block. With width 4 and scale 2, pixel (1, 0) reads
      // index (0 + 1) * 8 + 2 + 1 = 11 and writes index 1.
      const std::uint64_t from = (std::uint64_t{y} * scale + half) * full_width + x * scale + half;
      const std::uint64_t to = std::uint64_t{y} * width + x;
      std::memcpy(out.data() + 4 * to, planes.data() + 4 * from, 4);
      // Stencil bytes start after all depth words, at 4 * full in the source and 4 * n in the
      // result.
      out[static_cast<std::size_t>(4 * n + to)] = planes[static_cast<std::size_t>(4 * full + from)];
    }
  }
  return out;
}

std::uint32_t depth24_of_word(std::uint32_t word, bool float_depth) {
  if (!float_depth) return word & 0xFFFFFF;
  float f = 0;
  std::memcpy(&f, &word, sizeof f);
  // Rounds to nearest: 0.5 gives 8,388,607.5, and adding a half makes it 0x800000. Double
  // precision keeps the sum exact enough, and clamping comes before the cast because an
  // out-of-range cast is undefined.
  const double v = std::floor(static_cast<double>(f) * DEPTH_UNITS + 0.5);
  if (!(v > 0)) return 0;  // NaN too
  return v >= DEPTH_UNITS ? 0xFFFFFF : static_cast<std::uint32_t>(v);
}

void store_depth(std::uint32_t depth24, std::uint8_t stencil, std::span<std::uint8_t> pixel) {
  switch (pixel.size()) {
    case 2: {
      // Rescales with rounding instead of dropping the low byte: 0x800000 comes to about
      // 32,767.502 and is stored as 0x8000. The product needs 64 bits.
      const auto v =
          static_cast<std::uint32_t>((std::uint64_t{depth24} * 0xFFFF + 0x7FFFFF) / 0xFFFFFF);
      pixel[0] = static_cast<std::uint8_t>(v);
      pixel[1] = static_cast<std::uint8_t>(v >> 8);
      return;
    }
    case 3:
    case 4:
      pixel[0] = static_cast<std::uint8_t>(depth24);
      pixel[1] = static_cast<std::uint8_t>(depth24 >> 8);
      pixel[2] = static_cast<std::uint8_t>(depth24 >> 16);
      if (pixel.size() == 4) pixel[3] = stencil;
      return;
    default:
      base::check(false, "a depth pixel of 2, 3 or 4 bytes");
  }
}

void convert_rows(const Surface& s, base::Bytes read_back, std::uint32_t first, std::uint32_t end,
                  bool float_depth, std::span<std::uint8_t> out) {
  const std::uint64_t n = std::uint64_t{s.width} * s.height;
  const std::uint32_t bpp = s.bytes_per_pixel();
  base::check(read_back.size() >= (s.is_depth() ? 5 : 4) * n,
              "a read-back shorter than its surface");
  base::check(out.size() == s.byte_length(), "a write-back of another size");
  for (std::uint32_t y = first; y < end && y < s.height; ++y) {
    // Read-back rows run opposite to guest rows: at height 400, guest row 0 comes from host row
    // 399.
    const std::uint64_t host_row = std::uint64_t{s.height - 1 - y} * s.width;
    for (std::uint32_t x = 0; x < s.width; ++x) {
      const std::uint64_t host = host_row + x;
      // Depth is laid out as tiled whatever the surface's flag says.
      const bool tiled = s.tiled || s.is_depth();
      const std::uint64_t at = guest_pixel_index(x, y, s.width, s.height, tiled) * bpp;
      // A pixel that would end past the buffer is skipped, not cut short.
      if (at + bpp > out.size()) continue;
      const auto pixel = out.subspan(static_cast<std::size_t>(at), bpp);
      const std::uint32_t word = read_word(read_back.data() + 4 * host);
      if (s.is_depth()) {
        store_depth(depth24_of_word(word, float_depth), read_back[4 * n + host], pixel);
      } else {
        gpu::encode_color(std::get<gpu::ColorFormat>(s.format), word, pixel);
      }
    }
  }
}

WriteBackDecision decide_write_back(const Surface& s, base::Bytes kept, base::Bytes guest,
                                    std::uint64_t from, std::uint64_t to) {
  WriteBackDecision d;
  // Kept bytes of another size, none included, cannot be compared, so the default Store stands
  // with both counts at 0.
  if (kept.size() != s.byte_length() || to <= from) return d;
  for (std::uint64_t at = from; at < to; at += 4) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(4, to - at));
    ++d.words;
    if (std::memcmp(kept.data() + at, guest.data() + (at - from), n) != 0) ++d.changed_words;
  }
  const std::uint64_t k = d.changed_words;
  // Here a change leads to a merge and never to a discard, however many words differ.
  if (to - from < 4 || s.stale) {
    d.choice = k > 0 ? WriteBackChoice::Merge : WriteBackChoice::Store;
    return d;
  }
  const bool title_memory = s.address >= NO_MERGE_FROM && s.address < NO_MERGE_END;
  if (k == 0) {
    d.choice = WriteBackChoice::Store;
  } else if (k <= MAX_MERGED_WORDS && d.words >= 8 * k && !s.is_depth() && !title_memory) {
    d.choice = WriteBackChoice::Merge;
  } else {
    d.choice = WriteBackChoice::Discard;
  }
  return d;
}

void merge_cpu_chunks(base::Bytes kept, base::Bytes guest, std::uint64_t from, std::uint64_t to,
                      std::span<std::uint8_t> out) {
  // Chunks are counted from the start of the span. guest is indexed from there too, while kept and
  // out are indexed from the start of the surface.
  for (std::uint64_t at = from; at < to; at += MERGE_CHUNK) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(MERGE_CHUNK, to - at));
    const std::uint8_t* now = guest.data() + (at - from);
    if (std::memcmp(kept.data() + at, now, n) != 0) std::memcpy(out.data() + at, now, n);
  }
}

}  // namespace velmor::vulkan::renderer
