// The keys a GPU-shaded draw finds its program by: the raw key, from the units' fingerprints,
// and the program key, from the reach hashes of the decoded programs, so that programs
// differing only in words they never run share a translation.
#pragma once

#include <array>
#include <cstdint>

#include "velmor-vulkan/src/renderer/program_key.hpp"

namespace velmor::gpu {
struct GeometryLayout;
}
namespace velmor::gpu::shader {
class ShaderUnit;
}
namespace velmor::gpu::shader::glsl {
struct GeometryLayout;
}

namespace velmor::vulkan::renderer {

using ProgramSemantics = std::array<std::uint32_t, PROGRAM_SEMANTICS>;

// The hash of a geometry pair: the layout folded from "geometry", then the two programs'
// identities and the geometry entry point.
[[nodiscard]] std::uint64_t geometry_pair_hash(std::uint64_t vertex_identity,
                                               std::uint64_t geometry_identity,
                                               std::uint32_t geometry_entry,
                                               const gpu::shader::glsl::GeometryLayout& layout);

// The layout a geometry pair is translated with, from the draw's registers: attributes per
// vertex (0x24A) and per invocation (0x289), the vertex output mask, the input map and, in
// fixed-primitive mode (0x252), the vertices per primitive and their first uniform.
[[nodiscard]] gpu::shader::glsl::GeometryLayout translation_layout(const gpu::GeometryLayout& draw);

// (fingerprint, entry point, semantics).
[[nodiscard]] ProgramKey raw_vertex_key(const gpu::shader::ShaderUnit& unit,
                                        const ProgramSemantics& semantics);
// The reach hash of the decoded program from its entry point in place of the fingerprint;
// the raw key when the program is not decoded or has no reach hash.
[[nodiscard]] ProgramKey vertex_program_key(const gpu::shader::ShaderUnit& unit,
                                            const ProgramSemantics& semantics);

// (pair hash of the fingerprints, the vertex entry point, semantics).
[[nodiscard]] ProgramKey raw_geometry_key(const gpu::shader::ShaderUnit& vertex,
                                          const gpu::shader::ShaderUnit& geometry,
                                          const gpu::shader::glsl::GeometryLayout& layout,
                                          const ProgramSemantics& semantics);
// The pair hash of both reach hashes when both programs are decoded and have one; else the
// raw key.
[[nodiscard]] ProgramKey geometry_program_key(const gpu::shader::ShaderUnit& vertex,
                                              const gpu::shader::ShaderUnit& geometry,
                                              const gpu::shader::glsl::GeometryLayout& layout,
                                              const ProgramSemantics& semantics);

}  // namespace velmor::vulkan::renderer
