// Raw and program keys of GPU-shaded draws.
#include "velmor-vulkan/src/renderer/program_keys.hpp"

#include <bit>
#include <optional>

#include "velmor-gpu/src/renderer_request.hpp"
#include "velmor-gpu/src/shader/glsl/geometry_layout.hpp"
#include "velmor-gpu/src/shader/glsl/reach_hash.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Derives the keys that identify vertex programs and vertex-geometry pairs. Raw keys need only
// fingerprints; program keys start from decoded code and fall back to the raw form when a reach
// hash is missing. For a pair, translation_layout first reduces the draw's registers to a layout,
// which geometry_pair_hash then folds together with both identities. The fold order and constants
// define the hash, so changing either changes every pair's key.
constexpr std::uint64_t PAIR_PRIME = 0x100000001B3;
constexpr std::uint64_t GEOMETRY_WORD = 0x67656F6D65747279;  // "geometry" read big-endian

// Rotating before the xor makes the result depend on the order of the values; the product wraps
// modulo 2^64.
constexpr std::uint64_t pair_fold(std::uint64_t h, std::uint64_t v) {
  return (std::rotl(h, 17) ^ v) * PAIR_PRIME;
}

// Empty when the unit is not decoded, and also when reach_hash itself has no answer.
std::optional<std::uint64_t> decoded_reach_hash(const gpu::shader::ShaderUnit& unit) {
  if (!unit.decoded) return std::nullopt;
  return gpu::shader::glsl::reach_hash(*unit.decoded, unit.entry_point);
}

}  // namespace

// Counts are stored less one in four bits: an output count of 0xF2 keeps 2 and means 3 attributes
// per vertex. The second input map word becomes the high half.
gpu::shader::glsl::GeometryLayout translation_layout(const gpu::GeometryLayout& draw) {
  gpu::shader::glsl::GeometryLayout layout{
      .per_vertex = (draw.vertex_output_count & 0xF) + 1,
      .per_invocation = (draw.input_config & 0xF) + 1,
      .vertex_mask = draw.vertex_outputs & 0xFFFF,
      .input_map = std::uint64_t{draw.input_maps[1]} << 32 | draw.input_maps[0],
      .slots = draw.slots};
  // Only mode 2 in the low byte sets `fixed`. With config 0x00140302, bits 8 to 11 hold 3, giving
  // 4 vertices, and bits 16 to 23 give first uniform 0x14.
  if ((draw.config & 0xFF) == 2) {
    layout.fixed =
        std::array<std::uint32_t, 2>{((draw.config >> 8) & 0xF) + 1, (draw.config >> 16) & 0xFF};
  }
  return layout;
}

std::uint64_t geometry_pair_hash(std::uint64_t vertex_identity, std::uint64_t geometry_identity,
                                 std::uint32_t geometry_entry,
                                 const gpu::shader::glsl::GeometryLayout& layout) {
  std::uint64_t l = (GEOMETRY_WORD ^ layout.per_vertex) * PAIR_PRIME;
  l = pair_fold(l, layout.per_invocation);
  l = pair_fold(l, layout.vertex_mask);
  l = pair_fold(l, layout.input_map);
  // An unset pair folds as 0. One from translation_layout cannot look the same, since its vertex
  // count is at least 1; {3, 20} folds as 0x0000000300000014.
  l = pair_fold(l, layout.fixed ? std::uint64_t{(*layout.fixed)[0]} << 32 | (*layout.fixed)[1] : 0);
  l = pair_fold(l, layout.slots);
  std::uint64_t u = (vertex_identity ^ geometry_identity) * PAIR_PRIME;
  // Only the geometry entry point is folded here; the callers put the vertex entry point in the
  // key's own field.
  u = pair_fold(u, geometry_entry);
  u = (std::rotl(l, 17) ^ std::rotl(u, 17)) * PAIR_PRIME;
  return std::rotl(u, 17);
}

ProgramKey raw_vertex_key(const gpu::shader::ShaderUnit& unit, const ProgramSemantics& semantics) {
  return {
      .reach_hash = unit.fingerprint(), .entry_point = unit.entry_point, .semantics = semantics};
}

ProgramKey vertex_program_key(const gpu::shader::ShaderUnit& unit,
                              const ProgramSemantics& semantics) {
  ProgramKey key = raw_vertex_key(unit, semantics);
  if (const auto reach = decoded_reach_hash(unit)) key.reach_hash = *reach;
  return key;
}

ProgramKey raw_geometry_key(const gpu::shader::ShaderUnit& vertex,
                            const gpu::shader::ShaderUnit& geometry,
                            const gpu::shader::glsl::GeometryLayout& layout,
                            const ProgramSemantics& semantics) {
  return {.reach_hash = geometry_pair_hash(vertex.fingerprint(), geometry.fingerprint(),
                                           geometry.entry_point, layout),
          .entry_point = vertex.entry_point,
          .semantics = semantics};
}

ProgramKey geometry_program_key(const gpu::shader::ShaderUnit& vertex,
                                const gpu::shader::ShaderUnit& geometry,
                                const gpu::shader::glsl::GeometryLayout& layout,
                                const ProgramSemantics& semantics) {
  const auto vertex_reach = decoded_reach_hash(vertex);
  const auto geometry_reach = decoded_reach_hash(geometry);
  // Both identities must be of one kind, so a single missing reach hash sends the whole pair back
  // to fingerprints.
  if (!vertex_reach || !geometry_reach)
    return raw_geometry_key(vertex, geometry, layout, semantics);
  return {.reach_hash =
              geometry_pair_hash(*vertex_reach, *geometry_reach, geometry.entry_point, layout),
          .entry_point = vertex.entry_point,
          .semantics = semantics};
}

}  // namespace velmor::vulkan::renderer
