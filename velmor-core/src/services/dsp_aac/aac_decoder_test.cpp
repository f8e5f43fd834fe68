// The decoder's failures and its i16 conversion.
#include "velmor-core/src/services/dsp_aac/aac_decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace velmor::core::services::dsp_aac {
namespace {

TEST(AacDecoder, FloatSamplesBecomeI16) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // The scale is 32768, so 0.5 gives exactly 16384, while 1.0 gives 32768 and is clamped to 32767.
  // The small values show the truncation: 0.000031 * 32768 is about 1.016 and becomes 1, and
  // -0.00001 * 32768 is about -0.33 and becomes 0.
  const Case cases[] = {
      {1.0F, 32767},
      {-1.0F, -32768},
      {0.5F, 16384},
      {-0.5F, -16384},
      {3.0F, 32767},
      {-7.5F, -32768},
      {0.0F, 0},
      {-0.00001F, 0},  // toward zero
      {0.99999F, 32767},
      {0.000031F, 1},
      {-0.000031F, -1},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(float_to_i16(c.in), c.out) << c.in;
}

TEST(AacDecoder, TheLibraryErrorsAreTexts) {
  // 7350 Hz has no decoder in the library.
  const auto refused = AacDecoder::make(12, 1);
  ASSERT_FALSE(refused.has_value());
  // The text carries the two configuration bytes: object type 2 << 11 is 0x1000, rate index 12 <<
  // 7 is 0x600 and channel configuration 1 << 3 is 0x08.
  EXPECT_EQ(refused.error(), "the decoder refused the configuration 0x1608");

  auto decoder = AacDecoder::make(4, 1);
  ASSERT_TRUE(decoder.has_value());
  const std::vector<std::uint8_t> garbage(64, 0xFF);
  const auto frame = decoder->decode(garbage);
  ASSERT_FALSE(frame.has_value());
  EXPECT_FALSE(frame.error().empty());
}

}  // namespace
}  // namespace velmor::core::services::dsp_aac
