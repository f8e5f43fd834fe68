// The frame pass over the 24 voices.
#include "velmor-core/src/services/dsp_voices/run_voices.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/dsp_voices/voice_filters.hpp"
#include "velmor-core/src/services/dsp_voices/voice_intake.hpp"
#include "velmor-core/src/services/dsp_voices/voice_mix.hpp"
#include "velmor-core/src/services/dsp_voices/voice_playback.hpp"
#include "velmor-core/src/services/dsp_voices/voice_records.hpp"
#include "velmor-core/src/services/dsp_voices/voices_log.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::dsp_voices {
namespace {

// Runs one audio frame over the voices: each takes its configuration, plays and filters if it is
// on, is mixed into the buses and has its status written. Configurations and coefficients come
// from the region dsp_newer_region picks, and statuses go to the other one. The status has to come
// last, because it reports what the frame left behind and uses up the buffer_changed flag.
void log_voice(std::size_t i, const Voice& voice) {
  voices_log().debug(
      "dsp: voice {} {} with {} queued (ids {}), rate {}, playing {} with {} left, {} {} {}, "
      "gains {}",
      i, voice.on ? "on" : "off", voice.queue.size(), describe_queue(voice), voice.rate,
      voice.current_id, voice.remaining, format_name(voice.format),
      voice.stereo ? "stereo" : "mono", interpolation_name(voice.interpolation), voice.gains);
}

}  // namespace

std::string describe_queue(const Voice& voice) {
  std::string out = "[";
  for (std::size_t k = 0; k < voice.queue.size(); ++k) {
    const VoiceBuffer& b = voice.queue[k];
    out += fmt::format("{}({}, {}, {})", k == 0 ? "" : ", ", b.id, b.length, b.looping);
  }
  return out + "]";
}

void write_voice_status(memory::GuestMemory& memory, Voice& voice, std::uint32_t status) {
  memory.write_u8(status + status::ON, voice.on ? 1 : 0);
  memory.write_u8(status + status::BUFFER_CHANGED, voice.buffer_changed ? 1 : 0);
  // Reported once: the next status shows 0 unless the flag is set again in between.
  voice.buffer_changed = false;
  memory.write_u16(status + status::SYNC_COUNT, voice.sync_count);
  // The high half goes to the lower address: position 0x00030004 is stored as 3, then 4 in the
  // next halfword.
  memory.write_u16(status + status::PLAY_POSITION,
                   static_cast<std::uint16_t>(voice.play_position >> 16));
  memory.write_u16(status + status::PLAY_POSITION + 2,
                   static_cast<std::uint16_t>(voice.play_position));
  memory.write_u16(status + status::CURRENT_ID, voice.current_id);
  memory.write_u16(status + status::LAST_ID, voice.last_id);
}

void run_voices(VoiceBuses& buses, std::vector<Voice>& voices, memory::GuestMemory& memory,
                const DspAddresses& addresses) {
  // Chosen once, before the loop, so that all voices of a frame read the same region.
  const std::uint32_t region = dsp_newer_region(memory, addresses);
  if (voices_log().enabled(log::Level::Trace)) {
    voices_log().trace("dsp: tick, frame counters {} / {}, reading region {}",
                       memory.read_u16(addresses.frame_counter),
                       memory.read_u16(addresses.frame_counter + DSP_REGION_OFFSET), region);
  }
  // Zeroed before the first voice, so a frame in which no voice sounds leaves silence and not the
  // previous mix.
  buses.fill(0);
  for (std::size_t i = 0; i < voices.size(); ++i) {
    Voice& voice = voices[i];
    const auto index = static_cast<std::uint32_t>(i);
    const std::uint32_t config =
        addresses.voice_config + region * DSP_REGION_OFFSET + index * CONFIG_SIZE;
    const std::uint32_t coefficients =
        addresses.voice_coefficients + region * DSP_REGION_OFFSET + index * COEFFICIENTS_SIZE;
    // 1 - region turns 0 into 1 and 1 into 0.
    const std::uint32_t status =
        addresses.voice_status + (1 - region) * DSP_REGION_OFFSET + index * STATUS_SIZE;

    const bool was_on = voice.on;
    const std::size_t queued_before = voice.queue.size();
    take_voice_config(memory, voice, config, coefficients);
    // Only a switch on or off or a longer queue is logged; a change of gains or rate alone is not.
    if (voice.on != was_on || voice.queue.size() > queued_before) log_voice(i, voice);

    // Tested after the intake, so a voice switched on by this frame's configuration already plays
    // in it.
    if (voice.on) {
      const std::size_t produced = play_voice_frame(voice, memory);
      if (produced > 0) filter_voice_frames(voice, produced);
    }
    // The ramps are taken every frame, so a gain changed while the voice is off does not ramp.
    const GainRamps ramps = voice.gain_ramps;
    // Copied out first, since mix_voice still needs them; the next intake then starts with no ramp
    // set.
    voice.gain_ramps.fill(std::nullopt);
    if (voice.on) mix_voice(buses, voice, ramps);

    // Voices that are off get a status too, and one that ran out in this frame is already reported
    // as off.
    write_voice_status(memory, voice, status);
  }
}

}  // namespace velmor::core::services::dsp_voices
