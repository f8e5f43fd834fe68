// The saved voice: its bytes, its field orders, a whole voice read back, and voices that play on
// after a load as they would have played without one.
#include "velmor-core/src/services/dsp_voices/voice_saved.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "velmor-core/src/services/dsp_voices/adpcm.hpp"
#include "velmor-core/src/services/dsp_voices/voice_playback.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_voices {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the encoded bytes of a single voice, without the count that stands before a list of
// voices, so offsets in these tests start at the voice's first field.
Bytes voice_bytes(const Voice& voice) {
  base::WireWriter w;
  EXPECT_TRUE(write_dsp_voice(w, voice));
  return w.take();
}

base::Result<Voice, base::WireError> read_voice(const Bytes& bytes) {
  base::WireReader r(bytes);
  auto voices = read_dsp_voices(r, 1);
  if (!voices) return std::unexpected(voices.error());
  // A successful read must use up the input. Leftover bytes would mean that the writer puts out
  // something the reader skips.
  EXPECT_EQ(r.remaining(), 0u);
  return std::move(voices->front());
}

// Writes the voice and reads it back. If that fails, the failure is recorded and a default voice
// is returned, so the calling test can go on without touching an empty result.
Voice reloaded(const Voice& voice) {
  auto back = read_voice(voice_bytes(voice));
  EXPECT_TRUE(back);
  return back ? std::move(*back) : Voice{};
}

TEST(SavedDspVoice, ANewVoiceIsItsFixedBytes) {
  const Bytes bytes = voice_bytes(Voice{});
  ASSERT_EQ(bytes.size(), 425u);
  // The fields up to `output`, its count 160, 160 zero pairs, `ended_on_frame_edge`.
  Bytes expected = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x01};
  // Bytes 2 to 9 are the rate, 1.0 in little-endian order, and byte 10 is the format with index 1.
  // The rest of a new voice up to byte 101 is zero.
  expected.resize(102, 0x00);
  // 160 as a varint: the low seven bits are 0x20 with the continuation bit set, then 1 for the
  // remaining 128. The total is 102 + 2 + 320 + 1 = 425 bytes.
  expected.insert(expected.end(), {0xA0, 0x01});
  expected.resize(425, 0x00);
  EXPECT_EQ(bytes, expected);

  Voice gain;
  // The first gain follows 15 bytes of earlier fields, and 1.0f is 0x3F800000, stored low byte
  // first.
  gain.gains[0][0] = 1.0f;
  const Bytes with_gain = voice_bytes(gain);
  // enabled, sync_count, rate, format, stereo, interpolation and the two filter tags first.
  EXPECT_EQ(Bytes(with_gain.begin() + 15, with_gain.begin() + 19), (Bytes{0x00, 0x00, 0x80, 0x3F}));
}

// Distinct values in every field, so that a swapped or missed field shows.
Voice full_voice() {
  Voice v;
  v.on = true;
  v.sync_count = 0x1234;
  v.rate = 1.5;
  v.format = SampleFormat::Adpcm;
  v.stereo = true;
  v.interpolation = InterpolationMode::None;
  v.simple_filter = SimpleFilter{{-7, 9}, 30000, -200};
  v.biquad_filter = BiquadFilter{{{{1, 2, 3, 4}, {5, 6, 7, 8}}}, -11, 12, 13, -14, 15};
  // Runs through the buses four gains at a time: k = 5 sets gains[1][1] to 1.25.
  for (std::size_t k = 0; k < 12; ++k) v.gains[k / 4][k % 4] = 0.25f * static_cast<float>(k);
  v.gain_ramps[1] = BusGains{0.5f, -0.5f, 2.0f, 3.0f};
  for (std::size_t k = 0; k < 16; ++k) {
    v.adpcm_coefficients[k] = static_cast<std::int16_t>(1000 * static_cast<int>(k) - 8000);
  }
  v.adpcm_history = {-32768, 32767};
  VoiceBuffer a;
  a.address = 0x20001000;
  a.length = 700;
  a.start = 5;
  a.history = AdpcmHistory{-3, 4};
  a.id = 9;
  a.stereo = true;
  a.looping = true;
  a.queued = true;
  a.played_once = true;
  a.format = SampleFormat::Pcm8;
  VoiceBuffer b;
  b.address = 0x1F000000;
  b.length = 40;
  b.id = 2;
  b.format = SampleFormat::Adpcm;
  v.queue = {a, b};
  VoiceBuffer current = b;
  // Has to equal v.length below, and v.remaining must not exceed it, or the reader refuses the
  // voice before any field can be compared.
  current.length = 300;
  v.current = current;
  v.decoded = {-1, 2, -3, 32767, -32768};
  v.adpcm_cache = AdpcmCache{{1, 2, 3, 0xFF}, 5, v.adpcm_coefficients, {7, -8}, {-9, 10}};
  v.remaining = 200;
  v.length = 300;
  v.fraction = 0.375;
  v.current_id = 2;
  v.last_id = 65535;
  v.buffer_changed = true;
  v.play_position = 100;
  for (std::size_t f = 0; f < v.frames.size(); ++f) {
    // The arithmetic is unsigned and wraps, and the casts bring back the signed values: f = 0
    // gives -16000 on the left, f = 159 gives 15800 on the left and -159 on the right.
    v.frames[f] = {static_cast<std::int16_t>(f * 200 - 16000), static_cast<std::int16_t>(-f)};
  }
  v.ended_at_frame_end = true;
  return v;
}

TEST(SavedDspVoice, EveryFieldReadsBackAndWritesTheSameBytes) {
  const Voice voice = full_voice();
  const Bytes bytes = voice_bytes(voice);
  const auto back = read_voice(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, voice);
  // Encoding the loaded voice again must give the same bytes, which also covers fields whose
  // difference the comparison of voices might not show.
  EXPECT_EQ(voice_bytes(*back), bytes);

  // Not saved: a loaded voice logs a full queue again.
  Voice logged = voice;
  logged.queue_overflow_logged = true;
  EXPECT_EQ(voice_bytes(logged), bytes);
  EXPECT_FALSE(reloaded(logged).queue_overflow_logged);

  // The float fields keep their bits, NaN payloads included.
  Voice nan;
  // A NaN isn't equal to itself, so these fields are compared as bit patterns. The rate is a quiet
  // NaN and the fraction a negative signalling one, which a conversion on the way could alter.
  nan.rate = std::bit_cast<double>(std::uint64_t{0x7FF8000000000123});
  nan.fraction = std::bit_cast<double>(std::uint64_t{0xFFF0000000000001});
  nan.gains[2][3] = std::bit_cast<float>(0x7FC00042u);
  const Voice nan_back = reloaded(nan);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(nan_back.rate), 0x7FF8000000000123u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(nan_back.fraction), 0xFFF0000000000001u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(nan_back.gains[2][3]), 0x7FC00042u);
}

TEST(SavedDspVoice, FiltersAndBuffersKeepTheirWireOrders) {
  Voice v;
  // The initialisers follow the member order, state first, while the bytes expected below start
  // with the coefficients. Zigzag doubles positive values, so b0 = 1 and a1 = 2 appear as 2 and 4,
  // and the states 3 and 4 as 6 and 8.
  v.simple_filter = SimpleFilter{{3, 4}, 1, 2};
  v.biquad_filter = BiquadFilter{{{{6, 7, 8, 9}, {10, 11, 12, 13}}}, 4, 5, 1, 2, 3};
  const Bytes bytes = voice_bytes(v);
  // b0, a1, then the outputs left and right.
  EXPECT_EQ(Bytes(bytes.begin() + 13, bytes.begin() + 18), (Bytes{0x01, 2, 4, 6, 8}));
  // b0, b1, b2, a1, a2, then x1, x2, y1, y2 as (left, right) pairs.
  EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.begin() + 32),
            (Bytes{0x01, 2, 4, 6, 8, 10, 12, 20, 14, 22, 16, 24, 18, 26}));

  VoiceBuffer b;
  // The values stay below 128 so that each number takes one byte and the expected list shows the
  // order directly. The history of -1 and 2 is written as 1 and 4 after its tag.
  b.address = 0x10;
  b.length = 0x11;
  b.format = SampleFormat::Adpcm;
  b.stereo = true;
  b.looping = false;
  b.id = 0x12;
  b.history = AdpcmHistory{-1, 2};
  b.queued = true;
  b.start = 0x13;
  b.played_once = true;
  base::WireWriter w;
  ASSERT_TRUE(write_voice_buffer(w, b));
  EXPECT_EQ(w.bytes(),
            (Bytes{0x10, 0x11, 0x02, 0x01, 0x00, 0x12, 0x01, 0x01, 0x04, 0x01, 0x13, 0x01}));
}

// Offsets into a new voice's bytes (all its fields one byte but the rate, gains and fraction).
constexpr std::size_t FORMAT_AT = 10;
// The gains take bytes 15 to 62, the ramp tags 63 to 65, the coefficients 66 to 81 and the history
// 82 and 83, which puts the queue's count at 84.
constexpr std::size_t QUEUE_AT = 84;
// The tag of the current buffer (85) and the count of decoded samples (86) lie between the queue's
// count and this one. The offsets hold only while the queue, the options and the decoded samples
// are empty.
constexpr std::size_t CACHE_AT = 87;
constexpr std::size_t SAMPLES_LEFT_AT = 88;

// Each case damages one thing in a voice that would otherwise load and names the error expected,
// so a refusal for some other reason doesn't pass unnoticed.
TEST(SavedDspVoice, RefusedVoices) {
  struct Case {
    const char* name;
    std::function<Bytes()> bytes;
    base::WireError error;
  };
  // Overwrites a single byte, so it suits fields that are one byte long in a new voice.
  const auto edited_voice = [](std::size_t at, std::uint8_t value) {
    Bytes b = voice_bytes(Voice{});
    b[at] = value;
    return b;
  };
  const Case cases[] = {
      {"a voice format above 2", [&] { return edited_voice(FORMAT_AT, 3); },
       base::WireError::bad_value},
      {"an interpolation above 2", [&] { return edited_voice(FORMAT_AT + 2, 3); },
       base::WireError::bad_value},
      {"a queue of 1,025 buffers",
       [] {
         Voice v;
         v.queue.resize(VOICE_QUEUE_LIMIT + 1);
         return voice_bytes(v);
       },
       base::WireError::bad_value},
      {"a queue count of 2^40 and a few bytes",
       [] {
         // Cuts the voice off just before the queue's count and puts a huge one there. A buffer
         // takes at least ten bytes, so the three zeros don't complete even the first, and the
         // read must end with end_of_input.
         Bytes b = voice_bytes(Voice{});
         b.resize(QUEUE_AT);
         base::WireWriter count;
         count.put_varint(std::uint64_t{1} << 40);
         b.insert(b.end(), count.bytes().begin(), count.bytes().end());
         b.insert(b.end(), {0x00, 0x00, 0x00});
         return b;
       },
       base::WireError::end_of_input},
      {"a decode cache of 2^32 samples",
       [] {
         Bytes b = voice_bytes(Voice{});
         // Turns the tag on and inserts a complete cache after it: no bytes, 2^32 samples, sixteen
         // zero coefficients and two zero histories. The sample count is then the one thing wrong
         // with it.
         b[CACHE_AT] = 1;
         base::WireWriter key;
         key.put_bytes({});
         key.put_varint(std::uint64_t{1} << 32);
         Bytes tail = key.take();
         tail.resize(tail.size() + 16 + 4, 0x00);
         b.insert(b.begin() + CACHE_AT + 1, tail.begin(), tail.end());
         return b;
       },
       base::WireError::bad_value},
      {"more samples left than the buffer's length",
       [&] { return edited_voice(SAMPLES_LEFT_AT, 1); }, base::WireError::bad_value},
      {"a current buffer of another length than the voice's",
       [] {
         // remaining stays 0, so the check of the position passes and the mismatch of the lengths
         // 2 and 1 is what gets the voice refused.
         Voice v;
         v.current = VoiceBuffer{};
         v.current->length = 2;
         v.length = 1;
         return voice_bytes(v);
       },
       base::WireError::bad_value},
      {"a 16-bit value's third byte above 3",
       [] {
         // Replaces the one-byte sync_count by three bytes. Two varint bytes carry 14 bits, which
         // leaves 2 bits of a 16-bit value for the third, so 3 is the most it may hold and 4 is an
         // error.
         Bytes b = voice_bytes(Voice{});
         b.erase(b.begin() + 1);
         b.insert(b.begin() + 1, {0xFF, 0xFF, 0x04});
         return b;
       },
       base::WireError::bad_varint},
  };
  for (const Case& c : cases) {
    const auto back = read_voice(c.bytes());
    // Stops the test here on success, since there would be no error to compare on the next line.
    ASSERT_FALSE(back) << c.name;
    EXPECT_EQ(back.error(), c.error) << c.name;
  }
  // The bounds themselves load.
  Voice full;
  full.queue.resize(VOICE_QUEUE_LIMIT);
  full.remaining = full.length = 7;
  EXPECT_TRUE(read_voice(voice_bytes(full)));
}

class SavedVoicePlayback : public ::testing::Test {
 protected:
  static constexpr std::uint32_t SAMPLES_AT = memory::FCRAM_BASE + 0x10000;
  std::unique_ptr<System> system = System::create(SystemConfig{});
  memory::GuestMemory& mem() { return *system->memory; }
  void put_bytes(std::uint32_t phys, const Bytes& bytes) {
    // A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_TRUE(system->memory->physical().write(phys, bytes));
  }
  // Plays both voices to `a`'s end (at most `limit` frames): the same frames throughout.
  void expect_same_playback(Voice& a, Voice& b, int limit) {
    // Both voices are changed by the call. The loop follows `a`, so the comparison after it is
    // what catches a `b` that is still playing, or that stopped early.
    for (int frame = 0; a.on && frame < limit; ++frame) {
      ASSERT_EQ(play_voice_frame(a, mem()), play_voice_frame(b, mem())) << frame;
      ASSERT_EQ(a.frames, b.frames) << frame;
    }
    EXPECT_EQ(a.on, b.on);
  }
};

TEST_F(SavedVoicePlayback, ALoadedLoopingBufferThatPlayedRestartsAtZero) {
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 400; ++i) pcm.insert(pcm.end(), {static_cast<std::uint8_t>(i), 0x10});
  put_bytes(SAMPLES_AT, pcm);
  Voice v;
  v.on = true;
  VoiceBuffer loop;
  loop.address = SAMPLES_AT;
  loop.length = 400;
  loop.start = 100;
  loop.looping = true;
  loop.queued = true;
  // Marks the loop as already played, so the start of 100 no longer counts and the buffer begins
  // at 0 with its 400 samples left. If the flag were lost in the save, the position would be 100.
  loop.played_once = true;
  loop.id = 3;
  v.queue = {loop};

  Voice loaded = reloaded(v);
  ASSERT_TRUE(loaded.dequeue_buffer(mem()));
  EXPECT_EQ(loaded.play_position, 0u);
  EXPECT_EQ(loaded.remaining, 400u);
  EXPECT_FALSE(loaded.buffer_changed);
  // A looping buffer is still in the queue after it was taken, ready for its next round.
  ASSERT_EQ(loaded.queue.size(), 1u);
  // Unplayed, it starts at its start position.
  v.queue.front().played_once = false;
  Voice fresh = reloaded(v);
  ASSERT_TRUE(fresh.dequeue_buffer(mem()));
  EXPECT_EQ(fresh.play_position, 100u);
}

// A long ADPCM buffer is decoded piece by piece as it plays, which the saved form does not hold:
// loaded at each frame, in its first, middle and last piece, it plays on as the unsaved voice.
TEST_F(SavedVoicePlayback, ALongAdpcmBufferPlaysOnAfterALoad) {
  // Two full pieces and 500 samples of a third, so that playback crosses two piece borders and
  // ends within a piece.
  constexpr std::uint32_t SAMPLES = 2 * ADPCM_PIECE_SAMPLES + 500;
  // Rounds up to whole ADPCM frames, so the last, partly used one has its bytes in memory too.
  constexpr std::uint32_t FRAMES = (SAMPLES + ADPCM_FRAME_SAMPLES - 1) / ADPCM_FRAME_SAMPLES;
  std::mt19937 rng(243);
  Bytes frames(FRAMES * ADPCM_FRAME_BYTES);
  for (auto& b : frames) b = static_cast<std::uint8_t>(rng());
  put_bytes(SAMPLES_AT, frames);

  Voice original;
  for (auto& c : original.adpcm_coefficients) {
    c = static_cast<std::int16_t>(static_cast<int>(rng() % 4096) - 2048);
  }
  original.on = true;
  // At 160 samples a frame this moves 5,960 samples, and the quarter makes the position fall
  // between samples, so the interpolation reads neighbours as well.
  original.rate = 37.25;
  original.interpolation = InterpolationMode::Linear;
  original.format = SampleFormat::Adpcm;
  VoiceBuffer b;
  b.address = SAMPLES_AT;
  b.length = SAMPLES;
  b.id = 1;
  b.format = SampleFormat::Adpcm;
  b.history = AdpcmHistory{-300, 700};
  original.queue = {b};

  int loads = 0;
  for (int frame = 0; original.on && frame < 100; ++frame) {
    // A copy, because the comparison plays its voices to the end, while `original` moves on by one
    // frame per round. Each round thus checks the rest of the buffer from a later starting point.
    Voice a = original;
    Voice loaded = reloaded(original);
    // Checks that the loaded voice decodes piece by piece exactly when the unsaved one does; the
    // sound alone would not tell.
    EXPECT_EQ(static_cast<bool>(loaded.adpcm_stream), static_cast<bool>(original.adpcm_stream));
    expect_same_playback(a, loaded, 100);
    // The assertions in expect_same_playback end only that helper. Without this test the loop
    // would go on and bury the first bad frame under later failures.
    if (HasFailure()) FAIL() << "loaded before frame " << frame;
    ++loads;
    (void)play_voice_frame(original, mem());
  }
  // About 5,960 samples a frame: the loads fell in each of the three pieces.
  EXPECT_GT(loads, 19);
}

}  // namespace
}  // namespace velmor::core::services::dsp_voices
