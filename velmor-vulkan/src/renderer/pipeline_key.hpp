// The state a draw's pipeline is made for: blending, logic op, write mask, depth attachment,
// where the vertices come from and the 32 fragment words. Compared and hashed as a whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::vulkan::renderer {

// One step of the keys' hashes (pipelines and their library parts): the value added, then
// multiplied.
[[nodiscard]] constexpr std::uint64_t key_hash_add(std::uint64_t hash, std::uint64_t value) {
  return (hash + value) * 0xf1357aea2e62a9c5;
}

enum class VertexKind : std::uint8_t {
  Placed = 0,       // shaded on the CPU, placed in host vertex buffers
  Interpreted = 1,  // the generic vertex shader interprets the console's program
  Translated = 2,   // the program's own translated vertex shader
};

// Where a draw's vertices come from; `module` (a shader module's handle) counts only for
// `Translated`.
struct VertexStage {
  VertexKind kind = VertexKind::Placed;
  std::uint64_t module = 0;

  [[nodiscard]] static VertexStage placed() { return {VertexKind::Placed, 0}; }
  [[nodiscard]] static VertexStage interpreted() { return {VertexKind::Interpreted, 0}; }
  [[nodiscard]] static VertexStage translated(std::uint64_t module) {
    return {VertexKind::Translated, module};
  }
  [[nodiscard]] bool operator==(const VertexStage& other) const {
    return kind == other.kind && (kind != VertexKind::Translated || module == other.module);
  }
};

// "placed", "interpreted" or "translated", as the logs name them.
[[nodiscard]] std::string_view vertex_stage_name(VertexKind kind);

inline constexpr std::size_t FRAGMENT_WORDS = 32;

// Fragment words with a meaning outside the combiners.
inline constexpr std::size_t WORD_TEXTURE_UNITS = 25;
inline constexpr std::size_t WORD_LIGHTING = 26;  // 1: the draw is lit
inline constexpr std::size_t WORD_DEPTH_MODES = 28;
inline constexpr std::size_t WORD_STAND_IN = 29;             // 1: the generic stand-in
inline constexpr std::size_t WORD_LIGHTING_KEY = 30;         // and 31: the specialised lighting
inline constexpr std::uint32_t DEPTH_MODE_WRITES_DEPTH = 4;  // in word 28

struct PipelineKey {
  std::optional<std::uint32_t> blend;    // the masked blend word, when blending is static
  std::optional<std::uint8_t> logic_op;  // in the console's order
  std::uint32_t write_mask = 0;          // bit 0 red to bit 3 alpha
  bool depth = false;                    // the rendering has a depth/stencil attachment
  VertexStage vertex;
  std::array<std::uint32_t, FRAGMENT_WORDS> fragment{};

  [[nodiscard]] bool operator==(const PipelineKey& other) const = default;

  // The fragment shader writes the depth itself.
  [[nodiscard]] bool writes_depth() const {
    return (fragment[WORD_DEPTH_MODES] & DEPTH_MODE_WRITES_DEPTH) != 0;
  }
  [[nodiscard]] bool lit() const { return fragment[WORD_LIGHTING_KEY] != 0; }
};

struct PipelineKeyHash {
  [[nodiscard]] std::size_t operator()(const PipelineKey& key) const;
};

// The generic stand-in of a key: its blending, logic op, mask, depth attachment and vertex
// source (placed, else interpreted) kept, every fragment word 0 but the texture-unit bit 0x400,
// the lighting flag, the depth-writing bit and the stand-in mark. Keys that differ only in
// their combiners, alpha test and lighting share one stand-in.
[[nodiscard]] PipelineKey stand_in_key(const PipelineKey& key);

}  // namespace velmor::vulkan::renderer
