// The fragment uniform block a draw's fragment shader reads, the key words its pipeline is
// specialised with, and the block's upload into a batch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velmor-gpu/src/depth_map.hpp"
#include "velmor-vulkan/src/renderer/gpu_memory.hpp"
#include "velmor-vulkan/src/renderer/pipeline_key.hpp"

namespace velmor::vulkan::renderer {

inline constexpr std::size_t FRAGMENT_UNIFORM_COUNT = 408;
inline constexpr std::size_t REGISTER_WORDS = 768;

// Word positions of the block.
inline constexpr std::size_t UNIFORM_BUFFER_UPDATE = 48;  // register 0xE0
inline constexpr std::size_t UNIFORM_BUFFER_COLOUR = 49;  // register 0xFD
inline constexpr std::size_t UNIFORM_ALPHA_TEST = 50;     // register 0x104
inline constexpr std::size_t UNIFORM_TEXTURE_UNITS = 51;  // register 0x80 with the bound units
inline constexpr std::size_t UNIFORM_DEPTH_MODE = 64;
inline constexpr std::size_t UNIFORM_LIGHTING = 68;
inline constexpr std::size_t UNIFORM_PROCTEX = 396;
inline constexpr std::size_t UNIFORM_FOG_COLOUR = 404;

// Bit 0: w-buffer; bit 1: the vertices were shaded on the GPU.
inline constexpr std::uint32_t DEPTH_MODE_W_BUFFER = 1;
inline constexpr std::uint32_t DEPTH_MODE_GPU_SHADED = 2;

// What the block holds beside the registers.
struct FragmentExtras {
  std::uint32_t bound_units = 0;   // units that received a sampler
  std::uint32_t direct_units = 0;  // units read straight from a surface
  std::uint32_t depth_mode = 0;
  gpu::DepthMap depth_map;
  // LIGHTING_BLOCK_WORDS words for a lit draw, else empty.
  std::span<const std::uint32_t> lighting;
};

// The FRAGMENT_UNIFORM_COUNT words of a draw's block; kept in the renderer and reused.
using FragmentUniforms = std::vector<std::uint32_t>;

// Fills `out` with the words of a draw, reusing its storage.
void build_fragment_uniforms(std::span<const std::uint32_t, REGISTER_WORDS> regs,
                             const FragmentExtras& extras, FragmentUniforms& out);

// The pipeline key's fragment words of a draw whose block is `uniforms`: the combiner
// registers masked to the bits the shader reads, the buffer updates, the texture-unit word, the
// lighting flag, the alpha test, the depth modes and the lighting inputs.
[[nodiscard]] std::array<std::uint32_t, FRAGMENT_WORDS> fragment_key_words(
    std::span<const std::uint32_t, REGISTER_WORDS> regs, std::span<const std::uint32_t> uniforms,
    bool lit, bool depth_in_shader, std::uint64_t lut_inputs);

// A word block kept across draws of a batch: the words to upload next, and the words last
// uploaded with their offset. Uploads swap the two, so neither is freed.
struct UniformPair {
  FragmentUniforms next;
  FragmentUniforms last;
  std::optional<std::uint64_t> last_offset;

  // The batch that held the last upload was submitted.
  void forget() { last_offset.reset(); }
};

// The last upload's offset when `pair.next` equals it; otherwise `bytes` of its words copied at
// the next multiple of `align` after `used` (the room error when they do not fit) and made the
// last upload.
[[nodiscard]] HardwareResult<std::uint64_t> upload_fragment_uniforms(const GpuBuffer& upload,
                                                                     std::uint64_t& used,
                                                                     UniformPair& pair,
                                                                     std::uint64_t bytes,
                                                                     std::uint64_t align);

}  // namespace velmor::vulkan::renderer
