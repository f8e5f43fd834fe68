// A shader unit: program memory, operand descriptors, uniforms, entry point, the upload cursors
// the register window drives, and the decoded program with the programs decoded before.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "velmor-gpu/src/shader/batch/wide.hpp"
#include "velmor-gpu/src/shader/unit_state.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::shader {

class Program;

// A set of float uniforms; only bits 0-95 are ever set.
using UniformMask = std::bitset<128>;

struct FeedingUniforms {
  UniformMask direct_placing;
  UniformMask indexed_placing;
  UniformMask shared;
};

class ShaderUnit {
 public:
  ShaderUnit();
  ShaderUnit(const ShaderUnit&) = delete;
  ShaderUnit& operator=(const ShaderUnit&) = delete;
  ShaderUnit(ShaderUnit&&) = default;
  ShaderUnit& operator=(ShaderUnit&&) = default;
  ~ShaderUnit();

  // One write into the unit's register window (offset from the window base).
  void write_register(std::uint32_t offset, std::uint32_t value);

  void upload_program(std::uint32_t word);
  void upload_descriptor(std::uint32_t word);
  void set_float_uniform_index(std::uint32_t raw);
  void upload_float_uniform(std::uint32_t word);
  // Leaves exactly the state that feeding the words one at a time leaves.
  void upload_float_uniforms(std::span<const std::uint32_t> words);

  // Rebuilds the wide copies of uniforms whose value changed since they were made.
  void sync_wide_uniforms();

  // A copy for shading one draw on another thread: shares the decoded program, keeps none.
  [[nodiscard]] ShaderUnit snapshot() const;

  [[nodiscard]] UnitState saved() const;
  // The state's arrays have this unit's lengths.
  [[nodiscard]] static bool fits(const UnitState& state);
  // False, changing nothing, when the state does not fit.
  bool restore(const UnitState& state);

  // Syncs the wide uniforms and makes `decoded` the current program's decoding.
  void prepare();
  // The decoded program's inputs, or 0xFFFF when not prepared.
  [[nodiscard]] std::uint16_t inputs_read() const;
  [[nodiscard]] std::uint64_t fingerprint() const;
  [[nodiscard]] FeedingUniforms uniforms_feeding(std::uint16_t outputs,
                                                 std::uint16_t coordinates) const;

  std::vector<std::uint32_t> program;
  std::vector<std::uint32_t> descriptors;
  std::vector<Vec4> float_uniforms;
  // Each uniform splatted across the batch lanes; kept current by every upload and sync.
  std::vector<batch::Wide> wide_uniforms;
  IntUniforms int_uniforms{};
  std::uint16_t bool_uniforms = 0;
  std::uint32_t entry_point = 0;
  std::size_t program_write_offset = 0;
  std::size_t descriptor_write_offset = 0;
  std::shared_ptr<const Program> decoded;
  std::unordered_map<std::uint64_t, std::shared_ptr<const Program>> decoded_before;

 private:
  void complete_vector();
  void store_uniform(std::size_t index, const Vec4& value);

  std::vector<Vec4> wide_source_;
  std::size_t float_uniform_index_ = 0;
  std::size_t float_uniform_component_ = 0;
  bool float_uniform_wide_ = false;
  std::array<std::uint32_t, 4> float_uniform_staging_{};
};

// The most decoded programs a unit keeps before starting over.
inline constexpr std::size_t DECODED_KEPT = 64;

}  // namespace velmor::gpu::shader
