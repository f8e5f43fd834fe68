// The grain search of the stretcher.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "velmor/src/audio/playback_queue.hpp"

namespace velmor::audio {

// Frames of a grain, of the output hop (half a grain) and of the search on either side.
inline constexpr std::size_t GRAIN = 512;
inline constexpr std::size_t HOP = 256;
inline constexpr std::size_t SEARCH_RADIUS = 128;

// The start among max(j - 128, 0) .. j + 128 whose 256 frames best match the 256 at `natural`:
// the highest normalised correlation of the mono sums (left + right) in f32, equal scores going
// to the candidate not farther from `natural` (the later among equals). `input` holds at least
// j + 384 and natural + 256 frames; `mono` is scratch space.
[[nodiscard]] std::size_t best_grain_start(std::span<const StereoF32> input, std::size_t j,
                                           std::size_t natural, std::vector<float>& mono);

}  // namespace velmor::audio
