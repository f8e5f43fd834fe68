// The record one call of compiled shader code works on: four lanes of inputs and outputs, the
// helpers' scratch and the unit's uniforms. Generated code addresses it at fixed offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader::jit {

inline constexpr std::size_t JIT_LANES = 4;

// Register r, component c, lane l at r * 64 + c * 16 + l * 4.
using LaneRegisters = std::array<std::array<std::array<float, JIT_LANES>, 4>, 16>;

struct JitEmitters;

struct alignas(16) JitContext {
  LaneRegisters inputs{};
  LaneRegisters outputs{};
  std::array<float, 16> scratch{};  // slot s, lane l at 4 * s + l
  std::array<float, 4> zero{};      // what out-of-range indexed uniform reads read
  const Vec4* uniforms = nullptr;   // the 96 float uniforms
  std::uint32_t bools = 0;          // bit i: bool uniform i
  std::array<std::array<std::uint8_t, 4>, 4> ints{};  // count, start, step (i8), unused
  JitEmitters* emitters = nullptr;                    // geometry runs only

  // Lane i of each register in `mask` takes block min(i, count - 1): extra lanes repeat the last.
  void put_inputs(std::uint16_t mask, std::span<const Registers> blocks);
  // Block i takes lane i of each register in `mask`; nothing else is written.
  void take_outputs(std::uint16_t mask, std::span<Registers> blocks) const;
};

static_assert(offsetof(JitContext, inputs) == 0x000);
static_assert(offsetof(JitContext, outputs) == 0x400);
static_assert(offsetof(JitContext, scratch) == 0x800);
static_assert(offsetof(JitContext, zero) == 0x840);
static_assert(offsetof(JitContext, uniforms) == 0x850);
static_assert(offsetof(JitContext, bools) == 0x858);
static_assert(offsetof(JitContext, ints) == 0x85C);
static_assert(offsetof(JitContext, emitters) == 0x870);
static_assert(sizeof(Vec4) == 16);

}  // namespace velmor::gpu::shader::jit
