// The saved form of the DSP mixer: the buses' samples as one list in memory order, each bus's
// four channels one after another.
#include "velmor-core/src/services/dsp_mixer/mixer_saved.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmor::core::services::dsp_mixer {
namespace {

constexpr std::size_t BUS_SAMPLES = std::tuple_size_v<BusBuffer>;
constexpr std::uint64_t MIXER_SAMPLES = 3 * BUS_SAMPLES;
constexpr std::uint32_t OUTPUT_MODES = 2;

}  // namespace

base::Status<base::WireError> write_dsp_mixer(base::WireWriter& w, const MixerState& mixer) {
  for (const float volume : mixer.volumes) w.put_f32(volume);
  for (const bool on : mixer.aux_enabled) w.put_bool(on);
  w.put_u8(static_cast<std::uint8_t>(mixer.output_mode));
  w.put_varint(MIXER_SAMPLES);
  for (const BusBuffer& bus : mixer.buses) {
    for (const std::int32_t sample : bus) w.put_zigzag(sample);
  }
  return {};
}

base::Result<MixerState, base::WireError> read_dsp_mixer(base::WireReader& r) {
  MixerState mixer;
  for (float& volume : mixer.volumes) {
    VELMOR_TRY(volume, r.take_f32());
  }
  for (bool& on : mixer.aux_enabled) {
    VELMOR_TRY(on, r.take_bool());
  }
  VELMOR_TRY(const std::uint32_t mode, r.take_variant(OUTPUT_MODES));
  mixer.output_mode = static_cast<OutputMode>(mode);
  // Straight into the fixed buffers: a wrong count is judged once its samples were read.
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::int32_t sample, r.take_i32());
    if (i < MIXER_SAMPLES) mixer.buses[i / BUS_SAMPLES][i % BUS_SAMPLES] = sample;
  }
  if (count != MIXER_SAMPLES) return std::unexpected(base::WireError::bad_value);
  return mixer;
}

}  // namespace velmor::core::services::dsp_mixer
