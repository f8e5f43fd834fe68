// The rules of copying a surface's rows into a texture image.
#include "velmor-gpu/src/raster/hardware/surface_textures.hpp"

#include <algorithm>

namespace velmor::gpu::raster::hardware {

// Decides how a texture image is filled from a surface: how many rows the surface can give,
// whether the texels can supply a full picture, whether an earlier copy still matches, and which
// format and path the copy takes. The functions keep no state and record no commands, so the
// results depend on the arguments alone.
SurfaceRows surface_rows(std::uint32_t surface_height, std::uint32_t row_offset,
                         std::uint32_t texture_height) {
  // Compared before subtracting, since the unsigned difference would wrap for an offset past the
  // surface's end. Height 240, offset 200 and a 64-row texture give 40 copied rows and
  // needs_texels true.
  const std::uint32_t available = surface_height > row_offset ? surface_height - row_offset : 0;
  return SurfaceRows{.copied = std::min(available, texture_height),
                     .needs_texels = texture_height > available};
}

bool texels_cover(const SharedTexels& texels, std::size_t texel_count, std::uint32_t width,
                  std::uint32_t height) {
  // Widened before the multiplication, which could otherwise wrap at 32 bits and let too few
  // texels pass.
  const std::uint64_t wanted = std::uint64_t{width} * height;
  return texels != nullptr && texel_count == wanted && texels->size() >= wanted;
}

bool texture_current(const SurfaceTexture& entry, const SharedTexels& texels, std::size_t surface,
                     std::uint64_t generation) {
  return entry.texels == texels && entry.surface == surface && entry.generation == generation;
}

ColourCopy colour_copy(const ColourCopyInput& in) {
  ColourCopy out;
  out.code = in.copy_alpha1 && in.texture_width >= 128 && in.texture_format == ColorFormat::Rgba8
                 ? ColorFormat::Rgb8
                 : in.texture_format;
  // Tests the code chosen above, not the texture's own format: with copy_alpha1 an Rgba8 texture
  // 128 wide becomes Rgb8 and cannot blit, while one 64 wide still can.
  out.blit = out.code == ColorFormat::Rgba8 && in.texture_width <= in.surface_width &&
             in.source_inside && in.transfer_blit;
  return out;
}

TextureFormat texture_format_of(ColorFormat format) {
  switch (format) {
    case ColorFormat::Rgb8:
      return TextureFormat::Rgb8;
    case ColorFormat::Rgb5A1:
      return TextureFormat::Rgba5551;
    case ColorFormat::Rgb565:
      return TextureFormat::Rgb565;
    case ColorFormat::Rgba4:
      return TextureFormat::Rgba4;
    default:
      return TextureFormat::Rgba8;
  }
}

}  // namespace velmor::gpu::raster::hardware
