// The batch shader interpreter: one decoded program over up to LANES vertices or geometry
// invocations at once, each register holding all lanes side by side.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "velmor-gpu/src/shader/batch/wide.hpp"
#include "velmor-gpu/src/shader/emitter.hpp"
#include "velmor-gpu/src/shader/state.hpp"

namespace velmor::gpu::shader {
class Program;
class ShaderUnit;
}  // namespace velmor::gpu::shader

namespace velmor::gpu::shader::batch {

using LaneMask = std::uint8_t;
inline constexpr LaneMask ALL_LANES = 0xFF;

using WideRegisters = std::array<Wide, 16>;

// The register file of one batch. The loop counter is one value: loop counts come from integer
// uniforms, so every lane enters, repeats and leaves a loop together.
struct Batch {
  Batch();

  WideRegisters input{};
  WideRegisters output{};
  WideRegisters temp{};
  std::array<std::array<std::int32_t, LANES>, 2> address{};  // a0.x, a0.y of each lane
  std::int32_t loop_counter = 0;
  std::array<std::array<std::uint8_t, LANES>, 2> condition{};  // flags x, y of each lane
};

// The unit's uniforms: splatted ones for direct reads, plain ones for a0-indexed gathers.
struct Uniforms {
  explicit Uniforms(const ShaderUnit& unit);

  std::span<const Wide> wide;
  std::span<const Vec4> plain;
};

// A group of lanes that finished apart, with its output registers as it ended.
struct Fork {
  LaneMask lanes = 0;
  WideRegisters output{};
};

using Triangle = shader::Triangle;

// One emitter per lane, for geometry programs.
struct Emitters {
  std::array<std::vector<Triangle>, LANES> triangles;
  std::array<bool, LANES> completes_primitive{};
  std::array<std::uint32_t, LANES> slot{};
  std::array<std::array<Registers, 3>, LANES> slots{};
};

// Shades one chunk: 1 to LANES input blocks and as many output blocks; each block receives the
// output registers the program writes and keeps the rest.
void run(const ShaderUnit& unit, const Uniforms& uniforms, const Program& program,
         std::span<const Registers> inputs, std::span<Registers> outputs, Batch& batch,
         std::vector<Block>& blocks, std::vector<Fork>& forks);

// The same for a geometry program: lane i's triangles land in `emitters.triangles[i]`.
void run_geometry(const ShaderUnit& unit, const Uniforms& uniforms, const Program& program,
                  std::span<const Registers> inputs, Batch& batch, Emitters& emitters,
                  std::vector<Block>& blocks, std::vector<Fork>& forks);

}  // namespace velmor::gpu::shader::batch
