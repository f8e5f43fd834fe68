// The ADPCM decode of a buffer, whole with its cache, or piece by piece as it plays.
#include "velmor-core/src/services/dsp_voices/adpcm.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "velmor-core/src/services/dsp_voices/sample_memory.hpp"
#include "velmor-core/src/services/dsp_voices/voices_log.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_voices {
namespace {

using Coefficients = std::array<std::int16_t, 16>;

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

// Decodes `count` samples from the frames at `bytes`, from and into `history`, handing each
// to `put`; the last frame may stop within a byte.
template <class Put>
void decode_frames(const std::uint8_t* bytes, std::uint64_t count, const Coefficients& coefficients,
                   AdpcmHistory& history, Put&& put) {
  std::int32_t yn1 = history.sample1;
  std::int32_t yn2 = history.sample2;
  std::uint64_t done = 0;
  for (const std::uint8_t* at = bytes; done < count; at += ADPCM_FRAME_BYTES) {
    const std::uint32_t shift = at[0] & 0xF;
    const std::uint32_t index = (at[0] >> 4) & 7;
    const std::int32_t c1 = coefficients[2 * index];
    const std::int32_t c2 = coefficients[2 * index + 1];
    for (std::uint32_t nibble = 0; nibble < ADPCM_FRAME_SAMPLES && done < count; ++nibble, ++done) {
      const std::uint8_t byte = at[1 + nibble / 2];
      const std::uint32_t raw = (nibble % 2 == 0) ? (byte >> 4) : (byte & 0xF);
      const std::int32_t v = raw >= 8 ? static_cast<std::int32_t>(raw) - 16 : static_cast<int>(raw);
      const std::uint32_t sum = (static_cast<std::uint32_t>(v * 2048) << shift) +
                                static_cast<std::uint32_t>(c1) * static_cast<std::uint32_t>(yn1) +
                                static_cast<std::uint32_t>(c2) * static_cast<std::uint32_t>(yn2) +
                                1024u;
      const std::int32_t sample = std::clamp(wrap(sum) >> 11, -32768, 32767);
      put(static_cast<std::int16_t>(sample));
      yn2 = yn1;
      yn1 = sample;
    }
  }
  history = AdpcmHistory{static_cast<std::int16_t>(yn1), static_cast<std::int16_t>(yn2)};
}

// Decodes the stream's samples [from, to), `from` a frame's first, appending them to the decoded
// samples when `keep`; the last sample of the buffer gives the voice its history.
void decode_stream(Voice& voice, const memory::PhysicalMemory& physical, std::uint64_t from,
                   std::uint64_t to, bool keep) {
  AdpcmStream& stream = *voice.adpcm_stream;
  if (to <= from) return;
  const std::uint64_t frames = (to - from + ADPCM_FRAME_SAMPLES - 1) / ADPCM_FRAME_SAMPLES;
  const std::uint8_t* bytes =
      sample_bytes(physical, stream.address + from / ADPCM_FRAME_SAMPLES * ADPCM_FRAME_BYTES,
                   frames * ADPCM_FRAME_BYTES);
  if (bytes == nullptr) {
    // The whole buffer was in memory when it started, and memories do not move: never here.
    if (keep) voice.decoded.resize(voice.decoded.size() + (to - from), 0);
  } else if (keep) {
    decode_frames(bytes, to - from, stream.coefficients, stream.history,
                  [&voice](std::int16_t sample) { voice.decoded.push_back(sample); });
  } else {
    decode_frames(bytes, to - from, stream.coefficients, stream.history, [](std::int16_t) {});
  }
  if (to == stream.samples) voice.adpcm_history = stream.history;
}

}  // namespace

void decode_adpcm(Voice& voice, const memory::PhysicalMemory& physical, std::uint32_t address,
                  std::uint32_t samples) {
  voice.adpcm_stream.reset();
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
  if (samples > ADPCM_PIECE_SAMPLES) {
    // Neither the samples nor a copy of the bytes are kept whole: no cache.
    voice.adpcm_cache.reset();
    voice.decoded.clear();
    voice.adpcm_stream = AdpcmStream{
        sample_data_address(address), samples, 0, voice.adpcm_coefficients, voice.adpcm_history,
        voice.adpcm_history};
    (void)decode_adpcm_through(voice, physical, 0);
    return;
  }
  if (cache_holds(voice, bytes, count, samples)) {
    voice.adpcm_history = voice.adpcm_cache->end_history;
    return;
  }

  const AdpcmHistory start = voice.adpcm_history;
  voice.decoded.clear();
  voice.decoded.reserve(samples);
  decode_frames(bytes, samples, voice.adpcm_coefficients, voice.adpcm_history,
                [&voice](std::int16_t sample) { voice.decoded.push_back(sample); });
  voice.adpcm_cache = AdpcmCache{std::vector<std::uint8_t>(bytes, bytes + count), samples,
                                 voice.adpcm_coefficients, start, voice.adpcm_history};
}

std::int16_t decode_adpcm_through(Voice& voice, const memory::PhysicalMemory& physical,
                                  std::uint32_t i) {
  AdpcmStream& stream = *voice.adpcm_stream;
  if (i >= stream.samples) return 0;
  if (i < stream.first) {
    // Behind the piece (positions only move on within a buffer): decoded again from its start.
    voice.decoded.clear();
    stream.first = 0;
    stream.history = stream.start_history;
  }
  // The piece starts with the frame of the sample before i, which interpolation may read next.
  const std::uint32_t from = (i == 0 ? 0 : i - 1) / ADPCM_FRAME_SAMPLES * ADPCM_FRAME_SAMPLES;
  const std::uint64_t end = std::uint64_t{stream.first} + voice.decoded.size();
  if (from >= end) {
    decode_stream(voice, physical, end, from, false);
    voice.decoded.clear();
    stream.first = from;
  } else if (from > stream.first) {
    voice.decoded.erase(voice.decoded.begin(),
                        voice.decoded.begin() + static_cast<std::ptrdiff_t>(from - stream.first));
    stream.first = from;
  }
  const std::uint64_t to =
      std::min<std::uint64_t>(stream.samples, std::uint64_t{from} + ADPCM_PIECE_SAMPLES);
  decode_stream(voice, physical, std::uint64_t{stream.first} + voice.decoded.size(), to, true);
  return voice.decoded[i - stream.first];
}

void resume_adpcm_stream(Voice& voice) {
  voice.adpcm_stream.reset();
  if (!voice.current || voice.current->format != SampleFormat::Adpcm) return;
  const std::uint32_t samples = voice.current->length;
  if (samples <= ADPCM_PIECE_SAMPLES) return;
  AdpcmStream stream{sample_data_address(voice.current->address),
                     samples,
                     0,
                     voice.adpcm_coefficients,
                     voice.adpcm_history,
                     voice.adpcm_history};
  const std::size_t kept = voice.decoded.size();
  if (kept > 0 && kept < ADPCM_PIECE_SAMPLES) {
    stream.first = samples - static_cast<std::uint32_t>(kept);
  } else {
    voice.decoded.clear();
  }
  voice.adpcm_stream = stream;
}

void finish_adpcm_stream(Voice& voice, const memory::PhysicalMemory& physical) {
  if (!voice.adpcm_stream) return;
  const AdpcmStream& stream = *voice.adpcm_stream;
  const std::uint64_t end = std::uint64_t{stream.first} + voice.decoded.size();
  if (end < stream.samples) decode_stream(voice, physical, end, stream.samples, false);
}

}  // namespace velmor::core::services::dsp_voices
