/*
 * Cuts a triangle against three planes in turn, and provides a depth snap and an inside test for
 * single vertices. clip_triangle passes the polygon between two buffers, with clip_by reading one
 * and writing the other, and distance supplies the sign that decides what is kept. The inside test
 * uses the same three limits.
 */
#include "velmor-gpu/src/raster/clip.hpp"

#include "velmor-gpu/src/screen.hpp"

namespace velmor::gpu::raster {
namespace {

using shader::OutputVertex;

// Zero or more means inside, so a vertex exactly on a plane is kept.
float distance(int plane, const OutputVertex& v) {
  const float z = v.position[2];
  const float w = v.position[3];
  switch (plane) {
    case 0:
      return w - MIN_W;
    case 1:
      return -z;
    default:
      return z + w;
  }
}

void clip_by(int plane, const Polygon& in, Polygon& out) {
  out.count = 0;
  for (std::size_t i = 0; i < in.count; ++i) {
    const OutputVertex& current = in.vertices[i];
    const OutputVertex& next = in.vertices[(i + 1) % in.count];
    const float dc = distance(plane, current);
    const float dn = distance(plane, next);
    if (dc >= 0.0F && out.count < MAX_POLYGON) out.vertices[out.count++] = current;
    if ((dc >= 0.0F) != (dn >= 0.0F) && out.count < MAX_POLYGON) {
      // The signs differ here, so the divisor is not zero: dc = 1 and dn = -3 give 1 / 4, a
      // quarter of the way to next.
      out.vertices[out.count++] = OutputVertex::lerp(current, next, dc / (dc - dn));
    }
  }
}

}  // namespace

void snap_depth(OutputVertex& vertex) {
  float& z = vertex.position[2];
  const float w = vertex.position[3];
  const float t = z / w;
  if (t > 0.0F && t < 1e-8F) {
    z = 0.0F;
  } else if (t > -1.00001F && t < -1.0F) {
    z = -w;
  }
}

bool inside_clip_volume(const OutputVertex& vertex) {
  const float z = vertex.position[2];
  const float w = vertex.position[3];
  return w >= MIN_W && z <= 0.0F && z + w >= 0.0F;
}

Polygon clip_triangle(std::span<const OutputVertex, 3> corners) {
  Polygon a;
  Polygon b;
  a.count = 3;
  for (std::size_t i = 0; i < 3; ++i) a.vertices[i] = corners[i];
  for (int plane = 0; plane < 3; ++plane) {
    clip_by(plane, a, b);
    if (b.count <= 2) return Polygon{};
    // After the swap a holds the newest polygon, which the next plane reads and the final return
    // hands back.
    std::swap(a, b);
  }
  return a;
}

}  // namespace velmor::gpu::raster
