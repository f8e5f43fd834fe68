// One register write with its effects: draws, jumps, fixed and immediate-mode attributes,
// lookup-table data and the shader units' register windows.
#include <algorithm>
#include <utility>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/shader/isa/operand_descriptor.hpp"
#include "velmor-gpu/src/shader/register_window.hpp"

namespace velmor::gpu {
namespace {

constexpr std::uint32_t REG_GEOMETRY_STAGE = 0x229;
constexpr std::uint32_t REG_DRAW = 0x22E;
constexpr std::uint32_t REG_DRAW_INDEXED = 0x22F;
constexpr std::uint32_t REG_ATTRIBUTE_INDEX = 0x232;
constexpr std::uint32_t REG_ATTRIBUTE_DATA = 0x233;
constexpr std::uint32_t REG_ATTRIBUTE_COUNT = 0x242;
constexpr std::uint32_t REG_JUMP = 0x23C;
// Attribute index 15 feeds the immediate-mode vertex instead of a fixed attribute.
constexpr std::uint32_t IMMEDIATE_MODE = 15;
constexpr std::uint32_t VERTEX_PROGRAM_DATA = shader::VERTEX_WINDOW + 28;
constexpr std::uint32_t VERTEX_DESCRIPTOR_DATA = shader::VERTEX_WINDOW + 38;

}  // namespace

void Gpu::write_register(const MemoryContext& memory, GpuHook& hook, std::uint32_t id,
                         std::uint32_t value, std::uint32_t mask) {
  if (id >= PICA_REGS) return;
  const bool attribute_data = id >= REG_ATTRIBUTE_DATA && id < REG_ATTRIBUTE_DATA + 3;
  // Attribute words may complete a vertex of the batch in progress.
  if (!attribute_data) finish_immediate_vertices(memory);
  store_masked(id, value, mask);
  const std::span<std::uint32_t, PICA_REGS> r(*regs);

  if (id == REG_DRAW || id == REG_DRAW_INDEXED) {
    trigger_draw(memory, hook, id == REG_DRAW_INDEXED);
  } else if (id == REG_JUMP || id == REG_JUMP + 1) {
    // The channel's address register is two below its jump register, its size four below.
    pending_jump = PendingJump{r[id - 2] << 3, (r[id - 4] << 3) & 0xFFFFF8};
  } else if (id == REG_ATTRIBUTE_INDEX) {
    attribute_word_index = 0;
    immediate_attribute = 0;
  } else if (attribute_data) {
    fixed_attribute_word(value);
  } else if (id >= 0xB0 && id <= 0xB7) {
    finish_pending_draws(memory);
    proctex.write_data(r, value);
  } else if (id >= 0x1C8 && id <= 0x1CF) {
    finish_pending_draws(memory);
    lighting.write_data(r, value);
  } else if (id >= 0xE8 && id <= 0xEF) {
    finish_pending_draws(memory);
    fog.write_data(r, value);
  } else if (shader::route_register(vertex_unit, geometry_unit,
                                    r[shader::SEPARATE_GEOMETRY_PROGRAM], id, value)) {
    if (id >= VERTEX_PROGRAM_DATA && id < VERTEX_PROGRAM_DATA + 8) hook.on_program_word(value);
    if (id >= VERTEX_DESCRIPTOR_DATA && id < VERTEX_DESCRIPTOR_DATA + 8) {
      hook.on_descriptor_word(value);
    }
  }
}

void Gpu::finish_immediate_vertices(const MemoryContext& memory) {
  if (immediate_vertices.empty()) return;
  draw_path->draw_immediate(*this, memory);
  immediate_vertices.clear();
}

void Gpu::finish_pending_draws(const MemoryContext& memory) {
  while (draw_path->finish_pending_draw(*this, memory)) {
  }
}

void Gpu::fixed_attribute_word(std::uint32_t word) {
  if (attribute_word_index >= attribute_words.size()) attribute_word_index = 0;
  attribute_words[attribute_word_index++] = word;
  if (attribute_word_index < attribute_words.size()) return;
  attribute_word_index = 0;
  // Four float24 values in 96 bits, the first word written holding the highest.
  const auto& w = attribute_words;
  const Vec4 vector{
      shader::isa::decode_float24(w[2]),
      shader::isa::decode_float24((w[2] >> 24) | (w[1] << 8)),
      shader::isa::decode_float24((w[1] >> 16) | (w[0] << 16)),
      shader::isa::decode_float24(w[0] >> 8),
  };
  std::uint32_t& index = (*regs)[REG_ATTRIBUTE_INDEX];
  const std::uint32_t a = index & 0xF;
  if (a != IMMEDIATE_MODE) {
    fixed_attributes[a] = vector;
    index = (index & ~std::uint32_t{0xF}) | (a + 1);
    return;
  }
  if (immediate_attribute >= immediate_vertex.size()) immediate_attribute = 0;
  immediate_vertex[immediate_attribute] = vector;
  if (immediate_attribute >= ((*regs)[REG_ATTRIBUTE_COUNT] & 0xF)) {
    immediate_vertices.push_back(immediate_vertex);
    immediate_attribute = 0;
  } else {
    ++immediate_attribute;
  }
}

void Gpu::trigger_draw(const MemoryContext& memory, GpuHook& hook, bool indexed) {
  ++stats.draws;
  if (skip_frame) return;
  if (is_right_eye_draw()) {
    ++stats.dropped_draws;
    return;
  }
  hook.on_draw(std::span<const std::uint32_t, PICA_REGS>(*regs), indexed);
  vertex_unit.prepare();
  if (((*regs)[REG_GEOMETRY_STAGE] & 3) == 2) geometry_unit.prepare();
  stats.drawn += draw_interpolated(memory, indexed);
}

std::uint64_t Gpu::draw_interpolated(const MemoryContext& memory, bool indexed) {
  DrawPath& path = *draw_path;
  const bool without_interpolator = !interpolation.has_value();
  std::uint64_t count = 0;
  if (!path.replaying(*this)) {
    std::optional<UniformBlock> block;
    if (interpolation) block = path.midpoint_uniforms(*this);
    path.set_pass_marker(block ? 1 : 0);
    count = path.draw_arrays(*this, memory, indexed, without_interpolator);
    if (block) {
      draw_with_uniforms(memory, *block, 2, indexed);
      path.recycle_uniforms(*this, std::move(*block));
    }
  } else {
    path.match_draw(*this, ((*regs)[REG_GEOMETRY_STAGE] & 3) == 2);
    count = path.draw_arrays(*this, memory, indexed, without_interpolator);
    if (interpolation) {
      if (auto block = path.replayed_draw_uniforms(*this)) {
        draw_with_uniforms(memory, *block, 3, indexed);
        path.recycle_uniforms(*this, std::move(*block));
      }
    }
  }
  path.set_pass_marker(0);
  // Only the frame's own pass counts; the in-between passes are extra pictures of it.
  return count;
}

void Gpu::draw_with_uniforms(const MemoryContext& memory, UniformBlock& block, std::uint32_t marker,
                             bool indexed) {
  base::check(block.size() == vertex_unit.float_uniforms.size(),
              "an in-between uniform block has the wrong size");
  std::swap(vertex_unit.float_uniforms, block);
  vertex_unit.sync_wide_uniforms();
  draw_path->set_pass_marker(marker);
  draw_path->draw_arrays(*this, memory, indexed, !interpolation.has_value());
  std::swap(vertex_unit.float_uniforms, block);
  vertex_unit.sync_wide_uniforms();
}

}  // namespace velmor::gpu
