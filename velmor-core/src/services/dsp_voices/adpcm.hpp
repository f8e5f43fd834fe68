// The console's 4-bit ADPCM: 8-byte frames of one header byte and 14 samples.
#pragma once

#include <cstdint>

#include "velmor-core/src/services/dsp_voices/voice.hpp"

namespace velmor::memory {
class PhysicalMemory;
}

namespace velmor::core::services::dsp_voices {

inline constexpr std::uint32_t ADPCM_FRAME_BYTES = 8;
inline constexpr std::uint32_t ADPCM_FRAME_SAMPLES = 14;
// A longer buffer is decoded in pieces of this many frames as it plays (112 KiB of samples at a
// time): one that spans all of FCRAM would take about 900 MB decoded whole.
inline constexpr std::uint32_t ADPCM_PIECE_FRAMES = 4096;
inline constexpr std::uint32_t ADPCM_PIECE_SAMPLES = ADPCM_PIECE_FRAMES * ADPCM_FRAME_SAMPLES;

// Decodes `samples` samples at `address` into the voice's decoded samples, from and into its
// history with its coefficients; the cache skips a decode of unchanged bytes. A buffer that is
// not in memory leaves no samples (it plays as silence). A buffer of more than a piece starts
// its stream instead (`adpcm_stream`): its first piece is decoded, the rest as it plays
// (`adpcm_stream_sample`), and its history is the voice's once its last sample is decoded.
void decode_adpcm(Voice& voice, const memory::PhysicalMemory& physical, std::uint32_t address,
                  std::uint32_t samples);

// Decodes the stream on to sample i (and the piece from there), keeping the sample before it.
std::int16_t decode_adpcm_through(Voice& voice, const memory::PhysicalMemory& physical,
                                  std::uint32_t i);

// Sample i of the voice's stream, 0 past its end.
[[nodiscard]] inline std::int16_t adpcm_stream_sample(Voice& voice,
                                                      const memory::PhysicalMemory& physical,
                                                      std::uint32_t i) {
  const AdpcmStream& stream = *voice.adpcm_stream;
  if (i >= stream.samples) return 0;
  if (i >= stream.first && i - stream.first < voice.decoded.size()) {
    return voice.decoded[i - stream.first];
  }
  return decode_adpcm_through(voice, physical, i);
}

// A loaded voice, whose saved form holds no stream: a current ADPCM buffer of more than a piece
// is played piece by piece again. Saved samples fewer than a piece are the piece that ends the
// buffer (its history is then the voice's); otherwise the stream decodes again from the buffer's
// start with the voice's history and coefficients, which are those it started with until its
// last sample is decoded or the title changes them.
void resume_adpcm_stream(Voice& voice);

// A stream not yet decoded to its end is decoded on without keeping the samples, so the voice's
// history is the one the buffer ends with, as after a whole decode.
void finish_adpcm_stream(Voice& voice, const memory::PhysicalMemory& physical);

}  // namespace velmor::core::services::dsp_voices
