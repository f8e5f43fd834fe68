// The frame interpolator the Gpu keeps while in-between frames are on: the draws of the current
// and of the previous frame, the feed masks of the programs seen, and the five counters of the
// frame being recorded. It pairs each draw with the previous frame's and hands back the changes
// of the uniforms that move its geometry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/interpolation/uniform_delta.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/src/shader/vec4.hpp"

namespace velmor::gpu::interpolation {

using Uniforms = std::array<shader::Vec4, shader::FLOAT_UNIFORMS>;

// In the order the interpolator stores them: draws seen, paired, given deltas, refused while
// the partner's hold-off is 0, refused while it is above 0.
using InterpolationCounts = std::array<std::uint32_t, 5>;
inline constexpr std::size_t COUNT_SEEN = 0;
inline constexpr std::size_t COUNT_PAIRED = 1;
inline constexpr std::size_t COUNT_DELTAS = 2;
inline constexpr std::size_t COUNT_REFUSED = 3;
inline constexpr std::size_t COUNT_REFUSED_HELD = 4;

// The draws of one fingerprint in one frame; element k is its k-th draw of the frame.
struct DrawHistory {
  std::vector<Uniforms> snapshots;
  // Current minus partner for the compared uniforms of a paired draw, else zero.
  std::vector<Uniforms> deltas;
  std::vector<std::uint8_t> hold_off;
  // Sized to the snapshots when the frame becomes the previous one.
  std::vector<std::uint8_t> taken;
};

// Which uniforms move the geometry, and how they are reached.
enum class UniformClass : std::uint8_t {
  None,
  Direct,         // read as they are on the way to a geometry output
  IndexedOnly,    // reached only through an address register, by geometry outputs alone
  SharedIndexed,  // through an address register, by texture coordinates too
};

struct FeedMasks {
  shader::UniformMask direct;
  shader::UniformMask indexed_only;
  shader::UniformMask shared_indexed;
  // Derived once: each uniform's class and the compared ones in index order.
  std::array<UniformClass, shader::FLOAT_UNIFORMS> classes{};
  std::array<std::uint8_t, shader::FLOAT_UNIFORMS> compared{};
  std::uint8_t compared_count = 0;

  [[nodiscard]] static FeedMasks from(const shader::FeedingUniforms& feeding);
};

struct FeedKey {
  std::uint64_t program = 0;
  std::uint32_t entry = 0;
  std::uint16_t bools = 0;
  std::uint16_t geometry_outputs = 0;
  std::uint16_t texture_outputs = 0;

  friend bool operator==(const FeedKey&, const FeedKey&) = default;
};

struct FeedKeyHash {
  std::size_t operator()(const FeedKey& k) const noexcept;
};

// A frame keeps at most this many draws; a title that never shows a new picture would grow it
// without bound.
inline constexpr std::uint32_t MAX_FRAME_DRAWS = 65536;

class FrameInterpolator {
 public:
  using DrawMap = std::unordered_map<std::uint64_t, DrawHistory>;

  // Records the draw and pairs it with the previous frame's; the changes of its compared
  // uniforms when it moves as an in-between picture allows. `registers` is the register file
  // (at least 702 words); `geometry` the geometry unit while geometry shading is on.
  std::optional<std::vector<UniformDelta>> match_draw(std::span<const std::uint32_t> registers,
                                                      const shader::ShaderUnit& vertex,
                                                      const shader::ShaderUnit* geometry,
                                                      bool pairing);
  // The current uniforms with each delta applied at t, in the spare block or a new one.
  UniformBlock blend_uniforms(std::span<const UniformDelta> deltas,
                              std::span<const shader::Vec4> current, float t);
  // match_draw, blended at the midpoint.
  std::optional<UniformBlock> midpoint_uniforms(std::span<const std::uint32_t> registers,
                                                const shader::ShaderUnit& vertex,
                                                const shader::ShaderUnit* geometry, bool pairing);
  // Keeps the block for the next blend.
  void recycle_uniforms(UniformBlock block) { spare = std::move(block); }

  // Returns the counters and zeroes them; the current frame's draws become the previous frame's
  // (releasing the ones they replace) and the next frame starts empty.
  InterpolationCounts take_frame();
  // Empties both maps and zeroes the counters.
  void forget();

  // The feed masks of the unit's program for these output registers, cached.
  const FeedMasks& feed_masks_for(const shader::ShaderUnit& vertex, std::uint16_t geometry_outputs,
                                  std::uint16_t texture_outputs);

  DrawMap current;
  DrawMap previous;
  std::unordered_map<FeedKey, FeedMasks, FeedKeyHash> feed_masks;
  std::optional<UniformBlock> spare;
  InterpolationCounts counts{};
  std::uint32_t frame_draw_limit = MAX_FRAME_DRAWS;

 private:
  std::uint32_t frame_draws_ = 0;
  bool overflow_logged_ = false;
};

}  // namespace velmor::gpu::interpolation

namespace velmor::gpu {

using interpolation::FrameInterpolator;
using interpolation::InterpolationCounts;

}  // namespace velmor::gpu
