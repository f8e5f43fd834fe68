// The per-fragment pipeline.
#include "velmor-gpu/src/raster/fragment_pipeline.hpp"

#include <cmath>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/format.hpp"

namespace velmor::gpu::raster {
namespace {

// Times 255, limited to a byte and truncated; NaN gives 0.
std::uint8_t to_byte(float v) {
  const float s = v * 255.0F;
  if (!(s > 0.0F)) return 0;
  return static_cast<std::uint8_t>(s > 255.0F ? 255.0F : s);
}

// Assembles up to four bytes, lowest first; bytes the pixel lacks read as 0.
std::uint32_t read_word(std::span<const std::uint8_t> px) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < px.size() && i < 4; ++i) v |= std::uint32_t{px[i]} << (8 * i);
  return v;
}

// The depth test on the stored bits. Comparing the quantised fragment depth with the stored
// bits keeps Equal and LessEqual true on the depth a fragment wrote itself.
bool depth_passes(const FragmentState& s, float d, std::uint32_t stored) {
  // Functions above 7 mean no test, so even a NaN depth passes.
  if (s.depth_func > 7) return true;
  if (std::isnan(d)) return s.depth_func == 3;  // unordered: only NotEqual holds
  return compare(s.depth_func, quantised_depth(d, s.depth_bytes), stored);
}

void write_stencil(const FragmentState& s, std::span<std::uint8_t> px, std::uint8_t value) {
  // Only four-byte depth pixels carry stencil, in their last byte, and read-only depth must stay
  // unchanged.
  if (s.depth_bytes != 4 || s.depth_access != DEPTH_WRITABLE) return;
  // Bits outside the write mask survive: 0xAB stored, 0x34 new and mask 0x0F give 0xA4.
  px[3] =
      static_cast<std::uint8_t>((px[3] & ~s.stencil_write_mask) | (value & s.stencil_write_mask));
}

}  // namespace

std::uint8_t stencil_op(std::uint8_t op, std::uint8_t old, std::uint8_t ref) {
  switch (op) {
    case 0:
      return old;
    case 1:
      return 0;
    case 2:
      return ref;
    case 3:
      // Operations 3 and 4 stop at 255 and 0.
      return old == 255 ? old : static_cast<std::uint8_t>(old + 1);
    case 4:
      return old == 0 ? old : static_cast<std::uint8_t>(old - 1);
    case 5:
      return static_cast<std::uint8_t>(~old);
    case 6:
      // This one and the default wrap instead: 255 goes to 0 here, and 0 to 255 below.
      return static_cast<std::uint8_t>(old + 1);
    default:
      return static_cast<std::uint8_t>(old - 1);
  }
}

std::uint32_t quantised_depth(float depth, std::uint32_t bytes) {
  if (bytes == 2) {
    const float v = depth * 65535.0F;
    if (!(v > 0.0F)) return 0;
    return static_cast<std::uint32_t>(v > 65535.0F ? 65535.0F : v);
  }
  // A double holds the product of a float and a 24-bit number exactly, so truncation is not
  // disturbed by an earlier rounding.
  const double v = static_cast<double>(depth) * 16777215.0;
  if (!(v > 0.0)) return 0;
  // Limited to 32 bits first, as casting a larger value is undefined. Depth 1.0 gives 0xFFFFFF.
  const auto word = static_cast<std::uint32_t>(v >= 4294967295.0 ? 4294967295.0 : v);
  return word & 0xFFFFFF;
}

// Takes one fragment through the whole pipeline and leaves at the first failed test, so it raises
// at most one counter. A null depth copy skips the depth and stencil steps. A null colour copy
// still lets them run and update their buffer.
void shade_fragment(const FragmentState& s, const Fragment& f, TileRows* color, TileRows* depth,
                    FragmentCounters& counters) {
  // 1. Stored depth and stencil; the early depth test while the stencil test is off.
  const bool depth_read = depth != nullptr && s.depth_access != DEPTH_UNUSED;
  std::span<std::uint8_t> depth_px;
  std::uint32_t stored_depth = 0;
  std::uint8_t stored_stencil = 0;
  if (depth_read) {
    base::check(depth->bytes_per_pixel == s.depth_bytes, "a depth copy of another pixel size");
    // A view into the tile copy, so the stencil and depth writes further down land there directly.
    depth_px = depth->pixel(f.index);
    const std::uint32_t word = read_word(depth_px);
    stored_depth = s.depth_bytes == 2 ? word & 0xFFFF : word & 0xFFFFFF;
    if (s.depth_bytes == 4) stored_stencil = static_cast<std::uint8_t>(word >> 24);
    // With stencil on, the depth test has to wait, because its result chooses the stencil
    // operation. With stencil off, a failing fragment changes nothing, so it can leave before any
    // texture is sampled.
    if (s.stencil_func == TEST_OFF && !depth_passes(s, f.depth, stored_depth)) {
      ++counters.failed_depth;
      return;
    }
  }

  // 2. Texture slots: units 0-2, then the procedural texture.
  std::array<Rgba, 4> slots{};
  // A unit that is off reads as opaque black in lighting and the combiners.
  for (Rgba& slot : slots) slot = Rgba{0.0F, 0.0F, 0.0F, 1.0F};
  for (std::size_t unit = 0; unit < 3; ++unit) {
    const SampledTexture& t = s.textures[unit];
    if (!t.present) continue;
    const std::size_t coord = unit == 2 && s.tex2_uses_coord1 ? 1 : unit;
    slots[unit] = sample(t, f.texcoords[coord][0], f.texcoords[coord][1]);
  }
  if (s.proctex) {
    // A coordinate number of 3 or more falls back to 2, which keeps the index inside the three
    // sets.
    const auto& uv = f.texcoords[s.proctex_coord < 3 ? s.proctex_coord : 2];
    slots[3] = s.proctex->sample(uv[0], uv[1]);
  }

  // 3, 4. Lighting and the combiners.
  FragmentLighting lit;
  // Runs after sampling because the lighting takes the slots as input, and before the combiners
  // because they take its colours.
  if (s.lighting && s.lighting_luts != nullptr) {
    const LightingColours c = s.lighting->shade(*s.lighting_luts, f.quaternion, f.view, slots);
    lit = FragmentLighting{true, c.primary, c.secondary};
  }
  const Rgba out = s.combiners.combine(f.color, slots, lit);

  // 5. Alpha test, before fog.
  const std::uint8_t alpha = to_byte(out[3]);
  // Functions above 7 switch the test off. A fragment rejected here leaves stencil and depth as
  // they were.
  if (s.alpha_func <= 7 && !compare(s.alpha_func, alpha, s.alpha_ref)) {
    ++counters.failed_alpha;
    return;
  }

  // 6, 7. Colour bytes and fog.
  std::array<std::uint8_t, 3> rgb{to_byte(out[0]), to_byte(out[1]), to_byte(out[2])};
  if (s.fog.mode != FOG_OFF) rgb = s.fog.apply(rgb, f.depth);

  // 8, 9. Stencil and depth with their updates, then the depth write.
  if (depth_read) {
    if (s.stencil_func != TEST_OFF) {
      // The mask applies to both sides of the comparison only; the operations below get the full
      // reference and the full stored value.
      const std::uint8_t ref = s.stencil_ref & s.stencil_mask;
      if (!compare(s.stencil_func, ref, stored_stencil & s.stencil_mask)) {
        // A failed stencil test still updates the stencil, so the write comes before the return.
        write_stencil(s, depth_px, stencil_op(s.stencil_fail_op, stored_stencil, s.stencil_ref));
        ++counters.failed_stencil;
        return;
      }
      const bool passed = depth_passes(s, f.depth, stored_depth);
      // Written before the depth result is acted on, so that a fragment failing depth still leaves
      // its stencil update.
      write_stencil(
          s, depth_px,
          stencil_op(passed ? s.depth_pass_op : s.depth_fail_op, stored_stencil, s.stencil_ref));
      if (!passed) {
        ++counters.failed_depth;
        return;
      }
    }
    if (s.depth_write && s.depth_access == DEPTH_WRITABLE) {
      const std::uint32_t q = quantised_depth(f.depth, s.depth_bytes);
      // Four-byte pixels also get only three depth bytes, or the stencil just written to the
      // fourth would be lost.
      const std::size_t n = s.depth_bytes == 2 ? 2 : 3;
      for (std::size_t i = 0; i < n; ++i) depth_px[i] = static_cast<std::uint8_t>(q >> (8 * i));
    }
  }

  // 10. Blend or logic operation, channel mask, colour write.
  if (color == nullptr) return;
  const ColorFormat format = s.target.color_format;
  base::check(color->bytes_per_pixel == bytes_per_pixel(format),
              "a colour copy of another pixel size");
  const std::span<std::uint8_t> px = color->pixel(f.index);
  std::uint32_t packed = pack_rgba(rgb[0], rgb[1], rgb[2], alpha);
  const bool all_channels =
      s.color_write[0] && s.color_write[1] && s.color_write[2] && s.color_write[3];
  // The stored colour is decoded only when blending, a logic operation or a masked channel needs
  // it.
  if (s.blend.enabled() || s.logic_op != LOGIC_OP_NONE || !all_channels) {
    const std::uint32_t stored = decode_color(format, px);
    if (s.blend.enabled()) {
      Rgba src{};
      Rgba dst{};
      for (std::size_t k = 0; k < 4; ++k) {
        src[k] = static_cast<float>((packed >> (8 * k)) & 0xFF) / 255.0F;
        dst[k] = static_cast<float>((stored >> (8 * k)) & 0xFF) / 255.0F;
      }
      const Rgba b = blend(s.blend, src, dst);
      packed = pack_rgba(to_byte(b[0]), to_byte(b[1]), to_byte(b[2]), to_byte(b[3]));
    } else if (s.logic_op != LOGIC_OP_NONE) {
      // Reached only with blending off; when both are set, blending wins.
      packed = apply_logic_op(s.logic_op, packed, stored);
    }
    // Masked channels take back their stored byte. With only channel 0 masked, 0x44332211 over
    // 0x88776655 becomes 0x44332255.
    for (unsigned k = 0; k < 4; ++k) {
      if (s.color_write[k]) continue;
      const std::uint32_t lane = 0xFFu << (8 * k);
      packed = (packed & ~lane) | (stored & lane);
    }
  }
  // A fragment with every channel masked also gets here, writes the stored colour back and is
  // counted.
  encode_color(format, packed, px);
  ++counters.pixels_written;
}

}  // namespace velmor::gpu::raster
