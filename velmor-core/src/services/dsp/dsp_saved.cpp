// The saved form of the dsp::DSP service: the fields in their fixed order, the voices and the
// mixer through their own saved forms.
#include "velmor-core/src/services/dsp/dsp_saved.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/kernel/kernel_saved.hpp"
#include "velmor-core/src/services/dsp_mixer/mixer_saved.hpp"
#include "velmor-core/src/services/dsp_voices/voice_saved.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {
namespace {

log::Logger& dsp_saved_log() {
  static log::Logger& logger = log::logger("velmor_core::services::dsp");
  return logger;
}

}  // namespace

base::Status<base::WireError> write_saved_dsp(base::WireWriter& w, const Dsp& dsp) {
  w.put_bool(dsp.firmware_loaded);
  w.put_bool(dsp.audio_on);
  cpu::write_opt_u32(w, dsp.semaphore_event);
  kernel::write_u32_list(w, dsp.interrupt_events);
  // The value the title last gave, then the one the last interrupt latched.
  w.put_varint(dsp.semaphore_mask);
  w.put_varint(dsp.semaphore);
  for (std::size_t p = 0; p < DSP_PIPES; ++p) {
    w.put_bytes(p < dsp.pipes.size() ? std::span<const std::uint8_t>(dsp.pipes[p])
                                     : std::span<const std::uint8_t>());
  }
  w.put_varint(dsp.voices.size());
  for (const dsp_voices::Voice& voice : dsp.voices) {
    VELMOR_TRY_STATUS(dsp_voices::write_dsp_voice(w, voice));
  }
  return dsp_mixer::write_dsp_mixer(w, dsp.mixer);
}

base::Result<Dsp, base::WireError> read_saved_dsp(base::WireReader& r) {
  Dsp dsp;
  VELMOR_TRY(dsp.firmware_loaded, r.take_bool());
  VELMOR_TRY(dsp.audio_on, r.take_bool());
  VELMOR_TRY(dsp.semaphore_event, cpu::read_opt_u32(r));
  VELMOR_TRY(dsp.interrupt_events, kernel::read_u32_list(r));
  VELMOR_TRY(dsp.semaphore_mask, r.take_u32());
  VELMOR_TRY(dsp.semaphore, r.take_u32());
  for (std::vector<std::uint8_t>& pipe : dsp.pipes) {
    VELMOR_TRY(const std::uint64_t size, r.take_varint());
    VELMOR_TRY(pipe, r.take_byte_vec(size));
  }
  // The audio step runs one voice for each entry of the title's voice table.
  VELMOR_TRY(const std::uint64_t voices, r.take_varint());
  if (voices != dsp_voices::VOICE_COUNT) {
    static log::Once once;
    if (once.first()) {
      dsp_saved_log().warn("dsp: a saved state with {} voices was refused, not {}", voices,
                           dsp_voices::VOICE_COUNT);
    }
    return std::unexpected(base::WireError::bad_value);
  }
  VELMOR_TRY(dsp.voices, dsp_voices::read_dsp_voices(r, voices));
  VELMOR_TRY(dsp.mixer, dsp_mixer::read_dsp_mixer(r));
  return dsp;
}

}  // namespace velmor::core::services
