// ADTS header fields and the DSP's rate codes.
#include "velmor-core/src/services/dsp_aac/adts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace velmor::core::services::dsp_aac {
namespace {

TEST(AdtsHeader, FieldsFromTheHeaderBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool found;
    AdtsHeader header;
  };
  const Case cases[] = {
      // 44100 Hz mono, no CRC, 206 bytes.
      {{0xFF, 0xF1, 0x50, 0x40, 0x19, 0xDF, 0xFC}, true, {7, 4, 1, 206}},
      // A CRC follows: a 9-byte header; 48000 Hz 5.1 through the high configuration bit.
      {{0xFF, 0xF0, 0x4D, 0x80, 0x40, 0x1F, 0xFC}, true, {9, 3, 6, 512}},
      // The longest frame length, configuration 7.
      {{0xFF, 0xF9, 0x3D, 0xC3, 0xFF, 0xE0, 0x00}, true, {7, 15, 7, 8191}},
      {{0xFF, 0xEF, 0x50, 0x40, 0x19, 0xDF, 0xFC}, false, {}},  // sync word cut short
      {{0xFE, 0xF1, 0x50, 0x40, 0x19, 0xDF, 0xFC}, false, {}},
      {{0xFF, 0xF1, 0x50, 0x40, 0x19, 0xDF}, false, {}},  // fewer than 7 bytes
  };
  for (const Case& c : cases) {
    const auto header = read_adts_header(c.bytes);
    ASSERT_EQ(header.has_value(), c.found) << ::testing::PrintToString(c.bytes);
    if (!header) continue;
    EXPECT_EQ(header->header_length, c.header.header_length);
    EXPECT_EQ(header->rate_index, c.header.rate_index);
    EXPECT_EQ(header->channel_config, c.header.channel_config);
    EXPECT_EQ(header->frame_length, c.header.frame_length);
  }
}

TEST(AdtsHeader, RatesAndTheirCodes) {
  const std::array<std::uint32_t, 13> rates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
  const std::array<std::uint32_t, 13> codes = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0};
  for (std::uint32_t i = 0; i < rates.size(); ++i) {
    EXPECT_EQ(adts_sample_rate(i), rates[i]) << i;
    EXPECT_EQ(sample_rate_code(rates[i]), codes[i]) << rates[i];
  }
}

}  // namespace
}  // namespace velmor::core::services::dsp_aac
