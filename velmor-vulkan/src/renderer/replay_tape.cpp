// Tapes emptied, marked and counted.
#include "velmor-vulkan/src/renderer/replay_tape.hpp"

#include <algorithm>
#include <bit>

namespace velmor::vulkan::renderer {

// Keeps a tape's per-surface marks and use counts in vectors that grow on demand, so a surface
// past their end reads as not held and unused, and clearing them is enough to forget it.
void ReplayTape::empty() {
  steps.clear();
  twin_set.clear();
  target_uses.clear();
  copied_textures.clear();
  copy.base_offset = 0;
  copy.fill_level = 0;
  copy.copy_pending = false;
  copy.given_up = false;
  complete = false;
}

void ReplayTape::mark(std::size_t surface) {
  if (twin_set.size() <= surface) twin_set.resize(surface + 1, false);
  twin_set[surface] = true;
}

void ReplayTape::count_target_use(std::size_t surface) {
  if (target_uses.size() <= surface) target_uses.resize(surface + 1, 0);
  ++target_uses[surface];
}

std::size_t ReplayTape::draw_count() const {
  return static_cast<std::size_t>(std::ranges::count_if(
      steps, [](const DrawRecord& r) { return std::holds_alternative<DrawStep>(r); }));
}

void move_uniform_words(std::vector<std::uint32_t>& words,
                        std::span<const gpu::interpolation::UniformDelta> deltas, float t) {
  for (const gpu::interpolation::UniformDelta& d : deltas) {
    const std::size_t at = std::size_t{d.index} * 4;
    // A register needs its four words: with 8 words, index 1 covers words 4 to 7, while index 2
    // would start at word 8 and is skipped.
    if (at + 3 >= words.size()) continue;
    for (std::size_t c = 0; c < 4; ++c) {
      words[at + c] = std::bit_cast<std::uint32_t>(d.base[c] + t * d.delta[c]);
    }
  }
}

// The pointer leads into the steps vector, so it is valid only until steps are added or cleared.
DrawStep* draw_step_at(ReplayTape& tape, std::size_t index) {
  if (index >= tape.steps.size()) return nullptr;
  return std::get_if<DrawStep>(&tape.steps[index]);
}

}  // namespace velmor::vulkan::renderer
