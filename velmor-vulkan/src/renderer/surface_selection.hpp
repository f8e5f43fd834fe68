// Picking surfaces by index for the write-back, fill and load paths, their log texts, and the
// invalidation of surfaces a draw went over. Lists are ascending indices into `surfaces`;
// indices past its end are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velmor-gpu/src/renderer_surfaces.hpp"
#include "velmor-vulkan/src/renderer/surface.hpp"

namespace velmor::vulkan::renderer {

using SurfaceList = std::vector<std::size_t>;

// Surfaces whose bytes overlap [start, start + len).
[[nodiscard]] SurfaceList surfaces_overlapping(std::span<const Surface> surfaces,
                                               std::uint32_t start, std::uint32_t len);
[[nodiscard]] SurfaceList depth_surfaces_overlapping(std::span<const Surface> surfaces,
                                                     std::uint32_t start, std::uint32_t len);
// The members whose dirty bytes outside their stale bytes overlap the range.
[[nodiscard]] SurfaceList dirty_overlapping(std::span<const Surface> surfaces,
                                            const SurfaceList& list, std::uint32_t start,
                                            std::uint32_t len);
[[nodiscard]] SurfaceList dirty_surfaces(std::span<const Surface> surfaces);
// Dirty colour surfaces over any of the ranges; every dirty colour surface for no range.
[[nodiscard]] SurfaceList dirty_color_surfaces(std::span<const Surface> surfaces,
                                               std::span<const gpu::GuestRange> ranges);

// Whether a CPU fill of [start, start + len) with a pattern `pattern_width` bytes wide needs the
// surface written back first: it is dirty there, not wholly inside the fill, and the fill cannot
// be repeated on the GPU in whole strips of its pixels.
[[nodiscard]] bool fill_needs_write_back(const Surface& surface, std::uint32_t start,
                                         std::uint32_t len, std::uint64_t fill_end,
                                         std::uint32_t pattern_width);
[[nodiscard]] SurfaceList fill_write_back_candidates(std::span<const Surface> surfaces,
                                                     std::uint32_t start, std::uint32_t len,
                                                     std::uint64_t fill_end,
                                                     std::uint32_t pattern_width);
// Before the fill lands: a surface whose stale bytes the fill does not touch stays in the list
// (to be written back); the others take the fill's bytes into `stale`, leave the list and
// become not valid.
void mark_stale_or_keep(std::span<Surface> surfaces, SurfaceList& list, std::uint32_t start,
                        std::uint32_t len);

// "{:08x} {}x{} {:?} tiled {}" for each member.
[[nodiscard]] std::vector<std::string> describe_surfaces(std::span<const Surface> surfaces,
                                                         const SurfaceList& list);
// Each member with its index, byte range, tracked rows and whether its CPU copy can serve.
[[nodiscard]] std::vector<std::string> describe_overlap(std::span<const Surface> surfaces,
                                                        const SurfaceList& list);

// Rows [first, end) of the surface at `index` were drawn: every other surface over their bytes
// (but `other` when `spare`) is compared with guest memory again before its next use.
void invalidate_overlapping_surfaces(std::span<Surface> surfaces, std::size_t index,
                                     std::uint32_t first, std::uint32_t end, bool spare,
                                     std::size_t other);

}  // namespace velmor::vulkan::renderer
