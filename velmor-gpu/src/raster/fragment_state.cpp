// Building a draw's fragment state from the register file.
#include "velmor-gpu/src/raster/fragment_state.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/raster/decoded_textures.hpp"
#include "velmor-gpu/src/raster/guest_view.hpp"

namespace velmor::gpu::raster {
namespace {

// First register of each unit's block: border colour, then size, filter and wrap bits, level of
// detail and address at offsets 1 to 4. The gaps between blocks differ (0x10, then 8), so a table
// replaces a formula.
constexpr std::array<std::uint32_t, 3> UNIT_BASE{0x81, 0x91, 0x99};
// Three-bit wrap codes reduced to four modes. Codes 4 and 5 repeat 0 and 1, but 6 and 7 both give
// 2, so masking with 3 would be wrong for 7.
constexpr std::array<std::uint8_t, 8> WRAP_OF_CODE{0, 1, 2, 3, 0, 1, 2, 2};

// The cast keeps 8 bits, so the mask must not exceed 0xFF.
std::uint8_t bits(std::uint32_t word, unsigned shift, std::uint32_t mask) {
  return static_cast<std::uint8_t>((word >> shift) & mask);
}

// Address registers count in units of 8 bytes. 0x03040000 becomes 0x18200000 here before
// to_guest_address translates it; the mask drops bit 31.
std::uint32_t mapped(std::uint32_t reg_word, std::uint32_t linear_heap_base) {
  return to_guest_address((reg_word << 3) & 0x7FFFFFF8, linear_heap_base);
}

// One texel of value 0, built on first use and shared by every texture that has no usable size or
// address.
const SharedTexels& zero_texel() {
  static const SharedTexels texels = std::make_shared<const std::vector<std::uint32_t>>(1, 0);
  return texels;
}

// An empty list rather than a null pointer, so the texture still holds a valid object.
const SharedTexels& no_texels() {
  static const SharedTexels texels = std::make_shared<const std::vector<std::uint32_t>>();
  return texels;
}

// Chooses the minification filter. For param 4, with only the minification bit set, Split, Any and
// Linear give true while Default follows the magnification bit and gives false.
bool linear_by_rule(FilterRule rule, std::uint32_t param) {
  const bool mag = (param & 2) != 0;
  const bool min = (param & 4) != 0;
  switch (rule) {
    case FilterRule::Split:
      return min;
    case FilterRule::Any:
      return mag || min;
    case FilterRule::Linear:
      return true;
    case FilterRule::Default:
      break;
  }
  return mag;
}

// Level 0 and the levels below it, as the decoded-texture cache lays them out.
std::uint64_t texture_bytes(std::uint32_t format, std::uint32_t width, std::uint32_t height,
                            std::uint32_t levels) {
  std::uint64_t total = 0;
  // `levels` counts the levels below level 0, so the loop includes its end value: 0 still measures
  // the full-size image.
  for (std::uint32_t l = 0; l <= levels; ++l) {
    total += texture_level_bytes(format, width >> l, height >> l);
  }
  return total;
}

}  // namespace

// `unit` must be 0 to 2, as it indexes UNIT_BASE. A disabled unit returns at once; an enabled one
// gets its texels through the cache first and its sampling settings last.
SampledTexture build_sampled_texture(RegisterFile regs, FragmentSources sources, std::size_t unit) {
  SampledTexture t;
  if ((regs[0x80] & (1u << unit)) == 0) {
    t.present = false;
    return t;
  }
  t.present = true;
  const std::uint32_t base = UNIT_BASE[unit];
  const std::uint32_t size = regs[base + 1];
  const std::uint32_t width = (size >> 16) & 0x7FF;
  const std::uint32_t height = size & 0x7FF;
  const std::uint32_t raw_address = (regs[base + 4] << 3) & 0x7FFFFFF8;
  // The unit stays present and samples as 0, which differs from being disabled. Returning here
  // leaves size and filters at their defaults.
  if (width == 0 || height == 0 || raw_address == 0) {
    t.texels = zero_texel();
    t.texel_count = 1;
    t.wrap_s = t.wrap_t = static_cast<std::uint8_t>(TextureWrap::Repeat);
    return t;
  }
  const std::uint32_t address = to_guest_address(raw_address, sources.memory.linear_heap_base);
  // Unit 0 keeps its format in a register of its own; the other two have it at offset 5 of their
  // block.
  const std::uint32_t format_word = unit == 0 ? regs[0x8E] : regs[base + 5];
  const std::uint32_t param = regs[base + 2];
  const std::uint32_t lod = regs[base + 3];

  // Two special cases of unit 0, recognised by exact register values. They need format words 12
  // and 0, so at most one can hold.
  const bool portrait =
      unit == 0 && format_word == 12 && regs[0xCA] == 0x00020001 && (regs[0xD0] >> 16) == 0x0F03;
  const bool enhance =
      unit == 0 && format_word == 0 && regs[0xF8] == 0x00EF000F && regs[0xFA] == 0x00010000;
  const std::optional<SurfaceReference>& surface = sources.surfaces[unit];
  if (surface) {
    t.surface_address = surface->address;
    t.surface_format = static_cast<std::uint8_t>(surface->format);
  }
  std::uint32_t levels = 0;
  // The special cases and surface textures use level 0 alone. Otherwise both sides of a level must
  // be at least 8: for 256x32 and a maximum of 5, 128x16 and 64x8 count but 32x4 does not, giving
  // 2.
  if (!portrait && !enhance && !surface) {
    const std::uint32_t max_level = (lod >> 16) & 0xF;
    while (levels < max_level && (width >> (levels + 1)) >= 8 && (height >> (levels + 1)) >= 8) {
      ++levels;
    }
  }
  const DecodedTextureKey key =
      DecodedTextureKey::make(format_word, address, portrait, enhance, width, height, levels);
  const auto length = static_cast<std::size_t>(texture_bytes(key.format, width, height, levels));
  std::optional<DecodedTexture> decoded;
  if (surface && !surface->short_rows) {
    // The CPU never samples it: such draws go to the host GPU or are drawn again without it.
    decoded = DecodedTexture{.texels = no_texels(), .texel_count = 0, .replacement = nullptr};
  } else {
    // This lookup gets no bytes. Only when it returns nothing is guest memory fetched below, in
    // place if direct_view gives a pointer, else through a temporary copy.
    decoded = sources.textures.get_unchanged(key, length);
  }
  if (!decoded) {
    if (const std::uint8_t* view = direct_view(sources.memory, address, length)) {
      decoded = sources.textures.get(key, {view, length});
    } else {
      std::vector<std::uint8_t> bytes(length);
      read_guest(sources.memory, address, bytes);
      decoded = sources.textures.get(key, bytes);
    }
  }
  t.texels = std::move(decoded->texels);
  t.texel_count = decoded->texel_count;
  t.pack_picture = std::move(decoded->replacement);

  const std::uint32_t border = regs[base];
  // Red is the lowest byte and alpha the highest.
  for (std::size_t k = 0; k < 4; ++k) {
    t.border[k] = static_cast<float>((border >> (8 * k)) & 0xFF) / 255.0F;
  }
  if (enhance) {
    // The sampler sees twice the size, while the key and the byte length above use the original
    // size. The bias is 0xFF40 read as a signed 16-bit value, -192, and the wrap bits are ignored.
    t.width = width * 2;
    t.height = height * 2;
    t.lod_bias = static_cast<std::int16_t>(0xFF40 - 0x10000);
    t.mip_levels = 3;
  } else {
    t.width = width;
    t.height = height;
    // 13-bit signed field.
    t.lod_bias = static_cast<std::int16_t>(static_cast<std::int32_t>((lod & 0x1FFF) << 19) >> 19);
    t.mip_levels = static_cast<std::uint8_t>(levels);
    t.wrap_s = WRAP_OF_CODE[bits(param, 12, 7)];
    t.wrap_t = WRAP_OF_CODE[bits(param, 8, 7)];
  }
  // Taken from t.mip_levels, not `levels`, because the enhanced case sets 3 while `levels` is 0.
  // Any mip level turns on all three linear flags, whatever the filter bits say.
  const bool mips = t.mip_levels > 0;
  const bool all_linear = sources.filter == FilterRule::Linear;
  t.linear = (param & 2) != 0 || mips || all_linear;
  t.min_linear = mips || linear_by_rule(sources.filter, param);
  t.mip_linear = mips || (param & (1u << 24)) != 0 || all_linear;
  return t;
}

FragmentState build_fragment_state(RegisterFile regs, FragmentSources sources,
                                   const DrawTarget& target) {
  FragmentState s;
  for (std::size_t unit = 0; unit < 3; ++unit) {
    s.textures[unit] = build_sampled_texture(regs, sources, unit);
  }
  s.combiners = compile_tev_cached(sources.tev_cache, regs);
  // Needs the compiled combiners, so it follows them. Without lighting the optional stays empty,
  // and raster_setup passes that on.
  if (s.combiners.uses_fragment_lighting()) {
    s.lighting = compile_lighting_cached(sources.lighting_cache, regs);
  }
  // The state keeps a pointer, so the tables must outlive it.
  s.lighting_luts = &sources.lighting_luts;
  s.target = target;

  const std::uint32_t depth_color = regs[0x107];
  // Register 0x113 is the master switch: at zero all four channels stay off. Otherwise bits 8 to
  // 11 enable R, G, B and A.
  if (regs[0x113] != 0) {
    for (unsigned k = 0; k < 4; ++k) s.color_write[k] = (depth_color & (1u << (8 + k))) != 0;
  }
  s.depth_map = DepthMap::from_regs(regs);

  const std::uint32_t depth_format = regs[0x116] & 3;
  // Format 0 takes 2 bytes and format 2 takes 3; formats 1 and 3 both take 4.
  s.depth_bytes = depth_format == 0 ? 2 : (depth_format == 2 ? 3 : 4);
  // TEST_OFF is 255, and compare passes any function above 7, so a disabled test rejects nothing.
  s.depth_func = (depth_color & 1) != 0 ? bits(depth_color, 4, 7) : TEST_OFF;
  s.depth_write = regs[0x115] != 0 && (depth_color & (1u << 12)) != 0;
  const std::uint32_t stencil = regs[0x105];
  // Only format 3 has a stencil, so the enable bit counts for nothing with the others.
  s.stencil_func = depth_format == 3 && (stencil & 1) != 0 ? bits(stencil, 4, 7) : TEST_OFF;
  const std::uint32_t ops = regs[0x106];
  s.stencil_fail_op = bits(ops, 0, 7);
  s.depth_fail_op = bits(ops, 4, 7);
  s.depth_pass_op = bits(ops, 8, 7);
  s.stencil_write_mask = bits(stencil, 8, 0xFF);
  s.stencil_ref = bits(stencil, 16, 0xFF);
  s.stencil_mask = bits(stencil, 24, 0xFF);
  // A depth test that is enabled but always passes still counts as use. When unused, depth_address
  // stays 0.
  if (s.stencil_func == TEST_OFF && s.depth_func == TEST_OFF && !s.depth_write) {
    s.depth_access = DEPTH_UNUSED;
  } else {
    s.depth_access = regs[0x115] != 0 ? DEPTH_WRITABLE : DEPTH_READ_ONLY;
    s.depth_address = mapped(regs[0x11C], sources.memory.linear_heap_base);
  }

  s.blend = BlendState::from_regs(regs);
  s.logic_op = effective_logic_op(regs);
  s.proctex = ProcTexState::from_regs(sources.proctex_luts, regs);
  s.proctex_coord = proctex_coordinate(regs);
  s.tex0_projective = ((regs[0x83] >> 28) & 7) == 3;
  s.tex2_uses_coord1 = (regs[0x80] & (1u << 13)) != 0;
  s.fog = FogState::from_regs(sources.fog_lut, regs);

  const std::uint32_t alpha = regs[0x104];
  s.alpha_func = (alpha & 1) != 0 ? bits(alpha, 4, 7) : TEST_OFF;
  s.alpha_ref = bits(alpha, 8, 0xFF);
  return s;
}

void note_written_ranges(DecodedTextures& textures, const FragmentState& state) {
  const auto length = [&](std::uint64_t bytes_per_pixel) {
    // Computed in 64 bits, since the product of two 32-bit sizes can overflow, then limited to 32
    // bits. The whole target is counted, not the clip rectangle: 64x32 at 4 bytes gives 8192.
    const std::uint64_t n =
        std::uint64_t{state.target.width} * state.target.height * bytes_per_pixel;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFF));
  };
  textures.note_written_range(state.target.color_address,
                              length(bytes_per_pixel(state.target.color_format)));
  if (state.depth_access != DEPTH_UNUSED) {
    textures.note_written_range(state.depth_address, length(state.depth_bytes));
  }
}

RasterSetup raster_setup(const FragmentState& state) {
  RasterSetup r;
  // The rasteriser's clip values are signed. Without the limit, 0x80000000 would turn negative and
  // a huge bound would become an empty one.
  r.clip_x0 = static_cast<std::int32_t>(std::min<std::uint32_t>(state.target.clip_x0, 0x7FFFFFFF));
  r.clip_y0 = static_cast<std::int32_t>(std::min<std::uint32_t>(state.target.clip_y0, 0x7FFFFFFF));
  r.clip_x1 = static_cast<std::int32_t>(std::min<std::uint32_t>(state.target.clip_x1, 0x7FFFFFFF));
  r.clip_y1 = static_cast<std::int32_t>(std::min<std::uint32_t>(state.target.clip_y1, 0x7FFFFFFF));
  r.width = state.target.width;
  r.height = state.target.height;
  r.depth_map = state.depth_map;
  for (std::size_t unit = 0; unit < 3; ++unit) r.textures[unit] = state.textures[unit].present;
  // Left empty without a procedural texture, because a plain 0 would read as a request for
  // coordinate 0.
  if (state.proctex) r.proctex_coord = state.proctex_coord;
  r.tex0_projective = state.tex0_projective;
  r.tex2_uses_coord1 = state.tex2_uses_coord1;
  r.lighting = state.lighting.has_value();
  return r;
}

}  // namespace velmor::gpu::raster
