// The hardware renderer's surfaces as the core's memory watch and framebuffer comparison see
// them: which surfaces cover a guest range, writing them back, comparing a framebuffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::gpu {

// A renderer surface that a framebuffer in guest memory was compared with.
struct SurfaceMatch {
  std::uint64_t surface = 0;
  bool equal = false;  // the guest bytes equal the surface's contents
  friend bool operator==(const SurfaceMatch&, const SurfaceMatch&) = default;
};

// A range of guest memory, by guest address.
struct GuestRange {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  friend bool operator==(const GuestRange&, const GuestRange&) = default;
};

class RendererSurfaces {
 public:
  virtual ~RendererSurfaces() = default;
  // The front end's live option: no write-back of exactly one top screen's bytes.
  [[nodiscard]] virtual bool skip_screen_sync() const = 0;
  // Surfaces with the depth flag whose guest range overlaps [start, start + len).
  [[nodiscard]] virtual std::vector<std::size_t> depth_surfaces_overlapping(
      std::uint32_t start, std::uint32_t len) const = 0;
  // Those of the given surfaces whose dirty rows overlap the range.
  [[nodiscard]] virtual std::vector<std::size_t> dirty_overlapping(
      const std::vector<std::size_t>& surfaces, std::uint32_t start, std::uint32_t len) const = 0;
  // Address, size and format of each surface, for log lines.
  [[nodiscard]] virtual std::vector<std::string> describe_surfaces(
      const std::vector<std::size_t>& surfaces) const = 0;
  virtual base::Status<std::string> write_back_surfaces(
      memory::GuestMemory& memory, std::uint32_t linear_heap_base,
      const std::vector<std::size_t>& surfaces) = 0;
  virtual void clear_write_back_pending(std::size_t surface) = 0;
  // Finds the surface at the address with that format and stride, and compares the bytes.
  [[nodiscard]] virtual std::optional<SurfaceMatch> write_matches_surface(
      std::uint32_t address, std::uint32_t height, std::uint32_t width,
      std::uint32_t pixels_per_column, std::uint32_t format, base::Bytes bytes) = 0;

  // What a change of resolution scale needs of the device and the surfaces. The defaults are
  // those of a renderer that cannot change scale and holds no surface.

  // The device can blit RGBA8 images in optimal tiling, both as source and as destination.
  [[nodiscard]] virtual bool can_blit_rgba8() const { return false; }
  // The largest side of a 2D image the device allows.
  [[nodiscard]] virtual std::uint32_t max_image_side() const { return 0; }
  // Plain-format surfaces in the ranges that hold rows drawn but not yet written back.
  [[nodiscard]] virtual std::vector<std::size_t> surfaces_with_dirty_rows(
      std::span<const GuestRange> /*ranges*/) const {
    return {};
  }
  // Forgets every surface without writing it back (the guest memory under them was replaced).
  virtual void drop_surfaces() {}
};

}  // namespace velmor::gpu
