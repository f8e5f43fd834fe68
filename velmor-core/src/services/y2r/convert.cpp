// The conversion: planes read in transfer units, pixels made in fixed point a strip of eight
// lines at a time, packed linear or in tiles, and written out in transfer units after the GPU
// has made the destination coherent.
#include "velmor-core/src/services/y2r/convert.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::y2r {
namespace {

constexpr std::uint64_t ADDRESS_SPACE_END = std::uint64_t{1} << 32;
constexpr std::uint32_t STRIP_LINES = 8;

log::Logger& y2r_log() {
  static log::Logger& logger = log::logger("velmor_core::services::y2r");
  return logger;
}

unsigned bytes_per_pixel(std::uint32_t output_format) {
  switch (output_format) {
    case 0:
      return 4;
    case 1:
      return 3;
    default:
      return 2;
  }
}

std::int32_t clamp_channel(std::int32_t value) {
  return std::clamp(value >> 8, 0, 255);
}

// One pixel in the output format, its guest bytes in the word's low bytes, little-endian.
std::uint32_t pack_pixel(std::uint32_t output_format, std::uint32_t alpha, std::uint32_t r,
                         std::uint32_t g, std::uint32_t b) {
  switch (output_format) {
    case 0:
      return (alpha & 0xFF) | (b << 8) | (g << 16) | (r << 24);
    case 1:
      return b | (g << 8) | (r << 16);
    case 2:
      return ((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | ((alpha >> 7) & 1);
    default:
      return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  }
}

struct RowTerms {
  std::span<const std::int32_t> red;
  std::span<const std::int32_t> green;
  std::span<const std::int32_t> blue;
};

void convert_line(const Y2rCoefficients& k, std::span<const std::uint8_t> luma,
                  const RowTerms& terms, std::uint32_t output_format, std::uint32_t alpha,
                  std::span<std::uint32_t> out) {
  const std::int32_t c0 = k.c[0];
  for (std::size_t x = 0; x < out.size(); ++x) {
    const std::int32_t y = c0 * luma[x];
    const std::size_t pair = x / 2;
    const auto r = static_cast<std::uint32_t>(clamp_channel(y + terms.red[pair]));
    const auto g = static_cast<std::uint32_t>(clamp_channel(y + terms.green[pair]));
    const auto b = static_cast<std::uint32_t>(clamp_channel(y + terms.blue[pair]));
    out[x] = pack_pixel(output_format, alpha, r, g, b);
  }
}

// Fills the scratch's luma (w x l) and chroma rows (w / 2 pairs each); answers how many lines
// share one chroma row.
std::uint32_t read_input(System& system, Y2r& state, std::uint32_t w, std::uint32_t l) {
  Y2rScratch& s = state.scratch;
  const std::size_t pixels = std::size_t{w} * l;
  const std::size_t pairs = w / 2;
  if (state.input_format >= 4) {
    // Groups of Y0 U Y1 V: two pixels of a line and their chroma pair.
    s.luma.resize(2 * pixels);
    read_plane(system, state.yuyv, 2 * pixels, 1, s.luma);
    s.cb.resize(pixels / 2);
    s.cr.resize(pixels / 2);
    for (std::size_t i = 0; i < pixels / 2; ++i) {
      const std::uint8_t y0 = s.luma[4 * i];
      const std::uint8_t y1 = s.luma[4 * i + 2];
      s.cb[i] = s.luma[4 * i + 1];
      s.cr[i] = s.luma[4 * i + 3];
      // In place: group i's luma lands below every group still to be read.
      s.luma[2 * i] = y0;
      s.luma[2 * i + 1] = y1;
    }
    s.luma.resize(pixels);
    return 1;
  }
  const unsigned sample_size = state.input_format >= 2 ? 2 : 1;
  const bool halved = (state.input_format & 1) != 0;  // 4:2:0
  // A 4:2:0 image of odd height reads fewer samples than its last chroma row holds; the rest
  // of that row stays zero.
  const std::size_t rows = halved ? (l + 1) / 2 : l;
  const std::size_t count = halved ? pixels / 4 : pixels / 2;
  s.luma.resize(pixels);
  read_plane(system, state.y, pixels, sample_size, s.luma);
  s.cb.resize(rows * pairs);
  s.cr.resize(rows * pairs);
  read_plane(system, state.u, count, sample_size, s.cb);
  read_plane(system, state.v, count, sample_size, s.cr);
  return halved ? 2 : 1;
}

// Transfers of max(unit, 1) bytes, each followed by the gap, after the GPU went idle and made
// the whole range coherent. The range is figured in 64 bits and ends with the address space:
// nothing is written past it, where 32-bit arithmetic would wrap to the bottom.
void write_result(System& system, const YuvPlane& destination,
                  std::span<const std::uint8_t> bytes) {
  const std::uint64_t unit = std::max<std::uint64_t>(destination.transfer_unit, 1);
  const std::uint64_t step = unit + destination.transfer_gap;
  const std::uint64_t chunks = (bytes.size() + unit - 1) / unit;
  const std::uint64_t range = std::min(chunks * step, ADDRESS_SPACE_END - destination.address);
  system.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
  system.gpu->gpu().sync_memory(*system.memory, system.kernel->linear_base, destination.address,
                                static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                    range, std::numeric_limits<std::uint32_t>::max())));
  for (std::uint64_t k = 0; k < chunks; ++k) {
    const std::uint64_t at = destination.address + k * step;
    if (at >= ADDRESS_SPACE_END) break;
    const std::uint64_t from = k * unit;
    const std::uint64_t n = std::min({unit, bytes.size() - from, ADDRESS_SPACE_END - at});
    system.memory->write_bytes(static_cast<std::uint32_t>(at), bytes.subspan(from, n));
  }
}

}  // namespace

void read_plane(System& system, const YuvPlane& plane, std::size_t count, unsigned sample_size,
                std::span<std::uint8_t> out) {
  std::ranges::fill(out, 0);
  count = std::min(count, out.size());
  const memory::GuestMemory& mem = *system.memory;
  const std::uint64_t chunk = std::max<std::uint64_t>(plane.transfer_unit, sample_size);
  const std::uint64_t step = chunk + plane.transfer_gap;
  std::uint64_t address = plane.address;
  std::size_t done = 0;
  if (sample_size == 1) {
    for (; done < count; address += step) {
      const std::size_t n = std::min<std::size_t>(chunk, count - done);
      mem.read_bytes(static_cast<std::uint32_t>(address), out.subspan(done, n));
      done += n;
    }
    return;
  }
  // An even piece size keeps the offsets of each piece even within its transfer.
  std::array<std::uint8_t, 512> piece{};
  for (; done < count; address += step) {
    // The bytes of this transfer that hold a wanted low byte.
    const std::uint64_t wanted = std::min<std::uint64_t>(chunk, 2 * (count - done) - 1);
    for (std::uint64_t at = 0; at < wanted; at += piece.size()) {
      const std::size_t n = std::min<std::uint64_t>(piece.size(), wanted - at);
      mem.read_bytes(static_cast<std::uint32_t>(address + at), std::span(piece).first(n));
      for (std::size_t i = 0; i < n; i += 2) out[done++] = piece[i];
    }
  }
}

void chroma_terms(const Y2rCoefficients& k, std::span<const std::uint8_t> u,
                  std::span<const std::uint8_t> v, std::size_t n, std::span<std::int32_t> red,
                  std::span<std::int32_t> green, std::span<std::int32_t> blue) {
  // The 192 rounds every channel's fixed-point sum.
  const std::int32_t red_base = 8 * k.c[5] + 192;
  const std::int32_t green_base = 8 * k.c[6] + 192;
  const std::int32_t blue_base = 8 * k.c[7] + 192;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t cb = u[i];
    const std::int32_t cr = v[i];
    red[i] = red_base + k.c[1] * cr;
    green[i] = green_base - k.c[2] * cr - k.c[3] * cb;
    blue[i] = blue_base + k.c[4] * cb;
  }
}

void pack_rows(std::span<const std::uint32_t> pixels, std::uint32_t width, std::uint32_t lines,
               bool block, unsigned bytes_per_pixel, std::span<std::uint8_t> out) {
  const auto put = [&](std::size_t index, std::uint32_t value) {
    const std::size_t at = index * bytes_per_pixel;
    if (at + bytes_per_pixel > out.size()) return;
    for (unsigned b = 0; b < bytes_per_pixel; ++b) {
      out[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
  };
  if (!block) {
    const std::size_t count = std::size_t{width} * lines;
    for (std::size_t i = 0; i < count; ++i) put(i, pixels[i]);
    return;
  }
  for (std::uint32_t y = 0; y < STRIP_LINES; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t value = y < lines ? pixels[std::size_t{y} * width + x] : 0;
      put(std::size_t{x >> 3} * 64 + tile_index(x & 7, y), value);
    }
  }
}

void convert(System& system) {
  Y2r& state = system.service_states.y2r;
  const std::uint32_t w = state.input_line_width;
  const std::uint32_t l = state.input_lines;
  if (w == 0 || l == 0 || w % 8 != 0) {
    y2r_log().warn("y2r: nothing to convert, {}x{}", w, l);
    return;
  }
  if (std::uint64_t{w} * l > MAX_PIXELS) {
    static log::Once once;
    if (once.first()) y2r_log().warn("y2r: nothing to convert, {}x{}", w, l);
    return;
  }
  if (state.rotation != 0) {
    y2r_log().warn("y2r: rotation {} is not done, the image comes out upright", state.rotation);
  }

  const std::uint32_t lines_per_chroma_row = read_input(system, state, w, l);
  Y2rScratch& s = state.scratch;
  const std::size_t pairs = w / 2;
  const unsigned bpp = bytes_per_pixel(state.output_format);
  const std::size_t strip_bytes = std::size_t{STRIP_LINES} * w * bpp;
  // Whole strips: the tiles of a short last strip reach past its lines.
  const std::size_t strips = (l + STRIP_LINES - 1) / STRIP_LINES;
  s.output.resize(strips * strip_bytes);
  s.line_pixels.resize(std::size_t{STRIP_LINES} * w);
  s.red_terms.resize(pairs);
  s.green_terms.resize(pairs);
  s.blue_terms.resize(pairs);
  const RowTerms terms{s.red_terms, s.green_terms, s.blue_terms};

  std::optional<std::uint32_t> terms_row;
  for (std::size_t strip = 0; strip < strips; ++strip) {
    const auto first = static_cast<std::uint32_t>(strip * STRIP_LINES);
    const std::uint32_t lines = std::min(STRIP_LINES, l - first);
    for (std::uint32_t y = 0; y < lines; ++y) {
      const std::uint32_t line = first + y;
      const std::uint32_t row = line / lines_per_chroma_row;
      if (row != terms_row) {
        const std::size_t at = std::size_t{row} * pairs;
        chroma_terms(state.coefficients, std::span(s.cb).subspan(at, pairs),
                     std::span(s.cr).subspan(at, pairs), pairs, s.red_terms, s.green_terms,
                     s.blue_terms);
        terms_row = row;
      }
      convert_line(state.coefficients, std::span(s.luma).subspan(std::size_t{line} * w, w), terms,
                   state.output_format, state.alpha,
                   std::span(s.line_pixels).subspan(std::size_t{y} * w, w));
    }
    pack_rows(s.line_pixels, w, lines, state.block_alignment, bpp,
              std::span(s.output).subspan(strip * strip_bytes, strip_bytes));
  }
  write_result(system, state.destination, std::span(s.output).first(std::size_t{w} * l * bpp));
}

}  // namespace velmor::core::services::y2r
