// The voice pass over DSP memory: the intake's order and mappings, and the status records.
#include "velmor-core/src/services/dsp_voices/run_voices.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "testing/fixtures/voice_config_writer.hpp"
#include "velmor-core/src/services/dsp_voices/voice_intake.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_voices {
namespace {

using velmor::testing::VoiceConfigWriter;
// Checks the voice intake and the frame pass against records laid out in DSP memory. A
// VoiceConfigWriter builds a raw configuration record, put copies it to a voice's slot, and take
// does so for voice 0 of region 0 and runs one take_voice_config on the fixture's voice. That
// voice lives through a whole test, so later steps start from what earlier ones left. Most tests
// look at the intake alone; the last one runs whole passes with run_voices and reads the status
// records back.
constexpr std::uint32_t CONFIG0 = 0x1FF53D24;
constexpr std::uint32_t COEFFICIENTS0 = 0x1FF54F24;
constexpr std::uint32_t STATUS0 = 0x1FF50D00;
constexpr std::uint32_t COUNTER0 = 0x1FF57FFE;
// The distance between the two regions: added to a region 0 address it gives the same record in
// region 1, so CONFIG0 becomes 0x1FF73D24.
constexpr std::uint32_t REGION = 0x20000;

// GoogleTest builds a new fixture for each test, so every test starts with its own System and a
// default Voice.
class DspVoicesTest : public ::testing::Test {
 protected:
  std::unique_ptr<System> system = System::create(SystemConfig{});
  memory::GuestMemory& mem() { return *system->memory; }
  Voice voice;

  void SetUp() override {
    // The records all lie in DSP RAM, so it is mapped before a test touches them.
    mem().map(memory::DSP_RAM_BASE, memory::DSP_RAM_BASE, memory::DSP_RAM_SIZE, 3,
              memory::MemoryKind::Static);
  }
  void put(VoiceConfigWriter& w, std::uint32_t index = 0, std::uint32_t region = 0) {
    // Records are 0xC0 bytes apart: voice 1 of region 0 is at 0x1FF53DE4.
    mem().write_bytes(CONFIG0 + region * REGION + index * 0xC0, w.bytes());
  }
  // One intake of voice 0 in region 0.
  void take(VoiceConfigWriter& w) {
    put(w);
    take_voice_config(mem(), voice, CONFIG0, COEFFICIENTS0);
  }
};

TEST_F(DspVoicesTest, DirtyWordZeroStoresNothing) {
  VoiceConfigWriter w;
  // Fields are filled in but no dirty bit is set, so anything taken regardless would show in the
  // voice.
  w.enable(1).rate(2.0f).queued_mask(0xF);
  put(w);
  // Installed after put, so it counts the intake's own writes only; none are expected, not even a
  // clearing of the dirty word.
  mem().install_write_log();
  take_voice_config(mem(), voice, CONFIG0, COEFFICIENTS0);
  EXPECT_EQ(mem().write_log()->size(), 0u);
  EXPECT_EQ(voice, Voice{});
  mem().remove_write_log();
}

TEST_F(DspVoicesTest, ResetComesFirstSoGainsRampFromZero) {
  // Leftovers for the reset to wipe. If the gains were taken before it, the ramp would start from
  // these ones and not from zero.
  voice.gains[0] = {1.0f, 1.0f, 1.0f, 1.0f};
  voice.rate = 3.0;
  voice.queue.resize(2);
  VoiceConfigWriter w;
  // Bit 29 is the reset, bit 25 flags the gains of bus 0 and bit 16 the enable byte.
  w.dirty((1u << 29) | (1u << 25) | (1u << 16)).enable(1).gains(0, 0.5f, 0.25f, 0.0f, 1.0f);
  take(w);
  EXPECT_TRUE(voice.on);
  EXPECT_EQ(voice.rate, 1.0);
  EXPECT_TRUE(voice.queue.empty());
  // A ramp holds the gains from before the change, here the zeros of the reset.
  EXPECT_EQ(voice.gain_ramps[0], (BusGains{0, 0, 0, 0}));
  EXPECT_EQ(voice.gains[0], (BusGains{0.5f, 0.25f, 0.0f, 1.0f}));
  EXPECT_FALSE(voice.gain_ramps[1]);
  EXPECT_EQ(mem().read_u32(CONFIG0), 0u);  // the dirty word cleared
}

TEST_F(DspVoicesTest, GainsOfEachBusAndNonFiniteOnesAsZero) {
  VoiceConfigWriter w;
  // Bits 26 and 27 flag buses 1 and 2; bit 25 stays clear, so bus 0 keeps its gains and gets no
  // ramp.
  w.dirty((1u << 26) | (1u << 27))
      .gains(1, 1.0f, 2.0f, 3.0f, 4.0f)
      .gains(2, 5.0f, 6.0f, 7.0f, 8.0f);
  // Infinity in gain 1 and a NaN in gain 3 of bus 2; the gains beside them must still be taken.
  w.gain_bits(2, 1, 0x7F800000).gain_bits(2, 3, 0xFFC00001);
  take(w);
  EXPECT_EQ(voice.gains[0], (BusGains{0, 0, 0, 0}));
  EXPECT_EQ(voice.gains[1], (BusGains{1, 2, 3, 4}));
  EXPECT_EQ(voice.gains[2], (BusGains{5, 0, 7, 0}));
  EXPECT_FALSE(voice.gain_ramps[0]);
  EXPECT_TRUE(voice.gain_ramps[1] && voice.gain_ramps[2]);
}

TEST_F(DspVoicesTest, RateOnlyWhenFiniteAndPositive) {
  // The smallest float above zero: tiny, but finite and positive, so it is taken as it is.
  const float subnormal = std::numeric_limits<float>::denorm_min();
  const struct {
    float in;
    double rate;
  } cases[] = {{0.0f, 1.0},
               {-0.0f, 1.0},
               {-0.5f, 1.0},
               {std::numeric_limits<float>::infinity(), 1.0},
               {std::numeric_limits<float>::quiet_NaN(), 1.0},
               {subnormal, static_cast<double>(subnormal)},
               {0.75f, 0.75}};
  for (const auto& c : cases) {
    // Neither the default nor one of the inputs, so a refused rate is seen to become 1.0 and not
    // just to leave the old one.
    voice.rate = 5.0;
    VoiceConfigWriter w;
    w.dirty(1u << 18).rate(c.in);
    take(w);
    EXPECT_EQ(voice.rate, c.rate) << c.in;
  }
}

TEST_F(DspVoicesTest, FieldsReadBackFromTheirOffsets) {
  for (std::uint32_t k = 0; k < 16; ++k) {
    // The coefficients lie outside the configuration record, so they are written directly, each
    // with its own value from -100 down to -115.
    mem().write_u16(COEFFICIENTS0 + 2 * k, static_cast<std::uint16_t>(-100 - static_cast<int>(k)));
  }
  VoiceConfigWriter w;
  // Bit 28 flags the sync count, bit 17 the interpolation, bit 2 the ADPCM coefficients and bit 24
  // the biquad.
  w.dirty((1u << 28) | (1u << 17) | (1u << 2) | (1u << 24))
      .sync_count(0x1234)
      .interpolation(2)
      .biquad(-1, -2, 3, 4, 5);
  take(w);
  EXPECT_EQ(voice.sync_count, 0x1234);
  EXPECT_EQ(voice.interpolation, InterpolationMode::None);
  EXPECT_EQ(voice.adpcm_coefficients[0], -100);
  EXPECT_EQ(voice.adpcm_coefficients[15], -115);
  // Taking the coefficients is enough to have the filter; its switch bit, 22, is not set here.
  ASSERT_TRUE(voice.biquad_filter);
  const BiquadFilter& b = *voice.biquad_filter;
  EXPECT_EQ((std::vector<std::int32_t>{b.a1, b.a2, b.b0, b.b1, b.b2}),
            (std::vector<std::int32_t>{-1, -2, 3, 4, 5}));
  EXPECT_FALSE(voice.simple_filter);

  // With 2 read as None above, this covers the other codes: 1 is Linear, while 0 and the unlisted
  // 7 give Polyphase.
  for (const auto& [byte, mode] :
       {std::pair{1, InterpolationMode::Linear}, std::pair{0, InterpolationMode::Polyphase},
        std::pair{7, InterpolationMode::Polyphase}}) {
    VoiceConfigWriter x;
    x.dirty(1u << 17).interpolation(static_cast<std::uint8_t>(byte));
    take(x);
    EXPECT_EQ(voice.interpolation, mode) << byte;
  }
}

TEST_F(DspVoicesTest, FilterSwitchesAndCoefficients) {
  VoiceConfigWriter w;
  w.dirty(1u << 23).simple(0x1000, -0x2000);
  take(w);
  ASSERT_TRUE(voice.simple_filter);
  EXPECT_EQ(voice.simple_filter->b0, 0x1000);
  EXPECT_EQ(voice.simple_filter->a1, -0x2000);

  // A switch on a running filter keeps it; the biquad starts at its defaults.
  voice.simple_filter->state = {7, 9};
  VoiceConfigWriter on;
  // Bit 22 takes the switches. 3 has both filters on, 2 only the biquad and 1 only the simple one.
  on.dirty(1u << 22).filter_switches(3);
  take(on);
  EXPECT_EQ(voice.simple_filter, (SimpleFilter{{7, 9}, 0x1000, -0x2000}));
  EXPECT_EQ(voice.biquad_filter, BiquadFilter{});
  EXPECT_EQ(voice.biquad_filter->b0, 16384);

  VoiceConfigWriter off;
  off.dirty(1u << 22).filter_switches(2);
  take(off);
  EXPECT_FALSE(voice.simple_filter);
  EXPECT_TRUE(voice.biquad_filter);
  VoiceConfigWriter simple_on;
  simple_on.dirty(1u << 22).filter_switches(1);
  take(simple_on);
  // The step before dropped the filter, so it returns with its defaults and without 0x1000,
  // -0x2000 or the old state.
  EXPECT_EQ(voice.simple_filter, SimpleFilter{});
  EXPECT_EQ(voice.simple_filter->b0, 32768);
}

TEST_F(DspVoicesTest, EmbeddedBufferTakesTheWordsFormatAndPositionOnlyWithItsBit) {
  VoiceConfigWriter w;
  w.dirty(1u << 30)
      .format((2 << 2) | 2)
      .play_position(0x00050007)
      .buffer_address(0x18001234)
      .buffer_length(0x00010002)
      .buffer_flags(3)
      .buffer_history(-5, 6)
      .buffer_id(42);
  take(w);
  ASSERT_EQ(voice.queue.size(), 1u);
  // Built from a default buffer, so the comparison also covers the fields not set here, the start
  // among them.
  VoiceBuffer expected;
  expected.address = 0x18001234;
  expected.length = 0x00010002;
  expected.history = AdpcmHistory{-5, 6};
  expected.id = 42;
  expected.stereo = true;
  expected.looping = true;
  expected.format = SampleFormat::Adpcm;
  EXPECT_EQ(voice.queue[0], expected);
  EXPECT_TRUE(voice.stereo);
  EXPECT_EQ(voice.format, SampleFormat::Adpcm);

  VoiceConfigWriter x;
  // Bit 21 now lets the position through. Format code 3 reads as Pcm16, and channel bits of 0 are
  // not stereo.
  x.dirty((1u << 30) | (1u << 21)).format(3 << 2).play_position(0x00050007).buffer_length(0);
  take(x);
  ASSERT_EQ(voice.queue.size(), 2u);  // a length of 0 is queued all the same
  EXPECT_EQ(voice.queue[1].start, 0x00050007u);
  EXPECT_EQ(voice.queue[1].format, SampleFormat::Pcm16);
  EXPECT_FALSE(voice.queue[1].stereo);
  EXPECT_FALSE(voice.queue[1].history);

  // Format bits alone (bit 0) leave the channel count.
  voice.stereo = true;
  VoiceConfigWriter f;
  f.dirty(1u << 0).format(0);
  take(f);
  EXPECT_EQ(voice.format, SampleFormat::Pcm8);
  EXPECT_TRUE(voice.stereo);
}

TEST_F(DspVoicesTest, QueuedDescriptorsAndTheMask) {
  VoiceConfigWriter w;
  // Bits 0, 1 and 3 are set. Descriptor 1 has a length of 0 and is passed over, unlike an embedded
  // buffer of that length, so two are queued.
  w.dirty(1u << 19).queued_mask(0b1011);
  w.descriptor(0, {.address = 0x18000000, .length = 100, .id = 1});
  w.descriptor(1, {.address = 0x18001000, .length = 0, .id = 2});
  w.descriptor(2, {.address = 0x18002000, .length = 50, .id = 3});  // not in the mask
  w.descriptor(3, {.address = 0x18003000,
                   .length = 0x00020003,
                   .history1 = -7,
                   .history2 = 8,
                   .has_history = true,
                   .looping = true,
                   .id = 4});
  take(w);
  ASSERT_EQ(voice.queue.size(), 2u);
  EXPECT_EQ(voice.queue[0].id, 1);
  EXPECT_EQ(voice.queue[0].address, 0x18000000u);
  EXPECT_FALSE(voice.queue[0].history);
  const VoiceBuffer& last = voice.queue[1];
  EXPECT_EQ(last.address, 0x18003000u);
  EXPECT_EQ(last.length, 0x00020003u);
  EXPECT_EQ(last.history, (AdpcmHistory{-7, 8}));
  EXPECT_TRUE(last.looping && last.queued);
  EXPECT_EQ(last.id, 4);
  // 0x4A is the offset of the mask, which the intake clears once the descriptors are taken.
  EXPECT_EQ(mem().read_u16(CONFIG0 + 0x4A), 0);
  // 0x00020003 is 2 x 65536 + 3 = 131075.
  EXPECT_EQ(describe_queue(voice), "[(1, 100, false), (4, 131075, true)]");

  VoiceConfigWriter other;
  other.dirty(1u << 16).enable(1).queued_mask(0b1);
  take(other);
  EXPECT_EQ(mem().read_u16(CONFIG0 + 0x4A), 1);  // cleared only with bit 19
  EXPECT_EQ(voice.queue.size(), 2u);

  VoiceConfigWriter clear;
  // Bit 4 empties the queue.
  clear.dirty(1u << 4);
  take(clear);
  EXPECT_TRUE(voice.queue.empty());
}

TEST_F(DspVoicesTest, NewLengthNeverBelowWhatWasPlayed) {
  // Each case starts with 1000 - 400 = 600 samples played. A new length of 500 is raised to 600
  // with nothing left; 2000 leaves 2000 - 600 = 1400.
  const struct {
    std::uint32_t n, length, remaining;
  } cases[] = {{500, 600, 0}, {2000, 2000, 1400}, {1000, 1000, 400}};
  for (const auto& c : cases) {
    voice.length = 1000;
    voice.remaining = 400;
    // The new length must reach the playing buffer as well, so there has to be one.
    voice.current = VoiceBuffer{};
    VoiceConfigWriter w;
    w.dirty(1u << 3).buffer_length(c.n);
    take(w);
    EXPECT_EQ(voice.length, c.length) << c.n;
    EXPECT_EQ(voice.remaining, c.remaining) << c.n;
    EXPECT_EQ(voice.current->length, c.length) << c.n;
  }
}

TEST_F(DspVoicesTest, QueueKeepsAtMostItsLimit) {
  // Room for one more: the first descriptor fits and the second is dropped, so the newest is lost
  // and not the oldest.
  voice.queue.resize(VOICE_QUEUE_LIMIT - 1);
  VoiceConfigWriter w;
  w.dirty(1u << 19).queued_mask(0b11);
  w.descriptor(0, {.length = 10, .id = 1024});
  w.descriptor(1, {.length = 10, .id = 1025});
  take(w);
  ASSERT_EQ(voice.queue.size(), VOICE_QUEUE_LIMIT);
  EXPECT_EQ(voice.queue.back().id, 1024);
}

TEST_F(DspVoicesTest, PassReadsTheNewerRegionAndWritesTheOther) {
  std::vector<Voice> voices = new_dsp_voices();
  mem().write_u16(COUNTER0, 4);
  mem().write_u16(COUNTER0 + REGION, 5);  // region 1 newer
  VoiceConfigWriter w;
  w.dirty((1u << 16) | (1u << 28) | (1u << 30))
      .enable(1)
      .sync_count(9)
      .buffer_length(10)
      .buffer_id(3);
  put(w, 0, 1);
  VoiceConfigWriter region0;
  region0.dirty(1u << 16).enable(1);
  // Voice 1 is enabled in the older region only, which this pass must leave alone, dirty word
  // included.
  put(region0, 1, 0);
  // Voice 2 is off and gets no configuration; these values are there to be found again in its
  // status record.
  voices[2].play_position = 0x00030004;
  voices[2].current_id = 6;
  voices[2].last_id = 5;
  voices[2].buffer_changed = true;

  VoiceBuses buses;
  // Nonzero samples, so the comparison with empty buses shows that the pass cleared them.
  buses.fill(1);
  run_voices(buses, voices, mem(), DSP_ADDRESSES);
  EXPECT_EQ(buses, VoiceBuses{});
  EXPECT_TRUE(voices[0].on);
  EXPECT_TRUE(voices[0].queue.empty());  // its frame took the embedded buffer, silently
  EXPECT_EQ(voices[0].current_id, 3);
  EXPECT_EQ(mem().read_u32(CONFIG0 + REGION), 0u);
  EXPECT_FALSE(voices[1].on);  // its record in the older region is not read
  EXPECT_EQ(mem().read_u32(CONFIG0 + 0xC0), 1u << 16);

  // Region 1 was read, so the statuses are in region 0.
  EXPECT_EQ(mem().read_u8(STATUS0), 1);
  EXPECT_EQ(mem().read_u16(STATUS0 + 2), 9);
  EXPECT_EQ(mem().read_u16(STATUS0 + 8), 3);
  // Status records are 12 bytes long, so voice 2's starts 24 bytes in.
  const std::uint32_t s2 = STATUS0 + 2 * 12;
  EXPECT_EQ(mem().read_u8(s2), 0);  // off voices get their status too
  EXPECT_EQ(mem().read_u8(s2 + 1), 1);
  // The position 0x00030004 with its high half first.
  EXPECT_EQ(mem().read_u16(s2 + 4), 3);
  EXPECT_EQ(mem().read_u16(s2 + 6), 4);
  EXPECT_EQ(mem().read_u16(s2 + 8), 6);
  EXPECT_EQ(mem().read_u16(s2 + 10), 5);
  EXPECT_FALSE(voices[2].buffer_changed);

  // The next frame, region 0 newer: statuses go to region 1, every voice.
  mem().write_u16(COUNTER0, 6);
  run_voices(buses, voices, mem(), DSP_ADDRESSES);
  // Switched on with nothing queued, voice 1 runs out in the same frame.
  EXPECT_FALSE(voices[1].on);
  EXPECT_EQ(mem().read_u8(STATUS0 + REGION + 12), 0);
  EXPECT_EQ(mem().read_u8(STATUS0 + REGION + 12 + 1), 1);
  // Voice 2's change was reported by the first pass and cleared then, so it does not show again.
  EXPECT_EQ(mem().read_u8(STATUS0 + REGION + 2 * 12 + 1), 0);
  // Voice 23 is the last of the 24, so the pass is seen to reach the end of the table.
  EXPECT_EQ(mem().read_u16(STATUS0 + REGION + 23 * 12 + 8), 0);
}

}  // namespace
}  // namespace velmor::core::services::dsp_voices
