// The rules of copying a surface's rows into a texture image.
#include "velmor-vulkan/src/renderer/surface_textures.hpp"

#include <algorithm>

namespace velmor::vulkan::renderer {

// An offset at or past the surface's end gives zero available rows, where a plain unsigned
// subtraction would wrap to a huge count. With height 64, offset 32 and a texture 34 rows tall, 32
// rows are copied and the last two need texels.
SurfaceRows surface_rows(std::uint32_t surface_height, std::uint32_t row_offset,
                         std::uint32_t texture_height) {
  const std::uint32_t available = surface_height > row_offset ? surface_height - row_offset : 0;
  return SurfaceRows{.copied = std::min(available, texture_height),
                     .needs_texels = texture_height > available};
}

bool texels_cover(const gpu::raster::SharedTexels& texels, std::size_t texel_count,
                  std::uint32_t width, std::uint32_t height) {
  // Widened before multiplying, so large dimensions cannot wrap at 32 bits.
  const std::uint64_t wanted = std::uint64_t{width} * height;
  // The null test comes first because size() dereferences the pointer. The stated count must match
  // exactly, while the buffer itself may be longer.
  return texels != nullptr && texel_count == wanted && texels->size() >= wanted;
}

bool texture_current(const SurfaceTexture& entry, const gpu::raster::SharedTexels& texels,
                     std::size_t surface, std::uint64_t generation) {
  // Texels compare by pointer, not by content, so equal words in another buffer make the entry out
  // of date.
  return entry.texels == texels && entry.surface == surface && entry.generation == generation;
}

ColourCopy colour_copy(const ColourCopyInput& in) {
  ColourCopy out;
  out.code =
      in.copy_alpha1 && in.texture_width >= 128 && in.texture_format == gpu::ColorFormat::Rgba8
          ? gpu::ColorFormat::Rgb8
          : in.texture_format;
  // Tests the code chosen above, not the texture's own format, so a copy switched to Rgb8 for
  // alpha one never blits.
  out.blit = out.code == gpu::ColorFormat::Rgba8 && in.texture_width <= in.surface_width &&
             in.source_inside && in.transfer_blit;
  return out;
}

gpu::TextureFormat texture_format_of(gpu::ColorFormat format) {
  switch (format) {
    case gpu::ColorFormat::Rgb8:
      return gpu::TextureFormat::Rgb8;
    case gpu::ColorFormat::Rgb5A1:
      return gpu::TextureFormat::Rgba5551;
    case gpu::ColorFormat::Rgb565:
      return gpu::TextureFormat::Rgb565;
    case gpu::ColorFormat::Rgba4:
      return gpu::TextureFormat::Rgba4;
    default:
      return gpu::TextureFormat::Rgba8;
  }
}

}  // namespace velmor::vulkan::renderer
