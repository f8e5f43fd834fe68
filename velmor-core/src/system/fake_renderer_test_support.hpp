// A hardware renderer for tests: surfaces given as plain records, calls recorded.
#pragma once

#include <fmt/format.h>

#include <span>
#include <string>
#include <vector>

#include "velmor-gpu/src/gpu_device.hpp"

namespace velmor::core::testing {

// Gives tests a renderer made of plain data: a test fills `surfaces`, sets the flags, and later
// reads back what was asked of it. The queries answer with indices into `surfaces`, and
// write-backs and flag changes take those indices again, so the list must keep its order between
// such calls. Write-backs and comparisons touch no guest memory; they record their arguments and
// return the preset result.
struct FakeSurface {
  std::uint32_t start = 0;
  std::uint32_t len = 0;
  bool depth = true;
  bool dirty = true;
  bool pending = true;  // its write-back flag
};

class FakeRenderer final : public gpu::RendererSurfaces {
 public:
  [[nodiscard]] bool skip_screen_sync() const override { return skip_screen; }
  [[nodiscard]] std::vector<std::size_t> depth_surfaces_overlapping(
      std::uint32_t start, std::uint32_t len) const override {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
      const FakeSurface& s = surfaces[i];
      // Both ranges are half-open, so ranges that merely touch do not overlap. The 64-bit sums
      // keep a range at the top of the address space from wrapping: 0xFFFFF000 + 0x2000 ends at
      // 0x100001000, not at 0x1000.
      if (s.depth && s.start < std::uint64_t{start} + len &&
          start < std::uint64_t{s.start} + s.len) {
        out.push_back(i);
      }
    }
    return out;
  }
  // The range arguments are ignored: the dirty flag alone decides, and the indices in `picked`
  // must be valid because nothing checks them.
  [[nodiscard]] std::vector<std::size_t> dirty_overlapping(const std::vector<std::size_t>& picked,
                                                           std::uint32_t,
                                                           std::uint32_t) const override {
    std::vector<std::size_t> out;
    for (const std::size_t i : picked) {
      if (surfaces[i].dirty) out.push_back(i);
    }
    return out;
  }
  [[nodiscard]] std::vector<std::string> describe_surfaces(
      const std::vector<std::size_t>& picked) const override {
    std::vector<std::string> out;
    for (const std::size_t i : picked) out.push_back(fmt::format("surface {}", i));
    return out;
  }
  base::Status<std::string> write_back_surfaces(memory::GuestMemory&, std::uint32_t,
                                                const std::vector<std::size_t>& picked) override {
    // Recorded before the failure is returned, so a failed attempt is listed too. Neither outcome
    // changes a surface's flags.
    written_back.push_back(picked);
    if (fail_write_back) return std::unexpected(std::string("device lost"));
    return {};
  }
  // Leaves `dirty` set, so the surface still counts as dirty in later queries.
  void clear_write_back_pending(std::size_t surface) override { surfaces[surface].pending = false; }
  [[nodiscard]] std::optional<gpu::SurfaceMatch> write_matches_surface(
      std::uint32_t address, std::uint32_t height, std::uint32_t width,
      std::uint32_t pixels_per_column, std::uint32_t format, base::Bytes bytes) override {
    // The address is eight hex digits and the rest decimal, ending in the byte count, as in
    // "1F000000 240 400 240 0 384000".
    compared.push_back(fmt::format("{:08X} {} {} {} {} {}", address, height, width,
                                   pixels_per_column, format, bytes.size()));
    compared_bytes.assign(bytes.begin(), bytes.end());
    return match;
  }
  [[nodiscard]] bool can_blit_rgba8() const override { return blits; }
  [[nodiscard]] std::uint32_t max_image_side() const override { return max_side; }
  // The dirty surfaces over any of the ranges; the ranges are kept.
  [[nodiscard]] std::vector<std::size_t> surfaces_with_dirty_rows(
      std::span<const gpu::GuestRange> ranges) const override {
    dirty_ranges_asked.assign(ranges.begin(), ranges.end());
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
      const FakeSurface& s = surfaces[i];
      for (const gpu::GuestRange& r : ranges) {
        if (s.dirty && s.start < std::uint64_t{r.address} + r.size &&
            r.address < std::uint64_t{s.start} + s.len) {
          out.push_back(i);
          // Stops at the first hit, so a surface lying over two ranges is listed once.
          break;
        }
      }
    }
    return out;
  }

  std::vector<FakeSurface> surfaces;
  // Returned whatever the arguments are, so this renderer cannot report that no surface matched.
  gpu::SurfaceMatch match{7, true};  // what every framebuffer comparison finds
  bool skip_screen = false;
  bool fail_write_back = false;
  bool blits = true;                // RGBA8 blits both ways
  std::uint32_t max_side = 16'384;  // the largest 2D image side
  // Mutable because the query that fills it is const; a new query replaces the old ranges.
  mutable std::vector<gpu::GuestRange> dirty_ranges_asked;
  std::vector<std::vector<std::size_t>> written_back;
  std::vector<std::string> compared;
  std::vector<std::uint8_t> compared_bytes;
};

}  // namespace velmor::core::testing
