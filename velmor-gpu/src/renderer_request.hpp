// One draw as the hardware renderer takes it: the register file, what it reads of the draw's
// fragment state, and the geometry in one of three forms. Lists are borrowed for the call only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "velmor-gpu/src/depth_map.hpp"
#include "velmor-gpu/src/format.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/raster/texture_sample.hpp"
#include "velmor-gpu/src/screen.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"
#include "velmor-gpu/src/state.hpp"

namespace velmor::gpu {

namespace raster {
struct LightingLuts;
struct ProcTexLuts;
struct FogLut;
}  // namespace raster

// Per semantic component the output register and component it comes from (vertex_output_layout).
using OutputLayout = std::array<std::uint32_t, shader::SEMANTICS>;

// How a geometry program's invocations take their inputs and give their outputs.
struct GeometryLayout {
  OutputLayout outputs{};                     // of the geometry output mask, register 0x28D
  std::uint32_t input_config = 0;             // register 0x289
  std::array<std::uint32_t, 2> input_maps{};  // registers 0x28B-0x28C
  std::uint32_t vertex_outputs = 0;           // the vertex output mask, register 0x2BD
  std::uint32_t vertex_output_count = 0;      // register 0x24A
  std::uint32_t config = 0;                   // register 0x252: mode and fixed primitives
  std::uint32_t per_invocation = 1;           // vertices each invocation reads
  std::uint32_t slots = 0;                    // emit slots of each invocation

  bool operator==(const GeometryLayout&) const = default;
};

// The renderer's own form of a shader program translated into a host shader.
struct TranslatedProgram {
  std::uint64_t key = 0;
};

// Vertices shaded on the CPU: triples of indices into the mapped vertices.
struct ShadedTriangles {
  std::span<const Screen> vertices;
  std::span<const std::uint32_t> triangles;
};

// Vertices the host GPU shades with the vertex program: fetched inputs, or the raw arrays
// when `arrays` is set (then `inputs` is empty).
struct GpuShadedVertices {
  const shader::ShaderUnit* vertex_unit = nullptr;
  std::span<const VertexInputs> inputs;
  const raster::GpuArrays* arrays = nullptr;
  std::span<const std::uint32_t> indices;  // a triangle list
  OutputLayout layout{};
  Viewport viewport;
  std::uint32_t cull_mode = 0;
};

// Inputs in draw order for a geometry program running on the host GPU.
struct GpuGeometryProgram {
  const shader::ShaderUnit* vertex_unit = nullptr;
  const shader::ShaderUnit* geometry_unit = nullptr;
  std::span<const VertexInputs> inputs;
  std::span<const std::uint32_t> slots;
  GeometryLayout layout;
  OutputLayout vertex_layout{};
  std::shared_ptr<const TranslatedProgram> program;
  Viewport viewport;
  std::uint32_t cull_mode = 0;  // register 0x40
};

using RequestGeometry = std::variant<ShadedTriangles, GpuShadedVertices, GpuGeometryProgram>;

struct RendererRequest {
  std::span<const std::uint32_t> regs;
  RequestGeometry geometry;
  std::array<raster::SampledTexture, 3> textures{};
  const raster::LightingLuts* lighting_luts = nullptr;
  // The procedural texture's tables while it is on; the fog table.
  const raster::ProcTexLuts* proctex_luts = nullptr;
  const raster::FogLut* fog_lut = nullptr;
  // The lighting block (LIGHTING_BLOCK_WORDS words) and the pipeline's lighting inputs; both
  // empty or 0 without lighting.
  std::vector<std::uint32_t> lighting_words;
  std::uint64_t lighting_inputs = 0;
  bool lit = false;
  std::uint32_t color_address = 0;      // guest
  std::array<std::uint32_t, 4> clip{};  // x0, y0, x1, y1 (x1, y1 exclusive)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorFormat color_format = ColorFormat::Rgba8;
  DepthMap depth_map;
  std::uint32_t depth_address = 0;  // guest
  std::uint32_t depth_bytes = 2;
  bool depth_or_stencil = false;  // the depth buffer is read or written
  bool proctex = false;
  bool fog = false;
};

}  // namespace velmor::gpu
