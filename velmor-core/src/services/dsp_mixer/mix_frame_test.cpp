// The mixer: its settings from the dirty bits, the aux buses through the title, the final mix.
#include "velmor-core/src/services/dsp_mixer/mix_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "velmor-core/src/services/dsp_mixer/mixer_settings.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_mixer {
namespace {

// Checks the mixer at three levels: take_mixer_config on settings written by hand, mix_buses on
// buffers built in the test, and mix_frame on a whole frame through guest memory. The final mix is
// tested twice, with hand-computed cases and against a slower scalar model on random input. Guest
// addresses are spelled out here, while mix_frame takes its own from DSP_ADDRESSES, so the frame
// test passes only if the two agree.
constexpr std::uint32_t MIXER_CONFIG = 0x1FF52860;
constexpr std::uint32_t FINAL_SAMPLES = 0x1FF50A80;
constexpr std::uint32_t AUX_BUSES = 0x1FF52924;
// Distance from a structure in region 0 to its twin in region 1; it has to match
// DSP_REGION_OFFSET.
constexpr std::uint32_t REGION1 = 0x20000;

// GoogleTest builds a new fixture for each test, so the mixer state, voices and output start
// afresh there; within one test they carry over between calls.
class Mixer : public ::testing::Test {
 protected:
  std::unique_ptr<System> system = System::create(SystemConfig{});
  memory::GuestMemory& mem() { return *system->memory; }
  MixerState mixer;
  VoiceBuses voices{};
  FrameSamples out{};

  void SetUp() override {
    // DSP RAM has to be mapped before a test touches the addresses above; the same base is passed
    // for both address arguments.
    mem().map(memory::DSP_RAM_BASE, memory::DSP_RAM_BASE, memory::DSP_RAM_SIZE, 3,
              memory::MemoryKind::Static);
  }
  // Stores the float's bit pattern unchanged, which lets the tests put NaN and infinities into the
  // settings.
  void f32(std::uint32_t at, float v) { mem().write_u32(at, std::bit_cast<std::uint32_t>(v)); }
  void mix(std::uint32_t region) { mix_frame(out, mixer, mem(), DSP_ADDRESSES, region, voices); }
};

TEST_F(Mixer, SettingsOnlyForTheirDirtyBits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Fields {
    // The defaults let a case name just the fields it is about; "mono" relies on format being 0.
    float master = 0, aux1 = 0, aux2 = 0;
    std::uint16_t format = 0, aux1_on = 0, aux2_on = 0;
  };
  const struct {
    const char* name;
    // As the cases use them, bit 16 flags the master volume, 24 and 25 the aux volumes, 8 and 9
    // the aux switches and 26 the output format. Several cases also fill fields whose bit is
    // clear, such as master 9.0, to show that they are ignored.
    std::uint32_t dirty;
    Fields fields;
    std::array<float, 3> volumes;
    std::array<bool, 2> aux;
    OutputMode mode;
    bool changed;
  } cases[] = {
      {"bits 0-7 only",
       0xFF,
       {1.0f, 1.0f, 1.0f, 0, 1, 1},
       {0, 0, 0},
       {false, false},
       OutputMode::Stereo,
       false},
      {"master",
       1u << 16,
       {0.75f, 1.0f, 1.0f, 0, 1, 1},
       {0.75f, 0, 0},
       {false, false},
       OutputMode::Stereo,
       true},
      {"aux volumes and switches",
       (1u << 24) | (1u << 25) | (1u << 8) | (1u << 9),
       {9.0f, 0.5f, 2.0f, 0, 1, 0},
       {0, 0.5f, 2.0f},
       {true, false},
       OutputMode::Stereo,
       true},
      {"mono", 1u << 26, {}, {0, 0, 0}, {false, false}, OutputMode::Mono, true},
      {"format 2 is stereo, unchanged",
       1u << 26,
       {0, 0, 0, 2, 0, 0},
       {0, 0, 0},
       {false, false},
       OutputMode::Stereo,
       false},
      {"NaN", 1u << 16, {nan}, {0, 0, 0}, {false, false}, OutputMode::Stereo, false},
      {"infinity",
       (1u << 16) | (1u << 24),
       {inf, -inf},
       {0, 0, 0},
       {false, false},
       OutputMode::Stereo,
       false},
  };
  for (const auto& c : cases) {
    // Each case expects unflagged settings at their defaults, so nothing may carry over from the
    // case before.
    mixer = MixerState{};
    // Region 1 is used here and region 0 after the loop, so the function has to work from the
    // address it is given.
    const std::uint32_t config = MIXER_CONFIG + REGION1;
    mem().write_u32(config, c.dirty);
    f32(config + 0x04, c.fields.master);
    f32(config + 0x08, c.fields.aux1);
    f32(config + 0x0C, c.fields.aux2);
    mem().write_u16(config + 0x16, c.fields.format);
    mem().write_u16(config + 0x28, c.fields.aux1_on);
    mem().write_u16(config + 0x2A, c.fields.aux2_on);
    EXPECT_EQ(take_mixer_config(mixer, mem(), config), c.changed) << c.name;
    EXPECT_EQ(mixer.volumes, c.volumes) << c.name;
    EXPECT_EQ(mixer.aux_enabled, c.aux) << c.name;
    EXPECT_EQ(mixer.output_mode, c.mode) << c.name;
    // The dirty word is cleared even when nothing changed, as with bits 0-7 or a NaN volume.
    EXPECT_EQ(mem().read_u32(config), 0u) << c.name;
  }

  // From Mono, format 2 changes the mode; a dirty word of 0 stores nothing.
  mixer.output_mode = OutputMode::Mono;
  mem().write_u32(MIXER_CONFIG, 1u << 26);
  mem().write_u16(MIXER_CONFIG + 0x16, 2);
  EXPECT_TRUE(take_mixer_config(mixer, mem(), MIXER_CONFIG));
  EXPECT_EQ(mixer.output_mode, OutputMode::Stereo);
  // The call above has already cleared the dirty word, so the log, installed only now, records
  // just the second call and must stay empty.
  mem().install_write_log();
  EXPECT_FALSE(take_mixer_config(mixer, mem(), MIXER_CONFIG));
  EXPECT_EQ(mem().write_log()->size(), 0u);
  mem().remove_write_log();
}

TEST_F(Mixer, TheChangeRecordsText) {
  mixer.volumes = {1.0f, 0.0f, 0.25f};
  mixer.aux_enabled = {false, true};
  // Whole volumes keep one decimal in the text, 1.0 rather than 1.
  EXPECT_EQ(describe_mixer(mixer),
            "dsp: mixer volumes [1.0, 0.0, 0.25], aux buses [false, true], Stereo output");
  mixer.output_mode = OutputMode::Mono;
  EXPECT_EQ(fmt_output_mode(mixer.output_mode), "Mono");
}

// Expected values follow from the arithmetic: master 2.0 gives 40000 + 40000 = 80000, clamped to
// 32767; mono gives (100 + 200 + 300 + 401) * 0.5 = 500.5, cut to 500. With gain 1e10, a sample of
// -1 becomes -1e10, stops at the i32 minimum and ends at -32768.
TEST_F(Mixer, FinalMixCases) {
  const struct {
    const char* name;
    std::array<float, 3> volumes;
    OutputMode mode;
    // (bus, channel, value) at frame 0
    std::vector<std::array<std::int32_t, 3>> samples;
    StereoFrame expected;
  } cases[] = {
      {"master 2.0 saturates",
       {2.0f, 0, 0},
       OutputMode::Stereo,
       {{0, 0, 20000}, {0, 2, 20000}},
       {32767, 0}},
      {"mono truncates",
       {1.0f, 0, 0},
       OutputMode::Mono,
       {{0, 0, 100}, {0, 1, 200}, {0, 2, 300}, {0, 3, 401}},
       {500, 500}},
      {"buses add saturating",
       {1.0f, 1.0f, 0},
       OutputMode::Stereo,
       {{0, 0, 30000}, {1, 0, 10000}},
       {32767, 0}},
      {"right channels",
       {1.0f, 0, 0},
       OutputMode::Stereo,
       {{0, 1, -30000}, {0, 3, -30000}},
       {0, -32768}},
      {"i32 saturation",
       {1.0e10f, 0, 0},
       OutputMode::Stereo,
       {{0, 0, std::numeric_limits<std::int32_t>::max()}, {0, 1, -1}},
       {32767, -32768}},
      {"the master starts at 0.0", {0, 0, 0}, OutputMode::Stereo, {{0, 0, 5000}}, {0, 0}},
      {"a bus at 0.0 is skipped",
       {0, 0.5f, 0},
       OutputMode::Stereo,
       {{0, 0, 5000}, {1, 1, 5000}},
       {0, 2500}},
  };
  for (const auto& c : cases) {
    std::array<BusBuffer, 3> buses{};
    for (const auto& [bus, channel, value] : c.samples) {
      // Channels lie one after another, 160 samples each, so channel * 160 is that channel's frame
      // 0.
      buses[static_cast<std::size_t>(bus)][static_cast<std::size_t>(channel) * 160] = value;
    }
    mix_buses(out, buses, c.volumes, c.mode);
    EXPECT_EQ(out[0], c.expected) << c.name;
    // Frame 1 has to stay silent, which would fail if a sample landed at the wrong stride. `out`
    // is reused between cases, so both checks also rely on mix_buses clearing it.
    EXPECT_EQ(out[1], StereoFrame{}) << c.name;
  }
}

// The per-sample rule, one sample and bus at a time.
StereoFrame plain_mix(const std::array<BusBuffer, 3>& buses, const std::array<float, 3>& volumes,
                      OutputMode mode, std::size_t n) {
  const auto to_i16 = [](float v) {
    std::int64_t i = 0;
    if (std::isnan(v)) {
      i = 0;
    } else if (v > 2147483520.0f) {
      i = std::numeric_limits<std::int32_t>::max();
    } else if (v < -2147483648.0f) {
      i = std::numeric_limits<std::int32_t>::min();
    } else {
      i = static_cast<std::int64_t>(std::trunc(v));
    }
    return std::clamp<std::int64_t>(i, -32768, 32767);
  };
  // The 64-bit sums leave headroom, so the clamps below are the only limit applied.
  std::int64_t left = 0;
  std::int64_t right = 0;
  for (std::size_t b = 0; b < 3; ++b) {
    const float g = volumes[b];
    if (g == 0.0f) continue;
    std::array<float, 4> x{};
    for (std::size_t c = 0; c < 4; ++c) x[c] = static_cast<float>(buses[b][c * 160 + n]) * g;
    float l = x[0] + x[2];
    float r = x[1] + x[3];
    // The additions keep the mixer's order; another grouping could round differently and break the
    // exact comparison.
    if (mode == OutputMode::Mono) l = r = (((x[0] + x[1]) + x[2]) + x[3]) * 0.5f;
    // The clamp sits inside the bus loop, since limiting only the final sum would differ once an
    // earlier bus has saturated.
    left = std::clamp<std::int64_t>(left + to_i16(l), -32768, 32767);
    right = std::clamp<std::int64_t>(right + to_i16(r), -32768, 32767);
  }
  return {static_cast<std::int16_t>(left), static_cast<std::int16_t>(right)};
}

TEST_F(Mixer, TheFourWideMixEqualsThePerSampleRule) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(1103);
  for (int round = 0; round < 200; ++round) {
    std::array<BusBuffer, 3> buses{};
    // Scales run from 1 to 2^30, giving samples from -scale to scale - 1. Small scales exercise
    // truncation; at the largest, a gain near 3 gives about 3.2e9, beyond the i32 range.
    const int scale = 1 << (rng() % 31);
    for (auto& bus : buses) {
      for (auto& v : bus) v = static_cast<std::int32_t>(rng() % (2u * scale)) - scale;
    }
    std::array<float, 3> volumes{};
    for (float& v : volumes) {
      // About a quarter of the gains are exactly 0.0, so the skipped-bus path is covered too.
      v = rng() % 4 == 0 ? 0.0f : std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng);
    }
    const OutputMode mode = rng() % 2 == 0 ? OutputMode::Mono : OutputMode::Stereo;
    mix_buses(out, buses, volumes, mode);
    for (std::size_t n = 0; n < 160; ++n) {
      // ASSERT ends the test at the first mismatch and prints the round and sample index.
      ASSERT_EQ(out[n], plain_mix(buses, volumes, mode, n)) << round << " " << n;
    }
  }
}

TEST_F(Mixer, Aux1ThroughTheTitle) {
  // Region 0 newer: the title's bus 1 comes from there, the voices' bus 1 goes to region 1.
  mem().write_u32(MIXER_CONFIG, (1u << 8) | (1u << 24) | (1u << 16));
  // Only aux bus 1 is switched on; bits 9 and 25 stay clear, so bus 2 remains off at volume 0.
  mem().write_u16(MIXER_CONFIG + 0x28, 1);
  f32(MIXER_CONFIG + 0x08, 1.0f);
  f32(MIXER_CONFIG + 0x04, 1.0f);
  mem().write_u32(AUX_BUSES + 5 * 4, 1234);                // bus 1, channel 0, sample 5
  mem().write_u32(AUX_BUSES + 0x280 + 7 * 4, 0xFFFFFC18);  // channel 1, sample 7: -1000
  mem().write_u32(AUX_BUSES + 0xA00 + 4, 555);             // bus 2's record is not read
  for (std::size_t f = 0; f < 160; ++f) {
    // Each bus carries a recognisable value: 999 must go to the title, 7 must stay in the mixer,
    // and the ramp on bus 0, channel 1 must be heard on the right.
    voices[bus_index(1, 0, f)] = 999;
    voices[bus_index(2, 0, f)] = 7;
    voices[bus_index(0, 1, f)] = static_cast<std::int32_t>(f);
  }
  mix(0);
  EXPECT_TRUE(mixer.aux_enabled[0]);
  // Left is the title's 1234 from bus 1, right is the ramp's 5 from bus 0.
  EXPECT_EQ(out[5], (StereoFrame{1234, 5}));
  EXPECT_EQ(out[7], (StereoFrame{0, -1000 + 7}));
  EXPECT_EQ(out[0], (StereoFrame{0, 0}));  // the voices' 999 is not heard
  EXPECT_EQ(mem().read_u32(AUX_BUSES + REGION1), 999u);
  // The first and last samples of channel 0 together show that the whole channel was written;
  // 0x280 = 160 * 4 below is where channel 1 starts, silent in the voices.
  EXPECT_EQ(mem().read_u32(AUX_BUSES + REGION1 + 159 * 4), 999u);
  EXPECT_EQ(mem().read_u32(AUX_BUSES + REGION1 + 0x280), 0u);
  EXPECT_EQ(mem().read_u32(AUX_BUSES + REGION1 + 0xA00), 0u);  // bus 2 stays on the host
  // A disabled aux bus is still copied into the mixer state, although its volume of 0 keeps the 7
  // out of the mix.
  EXPECT_EQ(mixer.buses[2][0], 7);
  // FinalSamples in the other region, left then right.
  EXPECT_EQ(mem().read_u16(FINAL_SAMPLES + REGION1 + 5 * 4), 1234);
  EXPECT_EQ(mem().read_u16(FINAL_SAMPLES + REGION1 + 5 * 4 + 2), 5);
  // The newer region's FinalSamples stay untouched; the frame goes only to the other region.
  EXPECT_EQ(mem().read_u16(FINAL_SAMPLES + 5 * 4), 0);
}

}  // namespace
}  // namespace velmor::core::services::dsp_mixer
