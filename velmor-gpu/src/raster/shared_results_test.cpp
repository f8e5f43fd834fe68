// The two generations of shared shaded lists.
#include "velmor-gpu/src/raster/shared_results.hpp"

#include <gtest/gtest.h>

namespace velmor::gpu::raster {
namespace {

// One vertex whose x tells the lists apart, so a test can see which insert an answer came from.
SharedVertices list_of(float x) {
  shader::OutputVertex v;
  v.position = {x, 0, 0, 1};
  return std::make_shared<const std::vector<shader::OutputVertex>>(1, v);
}

TEST(SharedResults, TheFortyFirstFingerprintStartsANewGeneration) {
  SharedResults results;
  EXPECT_EQ(results.get(1), nullptr);
  // Forty inserts fill the generation exactly; the size is tested before an insert, so only the
  // next one rotates.
  for (std::uint64_t f = 1; f <= 40; ++f) results.insert(f, list_of(static_cast<float>(f)));
  EXPECT_EQ(results.current_size(), 40u);
  EXPECT_EQ(results.previous_size(), 0u);
  results.insert(41, list_of(41));
  EXPECT_EQ(results.current_size(), 1u);
  EXPECT_EQ(results.previous_size(), 40u);
  // Both generations answer.
  ASSERT_NE(results.get(1), nullptr);
  EXPECT_EQ(results.get(1)->at(0).position[0], 1.0F);
  EXPECT_EQ(results.get(41)->at(0).position[0], 41.0F);
  // The next rotation drops the oldest generation.
  for (std::uint64_t f = 42; f <= 81; ++f) results.insert(f, list_of(static_cast<float>(f)));
  // 41 to 80 filled the current generation, so 81 rotated: it stands alone, 41 to 80 are the
  // previous one and 1 to 40 are gone.
  EXPECT_EQ(results.current_size(), 1u);
  EXPECT_EQ(results.get(1), nullptr);
  EXPECT_EQ(results.get(40), nullptr);
  EXPECT_NE(results.get(41), nullptr);
}

TEST(SharedResults, TheCurrentGenerationWinsAndReplaces) {
  SharedResults results;
  // The last insert leaves 1 to 40 in the previous generation and 41 alone in the current one.
  for (std::uint64_t f = 1; f <= 41; ++f) results.insert(f, list_of(1));
  results.insert(2, list_of(2));  // 2 now in both generations
  EXPECT_EQ(results.get(2)->at(0).position[0], 2.0F);
  results.insert(2, list_of(3));
  // These are 41 and 2: the second insert of 2 replaced its entry.
  EXPECT_EQ(results.current_size(), 2u);
  EXPECT_EQ(results.get(2)->at(0).position[0], 3.0F);
}

}  // namespace
}  // namespace velmor::gpu::raster
