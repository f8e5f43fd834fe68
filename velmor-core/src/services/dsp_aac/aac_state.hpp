// The AAC decoder the DSP keeps from one binary-pipe request to the next.
#pragma once

#include <cstdint>
#include <optional>

#include "velmor-core/src/services/dsp_aac/aac_decoder.hpp"

namespace velmor::core::services::dsp_aac {

struct AacState {
  std::optional<AacDecoder> decoder;
  // The ADTS sampling-frequency index and channel configuration the decoder was made for.
  std::uint32_t rate_index = 0;
  std::uint32_t channel_config = 0;
};

}  // namespace velmor::core::services::dsp_aac
