/*
 * Computes two hashes of a draw's shader inputs, a quick one from three sample vertices and a full
 * one over the shader state and every vertex. Both run the same xor-and-multiply step, so the
 * result depends on the order in which values are added. Equal quick keys say nothing about the
 * vertices between the samples; the full hash takes those in as well.
 */
#include "velmor-gpu/src/raster/draw_hashes.hpp"

#include <bit>

#include "velmor-base/src/fnv.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/raster/shading_registers.hpp"
#include "velmor-gpu/src/shader/output_map.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {
namespace {

// Input registers every fingerprint covers, whatever the program reads.
constexpr std::size_t ALWAYS_HASHED = 4;

struct Fnv {
  std::uint64_t h = base::FNV_OFFSET_BASIS;

  // One step takes a whole 32-bit value, not a single byte, so the results differ from a bytewise
  // FNV-1a over the same memory.
  void add(std::uint32_t value) {
    h ^= value;
    h *= base::FNV_PRIME;
  }
  void add(const Vec4& v) {
    // Floats are hashed by bit pattern, so 0.0 and -0.0 give different hashes although they
    // compare equal.
    for (const float f : v) add(std::bit_cast<std::uint32_t>(f));
  }
};

}  // namespace

std::uint64_t vertex_cache_key(std::uint32_t entry_point, std::size_t count,
                               std::span<const VertexInputs, 3> probes) {
  Fnv f{(base::FNV_OFFSET_BASIS ^ static_cast<std::uint64_t>(count) ^ entry_point) *
        base::FNV_PRIME};
  for (const VertexInputs& probe : probes) f.add(probe[0]);
  return f.h;
}

std::uint64_t corner_vertex_hash(const shader::ShaderUnit& unit,
                                 std::span<const VertexInputs> inputs) {
  // This must come before the probes, since `n - 1` would wrap for an empty list.
  base::check(!inputs.empty(), "a corner hash of no vertices");
  const std::size_t n = inputs.size();
  // Short lists repeat a vertex: one vertex fills all three probes, and two give vertices 0, 1 and
  // 1.
  const std::array<VertexInputs, 3> probes = {inputs[0], inputs[n / 2], inputs[n - 1]};
  return vertex_cache_key(unit.entry_point, n, probes);
}

std::uint64_t hash_draw_state(std::span<const std::uint32_t> regs, const shader::ShaderUnit& unit,
                              std::span<const VertexInputs> inputs) {
  base::check(regs.size() > REG_VS_OUTPUT_MASK, "a draw-state hash without the output mask");
  Fnv f;
  f.add(unit.entry_point);
  f.add(static_cast<std::uint32_t>(inputs.size()));
  f.add(regs[REG_VS_OUTPUT_MASK]);
  for (const std::uint32_t word : unit.program) f.add(word);
  for (const std::uint32_t word : unit.descriptors) f.add(word);
  for (const Vec4& uniform : unit.float_uniforms) f.add(uniform);
  for (const auto& i : unit.int_uniforms) {
    // The four bytes are packed into one value, the first lowest: 1, 2, 3, 4 is added as
    // 0x04030201.
    f.add(std::uint32_t{i[0]} | std::uint32_t{i[1]} << 8 | std::uint32_t{i[2]} << 16 |
          std::uint32_t{i[3]} << 24);
  }
  f.add(unit.bool_uniforms);
  const shader::OutputMap map = shader::OutputMap::build(
      shader::OutputMap::from_regs(regs), static_cast<std::uint16_t>(regs[REG_VS_OUTPUT_MASK]));
  // The built codes are hashed in place of the map registers, so register values that build the
  // same codes add the same words.
  for (const std::uint8_t code : map.codes) f.add(code);
  // Registers past the first four count only when the program reads them (all of them for a
  // unit not yet prepared): two draws that differ there must not share their results.
  const std::uint16_t read = unit.inputs_read();
  for (const VertexInputs& v : inputs) {
    for (std::size_t r = 0; r < ALWAYS_HASHED; ++r) f.add(v[r]);
    for (std::size_t r = ALWAYS_HASHED; r < v.size(); ++r) {
      // Bit r stands for input register r: a mask of 0x0030 adds registers 4 and 5 to the four
      // always hashed.
      if (((read >> r) & 1) != 0) f.add(v[r]);
    }
  }
  return f.h;
}

}  // namespace velmor::gpu::raster
