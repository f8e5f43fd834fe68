// One DSP frame: the voices and the mixer over the shared memory, 160 frames onto the queue.
#include <algorithm>

#include "velmor-core/src/services/dsp/dsp.hpp"
#include "velmor-core/src/services/dsp/dsp_memory.hpp"
#include "velmor-core/src/services/dsp_mixer/mix_frame.hpp"
#include "velmor-core/src/services/dsp_voices/run_voices.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

void Dsp::tick(System& system) {
  Dsp& dsp = system.service_states.dsp;
  system.service_states.periodic_calls.record(PeriodicCall::DspTick);
  if (!dsp.audio_on) return;
  const std::uint32_t region = dsp_newer_region(*system.memory, DSP_ADDRESSES);
  VoiceBuses buses{};
  dsp_voices::run_voices(buses, dsp.voices, *system.memory, DSP_ADDRESSES);
  FrameSamples frames{};
  dsp_mixer::mix_frame(frames, dsp.mixer, *system.memory, DSP_ADDRESSES, region, buses);

  AudioSampleQueue& queue = dsp.samples;
  queue.insert(queue.end(), frames.begin(), frames.end());
  // One block move of the newest frames to the front; the storage stays for the next ones.
  if (queue.size() > AUDIO_QUEUE_LIMIT) {
    queue.erase(queue.begin(), queue.end() - static_cast<std::ptrdiff_t>(AUDIO_QUEUE_LIMIT));
  }
}

}  // namespace velmor::core::services
