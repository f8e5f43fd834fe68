// The voices' filters and their mix into the buses, alone and through the frame pass.
#include "velmor-core/src/services/dsp_voices/voice_mix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "testing/fixtures/voice_config_writer.hpp"
#include "velmor-core/src/services/dsp_voices/run_voices.hpp"
#include "velmor-core/src/services/dsp_voices/voice_filters.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_voices {
namespace {

// Frames beyond the list keep the zeros of a new voice. The list must not be longer than the
// voice's 160 frames, as the index is not checked.
Voice voice_of(const std::vector<StereoSample>& frames) {
  Voice voice;
  voice.on = true;
  for (std::size_t f = 0; f < frames.size(); ++f) voice.frames[f] = frames[f];
  return voice;
}

// Collects the first n left samples, so a whole run compares in one expectation; n may be at most
// 160.
std::vector<std::int16_t> left_of(const Voice& voice, std::size_t n) {
  std::vector<std::int16_t> out;
  for (std::size_t f = 0; f < n; ++f) out.push_back(voice.frames[f][0]);
  return out;
}

TEST(VoiceFilters, SimpleFilterHalvesByAnArithmeticShift) {
  Voice voice = voice_of({{-3, 3}, {5, -5}, {-32768, 32767}});
  // A b0 of 16384 is one half in Q15 and the feedback is 0. Odd values show the rounding down: 3
  // gives 1 but -3 gives -2, and 32767 gives 16383.
  voice.simple_filter = SimpleFilter{{0, 0}, 16384, 0};
  filter_voice_frames(voice, 3);
  EXPECT_EQ(voice.frames[0], (StereoSample{-2, 1}));
  EXPECT_EQ(voice.frames[1], (StereoSample{2, -3}));
  EXPECT_EQ(voice.frames[2], (StereoSample{-16384, 16383}));
}

// Both default b0 values stand for 1.0, so each product shifts back to the sample itself. The
// extremes -32768 and 32767 are included to show that neither the products nor the clamp alter
// them.
TEST(VoiceFilters, FreshFiltersPassSamplesUnchanged) {
  const std::vector<StereoSample> frames = {{-32768, 32767}, {1, -1}, {1234, -4321}, {0, 7}};
  Voice voice = voice_of(frames);
  voice.simple_filter = SimpleFilter{};
  voice.biquad_filter = BiquadFilter{};
  filter_voice_frames(voice, frames.size());
  EXPECT_EQ(voice.frames, voice_of(frames).frames);
}

TEST(VoiceFilters, BiquadFeedbackIsAddedAndClamped) {
  Voice voice = voice_of(std::vector<StereoSample>(40, {1000, -1000}));
  voice.biquad_filter = BiquadFilter{};
  // An a1 of 16384 is 1.0 in Q14, so each output is the input plus the output before it, and a
  // constant input grows by 1000 a frame.
  voice.biquad_filter->a1 = 16384;
  filter_voice_frames(voice, 40);
  for (std::size_t f = 0; f < 40; ++f) {
    // Once clamped, the output stays at its limit, because the next sum starts from the clamped
    // value and again goes beyond it.
    const std::int32_t grown = 1000 * static_cast<std::int32_t>(f + 1);
    ASSERT_EQ(voice.frames[f], (StereoSample{static_cast<std::int16_t>(std::min(grown, 32767)),
                                             static_cast<std::int16_t>(std::max(-grown, -32768))}))
        << f;
  }
  // Frame 32 is the first to reach the limits: 33 x 1000 = 33000 is over 32767.
  EXPECT_EQ(voice.frames[32], (StereoSample{32767, -32768}));
}

TEST(VoiceFilters, TheBiquadTakesTheSimpleFiltersOutput) {
  // Four frames are filled but only three filtered, so the last one shows that n bounds the work.
  Voice voice = voice_of(std::vector<StereoSample>(4, {1000, 0}));
  voice.simple_filter = SimpleFilter{{0, 0}, 16384, 0};
  voice.biquad_filter = BiquadFilter{};
  voice.biquad_filter->a1 = 16384;
  filter_voice_frames(voice, 3);  // the fourth frame is not filtered
  // The simple filter halves 1000 to 500, and the biquad sums that to 500, 1000 and 1500; the
  // fourth sample keeps its 1000.
  EXPECT_EQ(left_of(voice, 4), (std::vector<std::int16_t>{500, 1000, 1500, 1000}));
}

TEST(VoiceMix, GainsPerBusAndChannel) {
  Voice voice = voice_of(std::vector<StereoSample>(160, {1000, -1000}));
  // Only bus 1 has gains. Channel 0 takes the left 1000 unchanged and channel 1 the right -1000 at
  // one half, giving -500.
  voice.gains[1] = {1.0f, 0.5f, 0.0f, 0.0f};
  VoiceBuses buses{};
  // Empty ramps hold no previous gains, so each gain applies in full from frame 0.
  mix_voice(buses, voice, {});
  for (std::size_t bus = 0; bus < 3; ++bus) {
    for (std::size_t channel = 0; channel < 4; ++channel) {
      const std::int32_t expected = bus != 1 ? 0 : channel == 0 ? 1000 : channel == 1 ? -500 : 0;
      for (std::size_t f = 0; f < 160; ++f) {
        ASSERT_EQ(buses[bus_index(bus, channel, f)], expected) << bus << channel << f;
      }
    }
  }
}

TEST(VoiceMix, ARampMovesFromTheOldGainToTheNew) {
  // The sample is 10 x 159, so each frame of a ramp from 0 to 1 adds 10: frame 1 gives 1590 / 159
  // = 10.
  Voice voice = voice_of(std::vector<StereoSample>(160, {1590, 1590}));
  voice.gains[0] = {1.0f, 1.0f, 0.0f, 0.0f};
  GainRamps ramps;
  ramps[0] = BusGains{0.0f, 1.0f, 0.0f, 0.0f};  // channel 1 did not change: no ramp
  VoiceBuses buses{};
  mix_voice(buses, voice, ramps);
  EXPECT_EQ(buses[bus_index(0, 0, 0)], 0);
  EXPECT_EQ(buses[bus_index(0, 0, 1)], 10);
  EXPECT_EQ(buses[bus_index(0, 0, 159)], 1590);
  // The unchanged gain gives the full sample from the first frame, although its bus has a ramp.
  EXPECT_EQ(buses[bus_index(0, 1, 0)], 1590);
}

TEST(VoiceMix, LargeGainsSaturateAndSumsWrap) {
  Voice voice = voice_of(std::vector<StereoSample>(160, {32767, -32768}));
  // 32767 x 100000 is over 3.2 billion, beyond the i32 range, so each product saturates before it
  // is added.
  voice.gains[2] = {100000.0f, 100000.0f, 0.0f, 0.0f};
  VoiceBuses buses{};
  mix_voice(buses, voice, {});
  EXPECT_EQ(buses[bus_index(2, 0, 5)], std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(buses[bus_index(2, 1, 5)], std::numeric_limits<std::int32_t>::min());
  mix_voice(buses, voice, {});
  // The second pass adds to the first: twice 2^31 - 1 is 2^32 - 2, which wraps to -2, and twice
  // -2^31 wraps to 0.
  EXPECT_EQ(buses[bus_index(2, 0, 5)], -2);
  EXPECT_EQ(buses[bus_index(2, 1, 5)], 0);
  EXPECT_EQ(saturate_i32(std::numeric_limits<float>::quiet_NaN()), 0);
  // 2147483520 is the largest float below 2^31 and must convert exactly, without saturating.
  EXPECT_EQ(saturate_i32(2147483520.0f), 2147483520);
  EXPECT_EQ(saturate_i32(-2147483648.0f), std::numeric_limits<std::int32_t>::min());
}

// Through the frame pass: a starting buffer is not filtered, an off voice adds nothing.
class VoicePass : public ::testing::Test {
 protected:
  // GoogleTest builds a new object for each test, so system, voices and buses start out fresh
  // every time.
  std::unique_ptr<System> system = System::create(SystemConfig{});
  memory::GuestMemory& mem() { return *system->memory; }
  std::vector<Voice> voices = new_dsp_voices();
  VoiceBuses buses{};

  void SetUp() override {
    // The memory must be mapped before a test writes a configuration or runs the pass.
    mem().map(memory::DSP_RAM_BASE, memory::DSP_RAM_BASE, memory::DSP_RAM_SIZE, 3,
              memory::MemoryKind::Static);
    mem().write_u16(0x1FF57FFE, 1);  // region 0 is the newer one
  }
  // Writes the whole record at once, to the address the pass reads as the configuration of voice
  // 0.
  void put(velmor::testing::VoiceConfigWriter& w) { mem().write_bytes(0x1FF53D24, w.bytes()); }
  void pass() { run_voices(buses, voices, mem(), DSP_ADDRESSES); }
};

TEST_F(VoicePass, AStartingBufferIsNotFilteredAndThenPlaysThroughTheFilterIntoBus0) {
  const std::uint32_t samples = memory::FCRAM_BASE + 0x8000;
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 320; ++i) {
    // The low byte comes first: 0xE8, 0x03 is 0x03E8, or 1000.
    bytes.push_back(0xE8);  // 1000
    bytes.push_back(0x03);
  }
  // The test stops here if the samples cannot be written, since the later sums depend on them.
  ASSERT_TRUE(mem().physical().write(samples, bytes));
  velmor::testing::VoiceConfigWriter w;
  w.dirty((1u << 16) | (1u << 19) | (1u << 24) | (1u << 25) | (1u << 1) | (1u << 0))
      .enable(1)
      .format(1 << 2)  // Pcm16 mono
      .biquad(16384, 0, 16384, 0, 0)
      .gains(0, 1.0f, 1.0f, 0.0f, 0.0f)
      .queued_mask(1)
      .descriptor(0, {.address = samples, .length = 320, .id = 1});
  put(w);
  pass();
  EXPECT_TRUE(voices[0].on);
  // Filtering even one sample of 1000 would have left it in the state, so zeros show that the
  // filter did not run in this pass.
  EXPECT_EQ(voices[0].biquad_filter->state[0], (std::array<std::int32_t, 4>{}));
  // The gains are already set, so silence here means the starting buffer has not reached the mix
  // yet.
  EXPECT_TRUE(std::ranges::all_of(buses, [](std::int32_t v) { return v == 0; }));
  EXPECT_EQ(mem().read_u8(0x1FF50D00 + 0x20000 + 1), 1);  // buffer change, in the other region

  pass();
  // Frame 0 comes out at full gain, so the ramp up from 0 no longer applies in this pass.
  EXPECT_EQ(buses[bus_index(0, 0, 0)], 1000);
  // Feedback of 1.0 makes the output grow by 1000 a frame: 2000 at frame 1, and held at 32767 by
  // frame 159, where the plain sum would be 160000.
  EXPECT_EQ(buses[bus_index(0, 1, 1)], 2000);
  EXPECT_EQ(buses[bus_index(0, 0, 159)], 32767);
  EXPECT_EQ(buses[bus_index(0, 2, 3)], 0);
}

TEST_F(VoicePass, AnOffVoiceAddsNothingButItsRampsClear) {
  // The voice stays off but gets gains, a ramp from 0 and nonzero frames, so it would be heard if
  // it were mixed at all.
  voices[3].gains[0] = {1.0f, 1.0f, 1.0f, 1.0f};
  voices[3].gain_ramps[0] = BusGains{};
  voices[3].frames.fill({500, 500});
  pass();
  // The ramp is dropped although it was never mixed, so it cannot play late once the voice is
  // switched on.
  EXPECT_FALSE(voices[3].gain_ramps[0]);
  EXPECT_TRUE(std::ranges::all_of(buses, [](std::int32_t v) { return v == 0; }));
}

}  // namespace
}  // namespace velmor::core::services::dsp_voices
