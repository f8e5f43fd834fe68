// The ADPCM decode of a whole buffer, and its cache.
#include "velmor-core/src/services/dsp_voices/adpcm.hpp"

#include <algorithm>
#include <cstring>

#include "velmor-core/src/services/dsp_voices/sample_memory.hpp"
#include "velmor-core/src/services/dsp_voices/voices_log.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_voices {
namespace {

bool cache_holds(const Voice& voice, const std::uint8_t* bytes, std::uint64_t count,
                 std::uint32_t samples) {
  if (!voice.adpcm_cache) return false;
  const AdpcmCache& cache = *voice.adpcm_cache;
  return cache.samples == samples && cache.start_history == voice.adpcm_history &&
         cache.coefficients == voice.adpcm_coefficients && cache.bytes.size() == count &&
         (count == 0 || std::memcmp(cache.bytes.data(), bytes, count) == 0);
}

// Wrapping 32-bit arithmetic, as the DSP computes.
std::int32_t wrap(std::uint32_t v) {
  return static_cast<std::int32_t>(v);
}

}  // namespace

void decode_adpcm(Voice& voice, const memory::PhysicalMemory& physical, std::uint32_t address,
                  std::uint32_t samples) {
  const std::uint64_t frames =
      (std::uint64_t{samples} + ADPCM_FRAME_SAMPLES - 1) / ADPCM_FRAME_SAMPLES;
  const std::uint64_t count = frames * ADPCM_FRAME_BYTES;
  const std::uint8_t* bytes = sample_bytes(physical, sample_data_address(address), count);
  if (bytes == nullptr) {
    voice.decoded.clear();
    voice.adpcm_cache.reset();
    voices_log().debug("dsp: an ADPCM buffer at 0x{:08X} is not in memory", address);
    return;
  }
  if (cache_holds(voice, bytes, count, samples)) {
    voice.adpcm_history = voice.adpcm_cache->end_history;
    return;
  }

  const AdpcmHistory start = voice.adpcm_history;
  voice.decoded.clear();
  voice.decoded.reserve(samples);
  std::int32_t yn1 = start.sample1;
  std::int32_t yn2 = start.sample2;
  const auto& coefficients = voice.adpcm_coefficients;
  for (std::uint64_t frame = 0; frame < frames; ++frame) {
    const std::uint8_t* at = bytes + frame * ADPCM_FRAME_BYTES;
    const std::uint32_t shift = at[0] & 0xF;
    const std::uint32_t index = (at[0] >> 4) & 7;
    const std::int32_t c1 = coefficients[2 * index];
    const std::int32_t c2 = coefficients[2 * index + 1];
    for (std::uint32_t nibble = 0; nibble < 2 * (ADPCM_FRAME_BYTES - 1); ++nibble) {
      if (voice.decoded.size() == samples) break;
      const std::uint8_t byte = at[1 + nibble / 2];
      const std::uint32_t raw = (nibble % 2 == 0) ? (byte >> 4) : (byte & 0xF);
      const std::int32_t v = raw >= 8 ? static_cast<std::int32_t>(raw) - 16 : static_cast<int>(raw);
      const std::uint32_t sum = (static_cast<std::uint32_t>(v * 2048) << shift) +
                                static_cast<std::uint32_t>(c1) * static_cast<std::uint32_t>(yn1) +
                                static_cast<std::uint32_t>(c2) * static_cast<std::uint32_t>(yn2) +
                                1024u;
      const std::int32_t sample = std::clamp(wrap(sum) >> 11, -32768, 32767);
      voice.decoded.push_back(static_cast<std::int16_t>(sample));
      yn2 = yn1;
      yn1 = sample;
    }
  }
  voice.adpcm_history =
      AdpcmHistory{static_cast<std::int16_t>(yn1), static_cast<std::int16_t>(yn2)};
  voice.adpcm_cache = AdpcmCache{std::vector<std::uint8_t>(bytes, bytes + count), samples,
                                 coefficients, start, voice.adpcm_history};
}

}  // namespace velmor::core::services::dsp_voices
