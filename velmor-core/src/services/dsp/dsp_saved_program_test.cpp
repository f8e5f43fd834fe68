// A guest's tone carried through the saved forms: the DSP service, the kernel and the memory of a
// System whose title plays a looping sine go into a second System, and both play on alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/kernel/kernel_saved.hpp"
#include "velmor-core/src/services/dsp/dsp.hpp"
#include "velmor-core/src/services/dsp/dsp_saved.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/system/guest_program_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"
#include "velmor-memory/snapshot.hpp"

namespace velmor::core::services {
namespace {

namespace guest = velmor::testing::guest;

// Runs a guest tone program in one System until voice 0 sounds, carries the kernel, memory and DSP
// over to a second System, then ticks both DSPs equally far and compares the samples. The kernel,
// the memory snapshot and the DSP go through their writers and readers; the physical memories are
// copied as raw bytes. The carry has to finish before either side is ticked again, or the two
// would start from different moments.
constexpr int TONE_FRAME_LIMIT = 60;
constexpr int CARRIED_DSP_FRAMES = 10;

std::unique_ptr<System> system_with_dsp_ram() {
  auto system = System::create(SystemConfig{});
  system->memory->map(memory::DSP_RAM_BASE, memory::DSP_RAM_BASE, memory::DSP_RAM_SIZE, 3,
                      memory::MemoryKind::Static);
  return system;
}

void copy_memory(base::MutableBytes from, base::MutableBytes to) {
  // A failed ASSERT returns from this helper alone, so the copy is skipped and carry_state runs
  // on; the test notices through HasFatalFailure.
  ASSERT_EQ(from.size(), to.size());
  std::ranges::copy(from, to.begin());
}

// What a load carries of the kernel, the memory and the DSP, each through its saved form.
void carry_state(System& from, System& to) {
  base::WireWriter kernel_out;
  ASSERT_TRUE(kernel::write_kernel_state(kernel_out, *from.kernel));
  base::WireReader kernel_in(kernel_out.bytes());
  auto kernel = kernel::read_kernel_state(kernel_in);
  ASSERT_TRUE(kernel) << static_cast<int>(kernel.error());
  *to.kernel = std::move(*kernel);

  base::WireWriter memory_out;
  memory::write_memory_snapshot(memory_out, from.memory->snapshot());
  base::WireReader memory_in(memory_out.bytes());
  const auto snapshot = memory::read_memory_snapshot(memory_in);
  ASSERT_TRUE(snapshot);
  const auto restored = to.memory->restore_snapshot(*snapshot);
  ASSERT_TRUE(restored) << restored.error();
  // The snapshot is restored first and the physical bytes follow separately. The references are
  // const, yet the spans they hand out are writable, which is how b gets its contents.
  const memory::PhysicalMemory& a = from.memory->physical();
  const memory::PhysicalMemory& b = to.memory->physical();
  copy_memory(a.fcram(), b.fcram());
  copy_memory(a.vram(), b.vram());
  copy_memory(a.dsp_ram(), b.dsp_ram());
  copy_memory(a.axi_wram(), b.axi_wram());

  base::WireWriter dsp_out;
  ASSERT_TRUE(write_saved_dsp(dsp_out, from.service_states.dsp));
  base::WireReader dsp_in(dsp_out.bytes());
  auto dsp = read_saved_dsp(dsp_in);
  ASSERT_TRUE(dsp) << static_cast<int>(dsp.error());
  // Bytes left over would mean that the writer and the reader disagree about the fields, even if
  // the read itself succeeded.
  EXPECT_EQ(dsp_in.remaining(), 0u);
  to.service_states.dsp = std::move(*dsp);
}

AudioSampleQueue next_frames(System& system) {
  // The playing System still holds samples from its earlier frames and the loaded one holds none,
  // so both start from an empty queue. Ticking the DSP directly also keeps guest code from running
  // between the DSP frames.
  system.service_states.dsp.samples.clear();
  for (int k = 0; k < CARRIED_DSP_FRAMES; ++k) Dsp::tick(system);
  return std::exchange(system.service_states.dsp.samples, {});
}

TEST(SavedDspProgram, ALoadedToneGoesOnSampleForSampleWithoutTheAacDecoder) {
  auto playing = system_with_dsp_ram();
  ASSERT_TRUE(load_guest_program(*playing, guest::tone_program_image()).has_value());
  const dsp_voices::Voice& voice = playing->service_states.dsp.voices[0];
  int frames = 0;
  // Stops at the first frame after which voice 0 plays buffer 1. Reaching the limit means it never
  // did, which the check after the loop tells apart from success.
  for (; frames < TONE_FRAME_LIMIT && !(voice.on && voice.current_id == 1); ++frames) {
    ASSERT_EQ(playing->run_frame(), RUN_CONTINUE) << frames;
  }
  ASSERT_LT(frames, TONE_FRAME_LIMIT) << "voice 0 never played";
  // A decoder as the title's AAC set-up leaves one: a load drops it.
  auto decoder = dsp_aac::AacDecoder::make(4, 2);
  ASSERT_TRUE(decoder) << decoder.error();
  playing->service_states.dsp.aac.decoder = std::move(*decoder);
  // Values other than the defaults, set on the playing side, so that the zero rate index and
  // absent decoder checked after the load show that they were dropped.
  playing->service_states.dsp.aac.rate_index = 4;
  playing->service_states.dsp.aac.channel_config = 2;

  auto loaded = system_with_dsp_ram();
  carry_state(*playing, *loaded);
  // An ASSERT inside carry_state ends just that function; without this check the test would go on
  // to compare a half-loaded System.
  if (HasFatalFailure()) return;
  const Dsp& dsp = loaded->service_states.dsp;
  EXPECT_FALSE(dsp.aac.decoder);
  EXPECT_EQ(dsp.aac.rate_index, 0u);
  EXPECT_TRUE(dsp.samples.empty());
  EXPECT_TRUE(dsp.audio_on);
  EXPECT_EQ(dsp.interrupt_events, playing->service_states.dsp.interrupt_events);

  const AudioSampleQueue expected = next_frames(*playing);
  const AudioSampleQueue got = next_frames(*loaded);
  // 10 DSP frames of 160 samples make 1600.
  ASSERT_EQ(expected.size(), CARRIED_DSP_FRAMES * DSP_FRAME_SAMPLES);
  EXPECT_EQ(got, expected);
  // The sine, at its full amplitude of 16384 on both channels.
  const auto peak = std::ranges::max(expected, {}, [](StereoFrame f) { return f.left; });
  // Two silent queues would also compare equal, so the peak proves that a tone was there. The
  // maximum is ranked by the left sample and returns the whole frame, so right is checked at that
  // same sample.
  EXPECT_EQ(peak.left, 16384);
  EXPECT_EQ(peak.right, 16384);
}

}  // namespace
}  // namespace velmor::core::services
