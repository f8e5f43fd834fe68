// A recorded frame for pictures in between: the steps of its GPU work in order, replayed into the
// surfaces' twins with draws moved towards the frame they were paired with.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "velmor-gpu/src/interpolation/uniform_delta.hpp"
#include "velmor-gpu/src/texture.hpp"
#include "velmor-vulkan/src/renderer/draw_call.hpp"
#include "velmor-vulkan/src/renderer/host_vertices.hpp"
#include "velmor-vulkan/src/renderer/replay_copy.hpp"
#include "velmor-vulkan/src/renderer/surface_textures.hpp"
#include "velmor-vulkan/src/renderer/transfer_parameters.hpp"

namespace velmor::vulkan::renderer {

using gpu::interpolation::UniformDelta;

// A draw into the twins, its offsets in the tape's replay buffer. With a pairing: the deltas
// and a copy of the draw's `Shading` words (GPU-shaded) or of its host vertices, which replay
// moves from the captured list (the paired frame's) towards.
struct DrawStep {
  DrawCall call;
  std::optional<std::vector<UniformDelta>> deltas;
  std::vector<std::uint32_t> shading_words;
  std::vector<HostVertex> vertices;
  std::vector<HostVertex> captured;
};

// The surface's twin starts as the tape's copy of it, or cleared with `clear`.
struct TwinStartStep {
  std::size_t surface = 0;
  std::optional<VkClearValue> clear;
};

// Guest rows [first, end) filled with the pattern's first `pattern_bytes` bytes.
struct FillStep {
  std::size_t surface = 0;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  std::uint32_t pattern = 0;
  std::uint32_t pattern_bytes = 0;
};

// A texture's rows copied out of a surface's twin into the twin texture of `key`; the rows past
// the surface from the texels uploaded for it.
struct TextureCopyStep {
  std::size_t surface = 0;
  gpu::TextureKey key;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t format = 0;  // ColorFormat number
  std::uint32_t row_offset = 0;
  std::uint32_t rows_copied = 0;
  gpu::raster::SharedTexels texels;  // none when the texture lies inside the surface
};

// A display transfer repeated between the twins.
struct TransferStep {
  std::size_t source = 0;
  std::size_t destination = 0;
  TransferParameters parameters;  // in guest pixels
  std::uint32_t width = 0;        // output pixels copied
  std::uint32_t rows = 0;
  bool destination_tiled = false;
  bool blit = false;     // the display-transfer path did it
  bool capture = false;  // the destination's picture is captured afterwards
};

using DrawRecord = std::variant<DrawStep, TwinStartStep, FillStep, TextureCopyStep, TransferStep>;

// Which surface and its use count a twin texture was copied for.
struct CopiedTexture {
  std::size_t surface = 0;
  std::uint64_t uses = 0;
};

struct ReplayTape {
  ReplayCopySlot copy;  // the replay buffer; its `given_up` gives the tape up
  std::vector<DrawRecord> steps;
  std::vector<bool> twin_set;
  std::vector<std::uint64_t> target_uses;
  std::unordered_map<gpu::TextureKey, CopiedTexture, gpu::TextureKeyHash> copied_textures;
  bool complete = false;  // holds a whole frame: a transfer that shows a screen was recorded

  // Everything recorded goes; the replay buffer and its copied serial stay.
  void empty();
  [[nodiscard]] bool given_up() const { return copy.given_up; }
  void give_up() { copy.given_up = true; }
  [[nodiscard]] bool holds(std::size_t surface) const {
    return surface < twin_set.size() && twin_set[surface];
  }
  void mark(std::size_t surface);
  void unmark(std::size_t surface) {
    if (surface < twin_set.size()) twin_set[surface] = false;
  }
  void count_target_use(std::size_t surface);
  [[nodiscard]] std::uint64_t uses(std::size_t surface) const {
    return surface < target_uses.size() ? target_uses[surface] : 0;
  }
  [[nodiscard]] std::size_t draw_count() const;
  // Whole and not given up, with its buffer: it can be replayed.
  [[nodiscard]] bool replayable() const {
    return complete && !copy.given_up && copy.replay_buffer.has_value();
  }
};

// Each delta's register (words index x 4 to index x 4 + 3) set to base + t x delta; a register
// past the words is left out.
void move_uniform_words(std::vector<std::uint32_t>& words, std::span<const UniformDelta> deltas,
                        float t);

// The record at `index`, when it is a draw.
[[nodiscard]] DrawStep* draw_step_at(ReplayTape& tape, std::size_t index);

}  // namespace velmor::vulkan::renderer
