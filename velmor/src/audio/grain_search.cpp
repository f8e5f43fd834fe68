// The search for the grain start that best continues the last grain.
#include "velmor/src/audio/grain_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmor::audio {
namespace {

// Each candidate's sums run in order over m, as one f32 chain each; candidates side by side
// keep those chains apart, so the compiler can run several at once without reordering any.
constexpr std::size_t LANES = 8;

struct Scores {
  std::array<float, LANES> dot{};
  std::array<float, LANES> energy{};
};

Scores score_lanes(const float* natural, const float* first) {
  Scores s;
  s.energy.fill(1e-9F);
  for (std::size_t m = 0; m < HOP; ++m) {
    const float n = natural[m];
    for (std::size_t l = 0; l < LANES; ++l) {
      const float x = first[l + m];
      s.dot[l] += n * x;
      s.energy[l] += x * x;
    }
  }
  return s;
}

float score_one(const float* natural, const float* candidate) {
  float dot = 0.0F;
  float energy = 1e-9F;
  for (std::size_t m = 0; m < HOP; ++m) {
    dot += natural[m] * candidate[m];
    energy += candidate[m] * candidate[m];
  }
  return dot / std::sqrt(energy);
}

std::size_t frames_apart(std::size_t a, std::size_t b) {
  return a > b ? a - b : b - a;
}

}  // namespace

std::size_t best_grain_start(std::span<const StereoF32> input, std::size_t j, std::size_t natural,
                             std::vector<float>& mono) {
  const std::size_t from = j > SEARCH_RADIUS ? j - SEARCH_RADIUS : 0;
  const std::size_t to = j + SEARCH_RADIUS;
  // The mono sums of every frame the search reads: the candidates' and the natural run's.
  const std::size_t base = std::min(from, natural);
  const std::size_t end = std::max(to + HOP, natural + HOP);
  mono.resize(end - base);
  for (std::size_t i = base; i < end; ++i) mono[i - base] = input[i].left + input[i].right;
  const float* natural_x = mono.data() + (natural - base);

  std::size_t best = from;
  float best_score = 0.0F;
  const auto consider = [&](std::size_t k, float score) {
    if (k == from || score > best_score ||
        (score == best_score && frames_apart(k, natural) <= frames_apart(best, natural))) {
      best = k;
      best_score = score;
    }
  };
  std::size_t k = from;
  for (; k + LANES <= to + 1; k += LANES) {
    const Scores s = score_lanes(natural_x, mono.data() + (k - base));
    for (std::size_t l = 0; l < LANES; ++l) consider(k + l, s.dot[l] / std::sqrt(s.energy[l]));
  }
  for (; k <= to; ++k) consider(k, score_one(natural_x, mono.data() + (k - base)));
  return best;
}

}  // namespace velmor::audio
