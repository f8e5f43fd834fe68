// Searches for a surface that already holds what a caller wants: a texture drawn into a buffer,
// the source of a display transfer, the GPU's copy of a framebuffer the CPU holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "velmor-base/src/bytes.hpp"
#include "velmor-vulkan/src/renderer/surface.hpp"

namespace velmor::vulkan::renderer {

struct TextureKey {
  std::uint32_t address = 0;
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  gpu::ColorFormat format = gpu::ColorFormat::Rgba8;
};

struct SurfaceAt {
  std::size_t index = 0;
  std::uint32_t first_row = 0;
  friend bool operator==(const SurfaceAt&, const SurfaceAt&) = default;
};

// A tiled surface of the texture's width (colour of its format; a D24S8 surface for RGBA8 and
// a D24 one for RGB8) that the texture starts in at a whole strip; a depth surface must hold
// all its rows. The best holds all rows, then has dirty rows among them, then is the highest;
// the later one wins a tie.
[[nodiscard]] std::optional<SurfaceAt> find_surface(std::span<const Surface> surfaces,
                                                    const TextureKey& key);

struct TextureSurface {
  std::size_t index = 0;
  std::uint32_t first_row = 0;
  bool dirty = false;
  friend bool operator==(const TextureSurface&, const TextureSurface&) = default;
};

// The surface to take a texture from; none when its rows were cleared by a fill while it or
// another surface over them disagrees with guest memory, or when the CPU overwrote them.
[[nodiscard]] std::optional<TextureSurface> texture_surface_state(std::span<const Surface> surfaces,
                                                                  const TextureKey& key);

// A display transfer's source: the wanted buffer within a surface, at a whole number of units
// (one row, or a strip of 8 rows for tiled buffers) from its start.
struct ContainingQuery {
  gpu::SurfaceFormat format = gpu::ColorFormat::Rgba8;
  bool tiled = false;
  std::uint32_t width = 0;
  std::uint32_t address = 0;
  std::uint64_t unit_bytes = 0;
  std::uint32_t unit_rows = 1;
  std::uint32_t rows_needed = 0;
  std::uint32_t rows_to_test = 0;  // for drawn rows, from the first row
};

struct ContainingSurface {
  bool drawn = false;
  std::uint32_t height = 0;
  std::size_t index = 0;
  std::uint32_t first_row = 0;
  friend bool operator==(const ContainingSurface&, const ContainingSurface&) = default;
};

// The best by drawn rows among the tested ones, then by height; the later one wins a tie.
[[nodiscard]] std::optional<ContainingSurface> best_surface_containing(
    std::span<const Surface> surfaces, const ContainingQuery& query);

// A linear framebuffer the CPU holds: `rows` rows of `width` pixels at `address`.
struct FramebufferKey {
  std::uint32_t address = 0;
  std::uint32_t min_width = 0;
  std::uint32_t rows = 0;
  std::uint32_t width = 0;
  gpu::ColorFormat format = gpu::ColorFormat::Rgba8;
};

struct FramebufferMatch {
  std::size_t index = 0;
  std::uint32_t first_row = 0;
  bool equal = false;  // dirty, or the bytes equal the kept contents
  friend bool operator==(const FramebufferMatch&, const FramebufferMatch&) = default;
};

// The first linear colour surface that holds the framebuffer's rows decides.
[[nodiscard]] std::optional<FramebufferMatch> framebuffer_surface(std::span<const Surface> surfaces,
                                                                  const FramebufferKey& key,
                                                                  base::Bytes bytes);

}  // namespace velmor::vulkan::renderer
