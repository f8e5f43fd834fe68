// Host vertices converted from screen vertices and interpolated.
#include "velmor-vulkan/src/renderer/host_vertices.hpp"

#include <cstring>

#include "velmor-vulkan/src/renderer/upload_room.hpp"

namespace velmor::vulkan::renderer {

// Each vertex is scaled back up by its own w, so the later divide by w returns the screen position
// the CPU worked out, while w itself remains there for perspective-correct interpolation. `inv_w`
// must not be zero. Existing entries of `out` are kept.
void convert_screen_vertices(std::span<const gpu::Screen> vertices, float x_factor, float y_factor,
                             const gpu::DepthMap& depth, std::vector<HostVertex>& out) {
  out.reserve(out.size() + vertices.size());
  for (const gpu::Screen& s : vertices) {
    // The vertex's own w may differ from the one its window position was divided by.
    const float w = 1.0F / s.inv_w;
    const float window_z = s.z * depth.scale + depth.offset;
    HostVertex h;
    auto& f = h.floats;
    // On a 64-wide target x 16 gives 16 * 2/64 - 1 = -0.5 before the multiplication by w.
    f[0] = w * (s.x * x_factor - 1.0F);
    f[1] = w * (s.y * y_factor - 1.0F);
    // With a w-buffer the depth after the divide is plain -z; scale and offset then reach only
    // float 14.
    f[2] = depth.w_buffer ? w * -s.z : w * window_z;
    f[3] = w;
    for (std::size_t i = 0; i < 4; ++i) f[4 + i] = s.color[i];
    for (std::size_t unit = 0; unit < 3; ++unit) {
      f[8 + 2 * unit] = s.texcoords[unit][0];
      f[9 + 2 * unit] = s.texcoords[unit][1];
    }
    f[14] = window_z;
    f[15] = s.texcoord0_w;
    for (std::size_t i = 0; i < 4; ++i) f[16 + i] = s.quaternion[i];
    for (std::size_t i = 0; i < 3; ++i) f[20 + i] = s.view[i];
    f[23] = 0.0F;
    out.push_back(h);
  }
}

// Both spans must reach at least `first + count` entries, as nothing here checks it.
void lerp_host_vertices(std::span<const HostVertex> from, std::span<const HostVertex> to,
                        std::size_t first, std::size_t count, float t,
                        std::vector<HostVertex>& out) {
  out.reserve(out.size() + count);
  for (std::size_t i = first; i < first + count; ++i) {
    HostVertex h = to[i];
    // Clip x, y, z, w and the window depth; the rest stays as copied from `to`.
    for (const std::size_t k : {0, 1, 2, 3, 14}) {
      h.floats[k] = from[i].floats[k] + t * (to[i].floats[k] - from[i].floats[k]);
    }
    out.push_back(h);
  }
}

HardwareResult<HostVertexOffsets> upload_host_vertices(const GpuBuffer& upload, std::uint64_t& used,
                                                       std::vector<HostVertex>& list,
                                                       std::span<const gpu::Screen> vertices,
                                                       std::span<const std::uint32_t> indices,
                                                       float width, float height,
                                                       const gpu::DepthMap& depth) {
  // Both reservations run on a copy, so a failure of the second leaves `used` as it was although
  // the indices had room.
  std::uint64_t taken = used;
  VELMOR_TRY(const std::uint64_t index_at,
             reserve_upload(taken, std::uint64_t{4} * indices.size(), 4, upload.size));
  VELMOR_TRY(const std::uint64_t vertex_at,
             reserve_upload(taken, HOST_VERTEX_BYTES * vertices.size(), 16, upload.size));
  used = taken;
  if (!indices.empty()) {
    std::memcpy(upload.mapped + index_at, indices.data(), indices.size_bytes());
  }
  // Cleared only once both reservations succeeded; the list then holds this draw's vertices alone.
  list.clear();
  convert_screen_vertices(vertices, 2.0F / width, 2.0F / height, depth, list);
  if (!list.empty()) {
    std::memcpy(upload.mapped + vertex_at, list.data(), list.size() * sizeof(HostVertex));
  }
  return HostVertexOffsets{.vertices = vertex_at, .indices = index_at};
}

}  // namespace velmor::vulkan::renderer
