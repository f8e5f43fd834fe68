// ADTS header fields and the rate tables.
#include "velmor-core/src/services/dsp_aac/adts.hpp"

#include <array>

#include "velmor-base/src/result.hpp"

namespace velmor::core::services::dsp_aac {
namespace {

// Indexed by the header's rate index. The size follows ADTS_LAST_RATE_INDEX, so the check in
// adts_sample_rate covers exactly this table.
constexpr std::array<std::uint32_t, ADTS_LAST_RATE_INDEX + 1> ADTS_RATES = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

struct AacRateCode {
  std::uint32_t rate;
  std::uint32_t code;
};
constexpr std::array<AacRateCode, 9> RATE_CODES = {{{48000, 0},
                                                    {44100, 1},
                                                    {32000, 2},
                                                    {24000, 3},
                                                    {22050, 4},
                                                    {16000, 5},
                                                    {12000, 6},
                                                    {11025, 7},
                                                    {8000, 8}}};

}  // namespace

std::optional<AdtsHeader> read_adts_header(std::span<const std::uint8_t> bytes) {
  // The sync word is twelve set bits, 0xFF and the upper half of the next byte. The size is tested
  // first because the fields below read up to bytes[5].
  if (bytes.size() < ADTS_HEADER_BYTES || bytes[0] != 0xFF || bytes[1] < 0xF0) {
    return std::nullopt;
  }
  const std::uint32_t b2 = bytes[2];
  const std::uint32_t b3 = bytes[3];
  AdtsHeader header;
  // A set low bit means that no CRC follows the header.
  header.header_length = (bytes[1] & 1) != 0 ? ADTS_HEADER_BYTES : ADTS_HEADER_BYTES + 2;
  header.rate_index = (b2 >> 2) & 15;
  // The three bits straddle two bytes: 0x4D and 0x80 give 1 * 4 + 2 = 6.
  header.channel_config = (b2 & 1) * 4 + (b3 >> 6);
  // Thirteen bits over three bytes: 0x40, 0x19 and 0xDF give 0 * 2048 + 25 * 8 + 6 = 206.
  header.frame_length = (b3 & 3) * 2048 + std::uint32_t{bytes[4]} * 8 + (bytes[5] >> 5);
  return header;
}

std::uint32_t adts_sample_rate(std::uint32_t rate_index) {
  base::check(rate_index <= ADTS_LAST_RATE_INDEX, "ADTS rate index in range");
  return ADTS_RATES[rate_index];
}

std::uint32_t sample_rate_code(std::uint32_t rate) {
  for (const AacRateCode& entry : RATE_CODES) {
    if (entry.rate == rate) return entry.code;
  }
  return 0;
}

}  // namespace velmor::core::services::dsp_aac
