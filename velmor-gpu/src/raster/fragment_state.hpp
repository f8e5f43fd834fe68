// Everything a draw's fragments read, condensed once from the registers before the first
// triangle: the rasteriser and the per-fragment pipeline never look at the registers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "velmor-gpu/src/depth_map.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/format.hpp"
#include "velmor-gpu/src/raster/blend.hpp"
#include "velmor-gpu/src/raster/fog.hpp"
#include "velmor-gpu/src/raster/fragment.hpp"
#include "velmor-gpu/src/raster/lighting.hpp"
#include "velmor-gpu/src/raster/proctex.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/tev.hpp"
#include "velmor-gpu/src/raster/texture_sample.hpp"

namespace velmor::gpu::raster {

class DecodedTextures;

inline constexpr std::uint8_t TEST_OFF = 255;  // depth, stencil and alpha functions
inline constexpr std::uint8_t DEPTH_READ_ONLY = 0;
inline constexpr std::uint8_t DEPTH_WRITABLE = 1;
inline constexpr std::uint8_t DEPTH_UNUSED = 2;

// The colour target of a draw and its clip rectangle (x1, y1 exclusive).
struct DrawTarget {
  std::uint32_t color_address = 0;  // guest address
  ColorFormat color_format = ColorFormat::Rgba8;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t clip_x0 = 0;
  std::uint32_t clip_y0 = 0;
  std::uint32_t clip_x1 = 0;
  std::uint32_t clip_y1 = 0;
};

struct FragmentState {
  TevConfig combiners;
  std::optional<LightingConfig> lighting;
  const LightingLuts* lighting_luts = nullptr;
  FogState fog;
  BlendState blend;
  std::uint8_t logic_op = LOGIC_OP_NONE;
  std::array<SampledTexture, 3> textures{};
  std::optional<ProcTexState> proctex;
  std::uint8_t proctex_coord = 0;
  bool tex0_projective = false;
  bool tex2_uses_coord1 = false;
  std::array<bool, 4> color_write{};  // R, G, B, A
  DrawTarget target;
  DepthMap depth_map;
  std::uint8_t depth_access = DEPTH_UNUSED;
  std::uint32_t depth_address = 0;  // only while depth_access is not DEPTH_UNUSED
  std::uint8_t depth_bytes = 2;
  std::uint8_t depth_func = TEST_OFF;
  bool depth_write = false;
  std::uint8_t stencil_func = TEST_OFF;
  std::uint8_t stencil_fail_op = 0;
  std::uint8_t depth_fail_op = 0;
  std::uint8_t depth_pass_op = 0;
  std::uint8_t stencil_write_mask = 0;
  std::uint8_t stencil_ref = 0;
  std::uint8_t stencil_mask = 0;
  std::uint8_t alpha_func = TEST_OFF;
  std::uint8_t alpha_ref = 0;

  [[nodiscard]] bool any_color_write() const {
    return color_write[0] || color_write[1] || color_write[2] || color_write[3];
  }
};

// A texture unit sampled from a hardware renderer's surface: the texture as the unit names it.
struct SurfaceReference {
  std::uint32_t address = 0;  // guest
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorFormat format = ColorFormat::Rgba8;
  // The surface has fewer rows than the texture needs: the CPU decodes it from guest memory too.
  bool short_rows = false;

  bool operator==(const SurfaceReference&) const = default;
};

// What building the state reads besides the registers; the caches are updated.
struct FragmentSources {
  TevCache& tev_cache;
  LightingCache& lighting_cache;
  const LightingLuts& lighting_luts;
  const FogLut& fog_lut;
  const ProcTexLuts& proctex_luts;
  DecodedTextures& textures;
  const MemoryContext& memory;
  FilterRule filter = FilterRule::Default;
  // Units sampled from a renderer surface.
  std::array<std::optional<SurfaceReference>, 3> surfaces{};
};

using RegisterFile = std::span<const std::uint32_t, 768>;

[[nodiscard]] FragmentState build_fragment_state(RegisterFile regs, FragmentSources sources,
                                                 const DrawTarget& target);

// One texture unit (0-2) of the draw.
[[nodiscard]] SampledTexture build_sampled_texture(RegisterFile regs, FragmentSources sources,
                                                   std::size_t unit);

// Records the buffers the draw writes, so textures read from them are checked again.
void note_written_ranges(DecodedTextures& textures, const FragmentState& state);

// The part of the state the tile rasteriser reads.
[[nodiscard]] RasterSetup raster_setup(const FragmentState& state);

}  // namespace velmor::gpu::raster
