// The previous frame's draw a current draw pairs with.
#pragma once

#include <cstddef>
#include <optional>

#include "velmor-gpu/src/interpolation/interpolation.hpp"

namespace velmor::gpu::interpolation {

// Draws of a fingerprint past which the search keeps to 16 draws either side of the draw's own
// place.
inline constexpr std::size_t WIDE_HISTORY = 33;
inline constexpr std::size_t SEARCH_REACH = 16;

// The untaken previous draw nearest to the k-th current draw over the compared uniforms: draw k
// first, at once when it is equal; none when every draw of the window is taken.
[[nodiscard]] std::optional<std::size_t> choose_partner(const DrawHistory& previous, std::size_t k,
                                                        const Uniforms& current,
                                                        const FeedMasks& masks);

// Sum of the compared components' distances; NaN counts as infinity.
[[nodiscard]] float uniform_distance(const Uniforms& a, const Uniforms& b, const FeedMasks& masks);

}  // namespace velmor::gpu::interpolation
