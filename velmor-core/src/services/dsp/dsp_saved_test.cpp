// The saved DSP service: a fresh record's bytes, every field read back, what a load leaves
// unsaved, and one table of the records the reader refuses.
#include "velmor-core/src/services/dsp/dsp_saved.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "velmor-core/src/services/dsp_mixer/mixer_saved.hpp"
#include "velmor-core/src/services/dsp_voices/voice_saved.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using base::WireError;
using Bytes = std::vector<std::uint8_t>;

// Checks the saved DSP form from both sides: the exact bytes of a default service, a round trip
// with fields changed, and records broken in one place that must give a particular error.
// dsp_bytes and read_dsp wrap the writer and the reader for the tests. The broken records start
// from the default one and are edited at fixed offsets, so a change to the layout has to be
// followed in the offset constants as well.
Bytes dsp_bytes(const Dsp& dsp) {
  base::WireWriter w;
  EXPECT_TRUE(write_saved_dsp(w, dsp));
  return w.take();
}

base::Result<Dsp, WireError> read_dsp(const Bytes& bytes) {
  base::WireReader r(bytes);
  auto dsp = read_saved_dsp(r);
  if (dsp) {
    // Required just on success, since a refused record stops the reader wherever the error was
    // found.
    EXPECT_EQ(r.remaining(), 0u);
  }
  return dsp;
}

// Where the parts of a fresh record lie: 14 bytes of service fields, the voice count, 24 voices.
constexpr std::size_t VOICE_COUNT_AT = 14;
constexpr std::size_t VOICE_SIZE = 425;
constexpr std::size_t VOICE0_AT = 15;
// 15 + 24 * 425 = 10215. The mixer's 1937 bytes from there bring the record to 12152.
constexpr std::size_t MIXER_AT = VOICE0_AT + 24 * VOICE_SIZE;

TEST(SavedDsp, AFreshServiceIsItsFixedBytes) {
  const Bytes bytes = dsp_bytes(Dsp{});
  ASSERT_EQ(bytes.size(), 12152u);
  // Two flags, the event tag, the event count, two semaphore values and eight empty pipes give the
  // 14 zeros; 0x18 is the count of 24 voices.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + VOICE0_AT),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x18}));

  // Voices and mixer are compared with what their own writers give, so this test fixes where they
  // lie and not what is inside them.
  base::WireWriter voice;
  ASSERT_TRUE(dsp_voices::write_dsp_voice(voice, dsp_voices::Voice{}));
  base::WireWriter mixer;
  ASSERT_TRUE(dsp_mixer::write_dsp_mixer(mixer, dsp_mixer::MixerState{}));
  for (std::size_t k = 0; k < 24; ++k) {
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(VOICE0_AT + k * VOICE_SIZE);
    EXPECT_EQ(Bytes(at, at + VOICE_SIZE), voice.bytes()) << k;
  }
  EXPECT_EQ(Bytes(bytes.begin() + MIXER_AT, bytes.end()), mixer.bytes());
}

TEST(SavedDsp, EveryFieldReadsBackAndALoadHasNoDecoderNorSamples) {
  Dsp dsp;
  dsp.firmware_loaded = true;
  dsp.audio_on = true;
  dsp.semaphore_event = 7;
  dsp.interrupt_events = {300, 9};
  dsp.semaphore = 0x12345678;
  // Differs from the semaphore above, so a reader that exchanged the two would be caught. As a
  // varint it takes the full five bytes.
  dsp.semaphore_mask = 0xFFFFFFFF;
  dsp.pipes[2] = {1, 2, 3};
  // 200 is more than the 127 one varint byte can hold, so this pipe's length takes two bytes.
  dsp.pipes[7] = Bytes(200, 0xAB);
  dsp.voices[0].on = true;
  dsp.voices[0].sync_count = 5;
  dsp.voices[23].rate = 0.5;
  dsp.voices[23].gains[2][1] = 0.75f;
  dsp.mixer.volumes = {1.0f, 0.5f, 0.25f};
  dsp.mixer.aux_enabled = {false, true};
  dsp.mixer.output_mode = dsp_mixer::OutputMode::Mono;
  // The last of the 3 * 640 = 1920 bus values, and a negative one, so both the end of the array
  // and the sign have to survive.
  dsp.mixer.buses[2][639] = -5;
  // The decoder settings and the samples are filled in so that finding them empty after the read
  // means something.
  dsp.aac.rate_index = 4;
  dsp.aac.channel_config = 2;
  dsp.samples.assign(320, StereoFrame{100, -100});

  const Bytes bytes = dsp_bytes(dsp);
  const auto back = read_dsp(bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->firmware_loaded);
  EXPECT_TRUE(back->audio_on);
  EXPECT_EQ(back->semaphore_event, 7u);
  EXPECT_EQ(back->interrupt_events, dsp.interrupt_events);
  EXPECT_EQ(back->semaphore, dsp.semaphore);
  EXPECT_EQ(back->semaphore_mask, dsp.semaphore_mask);
  EXPECT_EQ(back->pipes, dsp.pipes);
  EXPECT_EQ(back->voices, dsp.voices);
  EXPECT_EQ(back->mixer.volumes, dsp.mixer.volumes);
  EXPECT_EQ(back->mixer.aux_enabled, dsp.mixer.aux_enabled);
  EXPECT_EQ(back->mixer.output_mode, dsp.mixer.output_mode);
  EXPECT_EQ(back->mixer.buses, dsp.mixer.buses);
  // As after the title's AAC shutdown, and nothing waiting for the host's output.
  EXPECT_FALSE(back->aac.decoder);
  EXPECT_EQ(back->aac.rate_index, 0u);
  EXPECT_EQ(back->aac.channel_config, 0u);
  EXPECT_TRUE(back->samples.empty());
  // Writing the result again and comparing bytes also covers saved fields that have no check of
  // their own above.
  EXPECT_EQ(dsp_bytes(*back), bytes);
}

// The value command 0x0017 gives is field 5, the one the interrupt latched (0x0008's answer)
// field 6; a load gives both back to the commands.
using SavedDspCommands = ServiceFixture;

TEST_F(SavedDspCommands, TheSemaphoreValueAndItsLatchKeepTheirFields) {
  Dsp& dsp = system->service_states.dsp;
  // Values below 0x80 keep both semaphore fields one byte long, and with no event set they lie at
  // bytes 4 and 5.
  send("dsp::DSP", {0x00170040, 0x5A});
  const Bytes given = dsp_bytes(dsp);
  EXPECT_EQ(Bytes(given.begin() + 4, given.begin() + 6), (Bytes{0x5A, 0x00}));
  Dsp::signal_interrupts(*system);
  // Given after the interrupt, so it changes the first field alone: 0x21 is pending while 0x5A
  // stays latched.
  send("dsp::DSP", {0x00170040, 0x21});
  const Bytes bytes = dsp_bytes(dsp);
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 6), (Bytes{0x21, 0x5A}));

  // Cleared first, so that the answers below can come from nothing but the loaded bytes.
  dsp = Dsp{};
  auto loaded = read_dsp(bytes);
  ASSERT_TRUE(loaded);
  dsp = std::move(*loaded);
  send("dsp::DSP", {0x00080000});
  EXPECT_EQ(word(2), 0x5Au);
  // The second interrupt latches the pending value, which shows that 0x21 was loaded too and not
  // just the latched 0x5A.
  Dsp::signal_interrupts(*system);
  send("dsp::DSP", {0x00080000});
  EXPECT_EQ(word(2), 0x21u);
}

// Bytes from a fresh record with `edit` applied.
Bytes edited_record(const std::function<void(Bytes&)>& edit) {
  Bytes bytes = dsp_bytes(Dsp{});
  edit(bytes);
  return bytes;
}

Bytes dsp_varint(std::uint64_t value) {
  base::WireWriter w;
  w.put_varint(value);
  return w.take();
}

void replace_bytes(Bytes& bytes, std::size_t at, std::size_t count, const Bytes& with) {
  const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
  bytes.erase(from, from + static_cast<std::ptrdiff_t>(count));
  // The position is worked out again because erase invalidates the iterator it was given. When the
  // lengths differ, later parts of the record move, so offsets behind this point no longer hold.
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), with.begin(), with.end());
}

TEST(SavedDsp, RefusedRecords) {
  // Offsets within a new voice and within the mixer.
  constexpr std::size_t FORMAT = 10, STEREO = 11, SIMPLE_TAG = 13, QUEUE = 84, CACHE_TAG = 87;
  constexpr std::size_t OUTPUT = 102, MODE = 14, BUS_COUNT = 15;
  // A present cache: no bytes, 2^32 samples, zero coefficients and histories.
  const Bytes cache = [] {
    Bytes option = {0x01, 0x00};
    const Bytes samples = dsp_varint(std::uint64_t{1} << 32);
    option.insert(option.end(), samples.begin(), samples.end());
    // The rest of the cache is present, so the refusal has to come from the sample count and not
    // from bytes running out.
    option.resize(option.size() + 16 + 4, 0x00);
    return option;
  }();
  struct Case {
    const char* name;
    Bytes bytes;
    WireError error;
  };
  const Case cases[] = {
      {"voice format 3", edited_record([](Bytes& b) { b[VOICE0_AT + FORMAT] = 3; }),
       WireError::bad_value},
      {"buffer format 3", edited_record([](Bytes& b) {
         // The queue count 0 becomes 1, followed by the bytes of one buffer, the third of which is
         // the format 3.
         replace_bytes(b, VOICE0_AT + QUEUE, 1, {0x01, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0});
       }),
       WireError::bad_value},
      {"stereo 2", edited_record([](Bytes& b) { b[VOICE0_AT + STEREO] = 2; }), WireError::bad_bool},
      {"a filter tag 2", edited_record([](Bytes& b) { b[VOICE0_AT + SIMPLE_TAG] = 2; }),
       WireError::bad_option_tag},
      {"output 161 with 161 pairs", edited_record([](Bytes& b) {
         // With the 0x01 that follows, 0xA1 reads as 0x21 + 128 = 161. The extra pair makes the
         // data agree with the count, so the count itself must be refused.
         b[VOICE0_AT + OUTPUT] = 0xA1;
         b.insert(b.begin() + VOICE0_AT + OUTPUT + 2, {0x00, 0x00});
       }),
       WireError::bad_value},
      {"output mode 2", edited_record([](Bytes& b) { b[MIXER_AT + MODE] = 2; }),
       WireError::bad_value},
      {"bus count 1919 with 1919 values", edited_record([](Bytes& b) {
         // 0xFF 0x0E reads as 127 + 14 * 128 = 1919, and one value is removed to match.
         b[MIXER_AT + BUS_COUNT] = 0xFF;
         b[MIXER_AT + BUS_COUNT + 1] = 0x0E;
         b.pop_back();
       }),
       WireError::bad_value},
      {"bus count 1920 with 1919 values", edited_record([](Bytes& b) { b.pop_back(); }),
       WireError::end_of_input},
      {"23 voices", edited_record([](Bytes& b) {
         b[VOICE_COUNT_AT] = 23;
         // A whole voice goes with the count, so the record is consistent and fails on the number
         // of voices alone.
         b.erase(b.begin() + VOICE0_AT, b.begin() + VOICE0_AT + VOICE_SIZE);
       }),
       WireError::bad_value},
      {"25 voices", edited_record([](Bytes& b) {
         b[VOICE_COUNT_AT] = 25;
         // Copied out first, because a vector must not be given a range of itself to insert.
         const Bytes voice(b.begin() + VOICE0_AT, b.begin() + VOICE0_AT + VOICE_SIZE);
         b.insert(b.begin() + VOICE0_AT, voice.begin(), voice.end());
       }),
       WireError::bad_value},
      {"a queue count of 2^40 with a few bytes left", edited_record([](Bytes& b) {
         // Cut off at the queue count. The expected error is the end of the input, so the reader
         // must not try to reserve room for 2^40 buffers first.
         b.resize(VOICE0_AT + QUEUE);
         const Bytes count = dsp_varint(std::uint64_t{1} << 40);
         b.insert(b.end(), count.begin(), count.end());
         b.insert(b.end(), {0x00, 0x00, 0x00});
       }),
       WireError::end_of_input},
      {"a cache sample count of 2^32",
       edited_record([&](Bytes& b) { replace_bytes(b, VOICE0_AT + CACHE_TAG, 1, cache); }),
       WireError::bad_value},
      {"a flag byte 2", edited_record([](Bytes& b) { b[1] = 2; }), WireError::bad_bool},
      {"a semaphore event tag 2", edited_record([](Bytes& b) { b[2] = 2; }),
       WireError::bad_option_tag},
      {"a semaphore value's fifth byte above 15",
       edited_record([](Bytes& b) { replace_bytes(b, 4, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}); }),
       WireError::bad_varint},
      {"a pipe longer than the record", edited_record([](Bytes& b) {
         // Byte 6 is the first pipe's length. It claims 127 bytes where 50 - 7 = 43 are left.
         b[6] = 0x7F;
         b.resize(50);
       }),
       WireError::end_of_input},
      {"an interrupt event list past the record",
       edited_record([](Bytes& b) { replace_bytes(b, 3, 1, dsp_varint(std::uint64_t{1} << 62)); }),
       WireError::end_of_input},
  };
  for (const Case& c : cases) {
    const auto back = read_dsp(c.bytes);
    // Has to be an ASSERT: a record that was accepted holds no error for the next line to read.
    ASSERT_FALSE(back) << c.name;
    EXPECT_EQ(back.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace velmor::core::services
