// The GUI's draw lists as overlay meshes.
#include "velmor/src/menus/ui_meshes.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace velmor::menus {
namespace {

// Turns each ImGui draw command into a self-contained mesh with its own vertices, 32-bit indices,
// texture key and pixel clip. ui_meshes walks the lists and commands in order, which keeps the
// painting order, and calls command_mesh for the geometry and ui_clip for the rectangle. A mesh
// without indices is the signal between them that there is nothing to draw.
std::uint32_t pixel_edge(float points, float pixels_per_point, std::uint32_t limit) {
  const double pixels = std::round(static_cast<double>(points) * pixels_per_point);
  // Written as a negated comparison so that NaN also gives 0. This test and the next keep the cast
  // in range, since converting a negative or too large double to an unsigned integer is undefined.
  if (!(pixels > 0)) return 0;
  if (pixels >= limit) return limit;
  return static_cast<std::uint32_t>(pixels);
}

std::array<std::uint8_t, 4> premultiplied(ImU32 colour) {
  const auto channel = [&](int shift) {
    return static_cast<std::uint32_t>((colour >> shift) & 0xFF);
  };
  const std::uint32_t alpha = channel(IM_COL32_A_SHIFT);
  const auto scaled = [&](int shift) {
    // Adding 127 rounds to nearest instead of down: channel 3 at alpha 128 gives (384 + 127) / 255
    // = 2, where plain division gives 1.
    return static_cast<std::uint8_t>((channel(shift) * alpha + 127) / 255);
  };
  return {scaled(IM_COL32_R_SHIFT), scaled(IM_COL32_G_SHIFT), scaled(IM_COL32_B_SHIFT),
          static_cast<std::uint8_t>(alpha)};
}

velmor::present::OverlayMesh command_mesh(const ImDrawList& list, const ImDrawCmd& command,
                                          float pixels_per_point) {
  velmor::present::OverlayMesh mesh;
  // The GUI's texture ids are the keys themselves: the font atlas 0, user textures odd.
  mesh.texture_id = reinterpret_cast<std::uintptr_t>(command.TextureId);
  // Without elements the loop below would leave lowest at its maximum and highest at 0, and the
  // size computed from them would be meaningless.
  if (command.ElemCount == 0) return mesh;
  // The draw list's indices are 16-bit, each counted from the command's vertex offset: made
  // 32-bit and counted from the first vertex the command uses.
  std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t highest = 0;
  // The sum is formed in 32 bits, so index 5 with vertex offset 70000 gives 70005, which a 16-bit
  // index could not hold.
  const auto vertex_of = [&](std::uint32_t i) {
    return static_cast<std::uint32_t>(list.IdxBuffer[static_cast<int>(command.IdxOffset + i)]) +
           command.VtxOffset;
  };
  for (std::uint32_t i = 0; i < command.ElemCount; ++i) {
    lowest = std::min(lowest, vertex_of(i));
    highest = std::max(highest, vertex_of(i));
  }
  // One index past the vertex buffer discards the whole command, before any vertex is read.
  if (highest >= static_cast<std::uint32_t>(list.VtxBuffer.Size)) return {};
  mesh.vertices.reserve(highest - lowest + 1);
  // The range is copied inclusive of both ends, with vertices the command skips. If it uses 4 to
  // 9, six are copied and index 9 becomes 5.
  for (std::uint32_t v = lowest; v <= highest; ++v) {
    const ImDrawVert& vertex = list.VtxBuffer[static_cast<int>(v)];
    mesh.vertices.push_back(
        {.position = {vertex.pos.x * pixels_per_point, vertex.pos.y * pixels_per_point},
         .uv = {vertex.uv.x, vertex.uv.y},
         .colour = premultiplied(vertex.col)});
  }
  mesh.indices.reserve(command.ElemCount);
  for (std::uint32_t i = 0; i < command.ElemCount; ++i)
    mesh.indices.push_back(vertex_of(i) - lowest);
  return mesh;
}

}  // namespace

velmor::present::OverlayClip ui_clip(std::array<float, 4> points, float pixels_per_point,
                                     std::uint32_t width, std::uint32_t height) {
  // Horizontal edges are limited by the width and vertical ones by the height. At 1.5 pixels per
  // point, an edge at 10.4 becomes 15.6 and rounds to 16.
  return {.x0 = pixel_edge(points[0], pixels_per_point, width),
          .y0 = pixel_edge(points[1], pixels_per_point, height),
          .x1 = pixel_edge(points[2], pixels_per_point, width),
          .y1 = pixel_edge(points[3], pixels_per_point, height)};
}

std::vector<velmor::present::OverlayMesh> ui_meshes(const ImDrawData& data, float pixels_per_point,
                                                    std::uint32_t width, std::uint32_t height) {
  std::vector<velmor::present::OverlayMesh> meshes;
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    for (const ImDrawCmd& command : list.CmdBuffer) {
      if (command.UserCallback != nullptr) continue;
      velmor::present::OverlayMesh mesh = command_mesh(list, command, pixels_per_point);
      // Drops both empty commands and those refused for an index out of range.
      if (mesh.indices.empty()) continue;
      const ImVec2 origin = data.DisplayPos;
      mesh.clip = ui_clip({command.ClipRect.x - origin.x, command.ClipRect.y - origin.y,
                           command.ClipRect.z - origin.x, command.ClipRect.w - origin.y},
                          pixels_per_point, width, height);
      meshes.push_back(std::move(mesh));
    }
  }
  return meshes;
}

}  // namespace velmor::menus
