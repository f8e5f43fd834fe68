// Staging a draw whose vertices the host GPU shades: the program block once per program and
// batch, the `Shading` block unless it equals the last one, the vertex input bytes and the
// indices, all into the batch's upload buffer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "velmor-vulkan/src/renderer/draw_call.hpp"
#include "velmor-vulkan/src/renderer/fragment_uniforms.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"

namespace velmor::gpu {
struct GpuShadedVertices;
struct MemoryContext;
}  // namespace velmor::gpu
namespace velmor::gpu::shader {
class ShaderUnit;
}

namespace velmor::vulkan::renderer {

inline constexpr std::uint64_t PROGRAM_BLOCK_BYTES = 0x4200;  // 4096 + 128 words
inline constexpr std::uint64_t SHADING_BYTES = 2256;
inline constexpr std::size_t SHADING_WORDS = SHADING_BYTES / 4;
// With a geometry stage: the geometry unit's uniforms follow.
inline constexpr std::uint64_t SHADING_GEOMETRY_BYTES = 3872;
// Word positions of the `Shading` block (std140: every member a run of 16-byte slots).
inline constexpr std::size_t SHADING_INTEGERS = 384;
inline constexpr std::size_t SHADING_FLAGS = 400;
inline constexpr std::size_t SHADING_SEMANTICS = 404;
inline constexpr std::size_t SHADING_DEPTH_MAP = 428;
inline constexpr std::size_t SHADING_VIEWPORT = 432;
inline constexpr std::size_t SHADING_ATTRIBUTES = 436;
inline constexpr std::size_t SHADING_DEFAULTS = 500;
inline constexpr std::size_t SHADING_G_FLOATS = SHADING_WORDS;
inline constexpr std::size_t SHADING_G_INTEGERS = 948;
inline constexpr std::size_t SHADING_G_FLAGS = 964;

inline constexpr std::string_view ARRAY_NOT_IN_ONE_PIECE = "a vertex array is not in one piece";

// What the command processor says a draw is: a plain draw, one followed by its in-between
// version, that in-between version, or a capture of the vertices only.
enum class DrawMode : std::uint8_t {
  Normal = 0,
  PairedMain = 1,
  InBetween = 2,
  CaptureVertices = 3
};

// The input bytes and indices a `PairedMain` draw uploaded, for the in-between draw after it.
struct PairedInputs {
  std::uint64_t input_offset = 0;
  std::uint64_t input_size = 0;
  std::uint64_t batch_serial = 0;
  std::uint64_t index_offset = 0;
  std::uint64_t index_size = 0;
};

// What staging keeps between draws. Offsets point into one batch's upload buffer.
struct ShadingCache {
  std::unordered_map<std::uint64_t, std::uint64_t> programs;  // fingerprint to block offset
  UniformPair shading;  // the `Shading` words to upload next and those uploaded last
  std::optional<PairedInputs> paired;

  // The batch was submitted: its offsets mean nothing in the next one.
  void forget_batch() {
    programs.clear();
    shading.forget();
  }
};

// Where staging writes, and what it is told of the draw.
struct ShadingTarget {
  const GpuBuffer& upload;
  std::uint64_t& used;
  std::uint64_t uniform_align = 16;
  std::uint64_t storage_align = 16;
  std::uint64_t batch_serial = 0;
  DrawMode mode = DrawMode::Normal;
};

// The four ranges in SHADING_PROGRAM ... SHADING_INDICES order. Errors: the room error of a
// reservation that does not fit, ARRAY_NOT_IN_ONE_PIECE for an array outside VRAM and the linear
// heap or running past their backing. What was staged before an error stays. A draw whose
// geometry program went into its translated vertex shader passes its `geometry` unit, whose
// uniforms then fill the `Shading` block's geometry part.
[[nodiscard]] HardwareResult<std::array<UploadRange, 4>> stage_shading(
    const gpu::MemoryContext& memory, const gpu::GpuShadedVertices& draw, float depth_scale,
    float depth_offset, const ShadingTarget& target, ShadingCache& cache,
    const gpu::shader::ShaderUnit* geometry = nullptr);

}  // namespace velmor::vulkan::renderer
