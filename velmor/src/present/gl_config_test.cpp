// The configuration picker over offers as the context creator gives them.
#include "velmor/src/present/gl_config.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::present {
namespace {

TEST(PickGlConfig, AlphaFirstThenStrictlyMoreSamples) {
  struct Case {
    std::vector<GlConfigTraits> offered;
    std::size_t chosen;
  };
  const Case cases[] = {
      {{{0, 4}, {8, 0}, {8, 4}}, 2},
      {{{8, 4}, {8, 4}}, 0},
      {{{0, 0}}, 0},
      // Alpha outranks samples either way round.
      {{{8, 0}, {0, 8}}, 0},
      {{{0, 8}, {8, 0}}, 1},
      // Neither has alpha: samples decide; more than 8 alpha bits count as having it.
      {{{0, 0}, {4, 2}, {0, 1}}, 1},
      {{{16, 0}, {8, 0}, {8, 2}}, 2},
      // What Mesa offers under Xvfb: 8-bit alpha with 0 or 4 samples, twice each.
      {{{8, 0}, {8, 4}, {8, 0}, {8, 4}}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_gl_config(c.offered), c.chosen) << c.offered.size();
  }
}

}  // namespace
}  // namespace velmor::present
