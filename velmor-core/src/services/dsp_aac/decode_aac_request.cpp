// The ADTS walk of a decode request and the samples' way into guest memory.
#include "velmor-core/src/services/dsp_aac/decode_aac_request.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/services/dsp_aac/aac_log.hpp"
#include "velmor-core/src/services/dsp_aac/adts.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_aac {
namespace {

// Channels 0 and 1 go to the title's buffers; further channels are only counted.
constexpr std::size_t WRITTEN_CHANNELS = 2;

// Keeps the offset into FCRAM and moves it to the linear heap's base. The callers test for
// addresses below FCRAM_BASE first, since the subtraction would wrap for them.
std::uint32_t guest_of_physical(const System& system, std::uint32_t physical) {
  return physical - memory::FCRAM_BASE + system.kernel->linear_base;
}

// Appends each channel's samples at its destination as they decode, so a request's output
// never gathers in host memory. The GPU goes idle once; each write syncs its own range.
class SampleSink {
 public:
  SampleSink(System& system, const AacRequest& request) : system_(system) {
    for (std::size_t c = 0; c < WRITTEN_CHANNELS; ++c) {
      // A destination below FCRAM_BASE leaves its target empty, and append then writes nothing for
      // that channel.
      if (request.destinations[c] >= memory::FCRAM_BASE) {
        targets_[c] = guest_of_physical(system, request.destinations[c]);
      }
    }
  }

  void append(std::size_t channel, std::span<const std::int16_t> samples) {
    if (channel >= WRITTEN_CHANNELS || samples.empty()) return;
    const std::uint32_t done = written_[channel];
    written_[channel] += static_cast<std::uint32_t>(samples.size());
    if (!targets_[channel]) return;
    bytes_.resize(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // The unsigned value keeps the bit pattern for the shift: -2 is 0xFFFE and is stored as FE,
      // FF.
      const auto value = static_cast<std::uint16_t>(samples[i]);
      bytes_[2 * i] = static_cast<std::uint8_t>(value);
      bytes_[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    // Two bytes a sample: after a first frame of 1024 samples the next one starts 2048 bytes into
    // the buffer.
    const std::uint32_t address = *targets_[channel] + done * 2;
    // Comes after the early returns, so a request with nothing to write does not wait for the GPU.
    if (!idle_) {
      system_.gpu->wait_idle(gpu_thread::WAIT_OUTSIDE);
      idle_ = true;
    }
    system_.gpu->gpu().sync_memory(*system_.memory, system_.kernel->linear_base, address,
                                   static_cast<std::uint32_t>(bytes_.size()));
    system_.memory->write_bytes(address, bytes_);
  }

 private:
  System& system_;
  std::array<std::optional<std::uint32_t>, WRITTEN_CHANNELS> targets_{};
  std::array<std::uint32_t, WRITTEN_CHANNELS> written_{};
  std::vector<std::uint8_t> bytes_;
  bool idle_ = false;
};

struct WalkResult {
  std::size_t channels = 0;   // vectors in the channel list
  std::uint32_t samples = 0;  // channel 0's length
  std::uint32_t rate = 0;     // the last frame's rate
};

// Steps from header to header by the frame length and stops at the first one it cannot use; what
// was decoded up to there stays in the result and in guest memory. A frame that fails to decode is
// logged and passed over, and the walk goes on behind it.
WalkResult walk_frames(AacState& state, const AacRequest& request,
                       std::span<const std::uint8_t> data, SampleSink& sink) {
  WalkResult result;
  const std::size_t n = data.size();
  std::size_t p = 0;
  while (p + ADTS_HEADER_BYTES <= n) {
    const std::optional<AdtsHeader> header = read_adts_header(data.subspan(p));
    if (!header) {
      aac_log().warn("dsp: no ADTS frame at {} of {} bytes", p, request.size);
      break;
    }
    // The last frame may claim more than the block holds and is cut to the rest. A length that
    // leaves no raw data ends the walk, which also keeps p growing: a frame length of 0 would
    // otherwise repeat the same header forever.
    const std::size_t length = std::min<std::size_t>(header->frame_length, n - p);
    if (header->rate_index > ADTS_LAST_RATE_INDEX || length <= header->header_length) break;
    // Set before the decoder is made, so a frame whose decoder is refused still decides the rate
    // in the reply.
    result.rate = adts_sample_rate(header->rate_index);

    // An AAC decoder carries state from one frame into the next, so it is kept, also across
    // requests, until the rate or the layout changes.
    if (!state.decoder || state.rate_index != header->rate_index ||
        state.channel_config != header->channel_config) {
      auto made = AacDecoder::make(header->rate_index, header->channel_config);
      if (!made) {
        aac_log().warn("dsp: no AAC decoder for rate {} and layout {}, {}", header->rate_index,
                       header->channel_config, made.error());
        state.decoder.reset();
        break;
      }
      state.decoder.emplace(std::move(*made));
      state.rate_index = header->rate_index;
      state.channel_config = header->channel_config;
    }

    const auto decoded = state.decoder->decode(
        data.subspan(p + header->header_length, length - header->header_length));
    if (decoded) {
      // The channel count is the largest of all frames, while the sample count adds up channel 0.
      result.channels = std::max(result.channels, decoded->channels.size());
      for (std::size_t c = 0; c < decoded->channels.size(); ++c) {
        sink.append(c, decoded->channels[c]);
      }
      if (!decoded->channels.empty()) {
        result.samples += static_cast<std::uint32_t>(decoded->channels[0].size());
      }
    } else {
      aac_log().warn("dsp: an AAC frame did not decode, {}", decoded.error());
    }
    p += length;
  }
  return result;
}

}  // namespace

AacReply decode_aac_request(System& system, std::span<const std::uint8_t> message) {
  const AacRequest request = read_aac_request(message);
  if (request.codec != AAC_CODEC) {
    aac_log().warn("dsp: the binary pipe got codec {}, not AAC decoding", request.codec);
    return echo_reply(message, 1);
  }
  AacState& state = system.service_states.dsp.aac;
  // A reset goes on to the next line, which echoes it with result 0 like any other command that is
  // not a decode.
  if (request.command == AAC_RESET) state.decoder.reset();
  if (request.command != AAC_DECODE) return echo_reply(message, 0);

  SampleSink sink(system, request);
  WalkResult walked;
  if (request.source < memory::FCRAM_BASE) {
    aac_log().warn("dsp: AAC data at 0x{:08X}, outside FCRAM", request.source);
  } else {
    // The limit bounds the host buffer whatever size the request names; the reply still repeats
    // the requested size.
    std::vector<std::uint8_t> data(std::min(request.size, AAC_DATA_LIMIT), 0);
    system.memory->read_bytes(guest_of_physical(system, request.source), data);
    walked = walk_frames(state, request, data, sink);
  }

  // Holds for a size of 0, a source outside FCRAM and a walk in which no frame gave samples.
  // Nothing was appended in these cases, so the silence starts at the beginning of both buffers.
  if (walked.channels == 0) {
    // The reply claims samples; silence in place of whatever the buffers held before.
    static log::Once once;
    if (once.first()) {
      aac_log().warn("dsp: an AAC request decoded nothing, {} silent samples written",
                     AAC_FALLBACK_SAMPLES);
    }
    const std::vector<std::int16_t> silence(AAC_FALLBACK_SAMPLES, 0);
    for (std::size_t c = 0; c < WRITTEN_CHANNELS; ++c) sink.append(c, silence);
    return decode_reply(request, 0, 2, AAC_FALLBACK_SAMPLES);
  }
  return decode_reply(request, sample_rate_code(walked.rate),
                      static_cast<std::uint32_t>(walked.channels), walked.samples);
}

}  // namespace velmor::core::services::dsp_aac
