// The AAC decoder over faad2: float output, raw blocks after a two-byte AudioSpecificConfig.
#include "velmor-core/src/services/dsp_aac/aac_decoder.hpp"

#include <fmt/format.h>
#include <neaacdec.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace velmor::core::services::dsp_aac {
namespace {

constexpr std::uint32_t AAC_LC = 2;

}  // namespace

void AacDecoder::Close::operator()(void* handle) const {
  NeAACDecClose(handle);
}

std::expected<AacDecoder, std::string> AacDecoder::make(std::uint32_t rate_index,
                                                        std::uint32_t channel_config) {
  std::unique_ptr<void, Close> handle(NeAACDecOpen());
  if (handle == nullptr) return std::unexpected(std::string("the decoder could not be opened"));
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle.get());
  config->outputFormat = FAAD_FMT_FLOAT;
  config->dontUpSampleImplicitSBR = 1;
  if (NeAACDecSetConfiguration(handle.get(), config) == 0) {
    return std::unexpected(std::string("the decoder refused its output settings"));
  }
  // Object type in the top five bits, then the rate index and the channel configuration.
  const std::uint32_t asc = (AAC_LC << 11) + (rate_index << 7) + (channel_config << 3);
  std::array<unsigned char, 2> specific = {static_cast<unsigned char>(asc >> 8),
                                           static_cast<unsigned char>(asc)};
  unsigned long rate = 0;  // the library's type
  unsigned char channels = 0;
  if (NeAACDecInit2(handle.get(), specific.data(), specific.size(), &rate, &channels) < 0) {
    return std::unexpected(
        fmt::format("the decoder refused the configuration 0x{:04X}", asc & 0xFFFF));
  }
  // Without this a fresh decoder holds back the samples of its first frame.
  NeAACDecPostSeekReset(handle.get(), 1);
  return AacDecoder(std::move(handle), channel_config);
}

std::expected<DecodedFrame, std::string> AacDecoder::decode(
    std::span<const std::uint8_t> raw_block) {
  NeAACDecFrameInfo info{};
  // The library reads the block and never writes it.
  auto* bytes = const_cast<unsigned char*>(raw_block.data());
  const auto* samples =
      static_cast<const float*>(NeAACDecDecode(handle_.get(), &info, bytes, raw_block.size()));
  if (info.error != 0) return std::unexpected(std::string(NeAACDecGetErrorMessage(info.error)));

  DecodedFrame frame;
  if (samples == nullptr || info.channels == 0) return frame;
  const std::size_t stride = info.channels;
  const std::size_t per_channel = info.samples / stride;
  // A mono stream without parametric stereo comes out as two equal channels.
  const std::size_t counted = channel_config_ == 1 && info.ps == 0 && stride == 2 ? 1 : stride;
  frame.channels.resize(counted);
  for (std::size_t c = 0; c < counted; ++c) {
    std::vector<std::int16_t>& out = frame.channels[c];
    out.resize(per_channel);
    for (std::size_t i = 0; i < per_channel; ++i) out[i] = float_to_i16(samples[i * stride + c]);
  }
  return frame;
}

std::int16_t float_to_i16(float sample) {
  // A NaN has no i16 value (its conversion is undefined): silence.
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample, -1.0F, 1.0F) * 32768.0F;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
}

}  // namespace velmor::core::services::dsp_aac
