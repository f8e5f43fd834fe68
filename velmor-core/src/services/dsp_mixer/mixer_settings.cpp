// The mixer's settings from its dirty word, and the text its change log shows.
#include "velmor-core/src/services/dsp_mixer/mixer_settings.hpp"

#include <fmt/format.h>

#include <bit>
#include <string>

#include "velmor-base/src/log.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::dsp_mixer {
namespace {

// Brings a MixerState up to date from the config record in guest memory and words it for the debug
// log. take_mixer_config reads the dirty word, takes each field whose bit is set, compares the
// result with the settings from before, logs through describe_mixer when they differ and clears
// the word. The constants pair up by name: field holds byte offsets into the record, dirty the bit
// that flags the same field.
log::Logger& mixer_log() {
  static log::Logger& logger = log::logger("velmor_core::services::dsp_mixer");
  return logger;
}

namespace field {
constexpr std::uint32_t DIRTY = 0x00;
constexpr std::uint32_t MASTER_VOLUME = 0x04;
constexpr std::uint32_t AUX1_VOLUME = 0x08;
constexpr std::uint32_t AUX2_VOLUME = 0x0C;
constexpr std::uint32_t OUTPUT_FORMAT = 0x16;
constexpr std::uint32_t AUX1_ENABLED = 0x28;
constexpr std::uint32_t AUX2_ENABLED = 0x2A;
}  // namespace field

namespace dirty {
constexpr std::uint32_t AUX1_ENABLED = 1u << 8;
constexpr std::uint32_t AUX2_ENABLED = 1u << 9;
constexpr std::uint32_t MASTER_VOLUME = 1u << 16;
constexpr std::uint32_t AUX1_VOLUME = 1u << 24;
constexpr std::uint32_t AUX2_VOLUME = 1u << 25;
constexpr std::uint32_t OUTPUT_FORMAT = 1u << 26;
}  // namespace dirty

// A volume whose exponent bits are all ones (infinity or NaN) is 0.0.
float read_volume(memory::GuestMemory& memory, std::uint32_t address) {
  const std::uint32_t bits = memory.read_u32(address);
  // A NaN stored here would differ from itself in the comparison of take_mixer_config, and so
  // count as a change at every nonzero dirty word.
  return (bits & 0x7F800000u) == 0x7F800000u ? 0.0f : std::bit_cast<float>(bits);
}

// As a list of floats reads: a whole value keeps its ".0".
std::string volume_text(float v) {
  std::string text = fmt::format("{}", v);
  // 1.0 formats as "1" and gets its ".0"; 0.5 and 1e+20 already hold a '.' or an 'e' and stay as
  // they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string_view fmt_output_mode(OutputMode mode) {
  return mode == OutputMode::Mono ? "Mono" : "Stereo";
}

std::string describe_mixer(const MixerState& mixer) {
  return fmt::format("dsp: mixer volumes [{}, {}, {}], aux buses [{}, {}], {} output",
                     volume_text(mixer.volumes[0]), volume_text(mixer.volumes[1]),
                     volume_text(mixer.volumes[2]), mixer.aux_enabled[0], mixer.aux_enabled[1],
                     fmt_output_mode(mixer.output_mode));
}

bool take_mixer_config(MixerState& mixer, memory::GuestMemory& memory, std::uint32_t config) {
  const std::uint32_t d = memory.read_u32(config + field::DIRTY);
  if (d == 0) return false;
  // The settings from before, kept because the fields below are overwritten in place.
  const auto volumes = mixer.volumes;
  const auto aux = mixer.aux_enabled;
  const OutputMode mode = mixer.output_mode;
  if (d & dirty::MASTER_VOLUME)
    mixer.volumes[0] = read_volume(memory, config + field::MASTER_VOLUME);
  if (d & dirty::AUX1_VOLUME) mixer.volumes[1] = read_volume(memory, config + field::AUX1_VOLUME);
  if (d & dirty::AUX1_ENABLED) {
    mixer.aux_enabled[0] = memory.read_u16(config + field::AUX1_ENABLED) != 0;
  }
  if (d & dirty::AUX2_VOLUME) mixer.volumes[2] = read_volume(memory, config + field::AUX2_VOLUME);
  if (d & dirty::AUX2_ENABLED) {
    mixer.aux_enabled[1] = memory.read_u16(config + field::AUX2_ENABLED) != 0;
  }
  if (d & dirty::OUTPUT_FORMAT) {
    mixer.output_mode =
        memory.read_u16(config + field::OUTPUT_FORMAT) != 0 ? OutputMode::Stereo : OutputMode::Mono;
  }
  // Compared by value: a master volume flagged again with the 0.5 it already has is no change, and
  // the function returns false.
  const bool changed = mixer.volumes != volumes || mixer.aux_enabled != aux ||
                       ((d & dirty::OUTPUT_FORMAT) != 0 && mixer.output_mode != mode);
  // The level is tested first so that the text is not built when nobody reads it.
  if (changed && mixer_log().enabled(log::Level::Debug))
    mixer_log().debug("{}", describe_mixer(mixer));
  // Cleared even when nothing changed, with bits that match no field here, so the next call does
  // not take the same fields again.
  memory.write_u32(config + field::DIRTY, 0);
  return changed;
}

}  // namespace velmor::core::services::dsp_mixer
