// A voice's buffer queue, its ADPCM decode and the resampling of its frames.
#include "velmor-core/src/services/dsp_voices/voice_playback.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "velmor-core/src/services/dsp_voices/adpcm.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_voices {
namespace {

constexpr std::uint32_t SAMPLES_AT = memory::FCRAM_BASE + 0x10000;

class VoicePlayback : public ::testing::Test {
 protected:
  std::unique_ptr<System> system = System::create(SystemConfig{});
  memory::GuestMemory& mem() { return *system->memory; }
  memory::PhysicalMemory& physical() { return system->memory->physical(); }
  Voice voice;

  std::uint32_t fcram_end() {
    return memory::FCRAM_BASE + static_cast<std::uint32_t>(physical().fcram().size());
  }
  void put_bytes(std::uint32_t phys, const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(physical().write(phys, bytes));
  }
  void put_pcm16(std::uint32_t phys, const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes;
    for (const std::int16_t s : samples) {
      bytes.push_back(static_cast<std::uint8_t>(s));
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    put_bytes(phys, bytes);
  }
  static VoiceBuffer buffer(std::uint32_t address, std::uint32_t length, std::uint16_t id = 1,
                            SampleFormat format = SampleFormat::Pcm16, bool stereo = false) {
    VoiceBuffer b;
    b.address = address;
    b.length = length;
    b.id = id;
    b.queued = true;
    b.format = format;
    b.stereo = stereo;
    return b;
  }
  // Switches the voice on with `b` queued and runs its first, silent frame.
  void start(const VoiceBuffer& b) {
    voice.on = true;
    voice.queue.push_back(b);
    ASSERT_EQ(play_voice_frame(voice, mem()), 0u);
  }
  std::vector<std::int16_t> left(std::size_t n) {
    std::vector<std::int16_t> out;
    for (std::size_t f = 0; f < n; ++f) out.push_back(voice.frames[f][0]);
    return out;
  }
};

TEST_F(VoicePlayback, TheSmallestIdFirstAndTheFirstQueuedAmongEquals) {
  for (const auto& [id, address] : {std::pair{5, 0x100}, {3, 0x200}, {3, 0x300}, {7, 0x400}}) {
    voice.queue.push_back(buffer(SAMPLES_AT + address, 10, static_cast<std::uint16_t>(id)));
  }
  std::vector<std::pair<std::uint16_t, std::uint32_t>> played;
  while (voice.dequeue_buffer(mem())) played.emplace_back(voice.current_id, voice.current->address);
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> expected = {{3, SAMPLES_AT + 0x200},
                                                                         {3, SAMPLES_AT + 0x300},
                                                                         {5, SAMPLES_AT + 0x100},
                                                                         {7, SAMPLES_AT + 0x400}};
  EXPECT_EQ(played, expected);
}

TEST_F(VoicePlayback, ALoopingBufferStaysAndStartsAtZeroWhenPlayedAgain) {
  VoiceBuffer looping = buffer(SAMPLES_AT, 100, 4);
  looping.looping = true;
  looping.start = 30;
  looping.queued = false;
  voice.queue.push_back(looping);
  ASSERT_TRUE(voice.dequeue_buffer(mem()));
  EXPECT_EQ(voice.remaining, 70u);
  EXPECT_EQ(voice.play_position, 30u);
  EXPECT_FALSE(voice.buffer_changed);  // the embedded buffer reports no change
  ASSERT_EQ(voice.queue.size(), 1u);
  EXPECT_TRUE(voice.queue[0].played_once);
  ASSERT_TRUE(voice.dequeue_buffer(mem()));
  EXPECT_EQ(voice.remaining, 100u);
  EXPECT_EQ(voice.play_position, 0u);

  // A start beyond the end plays nothing of it; a queued buffer's first play is a change.
  voice.queue = {buffer(SAMPLES_AT, 10, 2)};
  voice.queue[0].start = 50;
  ASSERT_TRUE(voice.dequeue_buffer(mem()));
  EXPECT_EQ(voice.remaining, 0u);
  EXPECT_TRUE(voice.buffer_changed);
  EXPECT_FALSE(voice.dequeue_buffer(mem()));
}

TEST_F(VoicePlayback, BuffersStartSilentFollowWithoutAGapAndSwitchTheVoiceOff) {
  std::vector<std::int16_t> ramp(400);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i + 1);
  put_pcm16(SAMPLES_AT, ramp);

  // Queued alone: the first frame is silent, the next plays from sample 0.
  start(buffer(SAMPLES_AT, 160, 9));
  EXPECT_EQ(voice.frames, (std::array<StereoSample, 160>{}));
  EXPECT_TRUE(voice.buffer_changed);
  EXPECT_EQ(voice.current_id, 9);
  voice.queue.push_back(buffer(SAMPLES_AT + 2 * 200, 100, 10));  // follows without a gap
  voice.buffer_changed = false;
  ASSERT_EQ(play_voice_frame(voice, mem()), 160u);
  EXPECT_EQ(voice.frames[0], (StereoSample{1, 1}));
  EXPECT_EQ(voice.frames[159], (StereoSample{160, 160}));
  EXPECT_TRUE(voice.ended_at_frame_end);
  EXPECT_TRUE(voice.on);

  // Ended at frame 159 with one queued: the next frame takes it at once, then runs out after
  // 100 frames; frames 100 to 159 stay silent and the voice stays on for this frame.
  ASSERT_EQ(play_voice_frame(voice, mem()), 100u);
  EXPECT_EQ(voice.frames[0], (StereoSample{201, 201}));
  EXPECT_EQ(voice.frames[99], (StereoSample{300, 300}));
  EXPECT_EQ(voice.frames[100], (StereoSample{0, 0}));
  EXPECT_EQ(voice.frames[159], (StereoSample{0, 0}));
  EXPECT_TRUE(voice.on);
  EXPECT_FALSE(voice.ended_at_frame_end);

  // The next frame switches it off and reports the buffer it ended with.
  voice.buffer_changed = false;
  EXPECT_EQ(play_voice_frame(voice, mem()), 0u);
  EXPECT_FALSE(voice.on);
  EXPECT_TRUE(voice.buffer_changed);
  EXPECT_EQ(voice.last_id, 10);
  EXPECT_EQ(voice.current_id, 0);
  EXPECT_EQ(voice.play_position, 0u);
}

TEST_F(VoicePlayback, ABufferEndingAtTheFrameEndSwitchesOffInTheNextFrame) {
  put_pcm16(SAMPLES_AT, std::vector<std::int16_t>(160, 7));
  start(buffer(SAMPLES_AT, 160, 3));
  ASSERT_EQ(play_voice_frame(voice, mem()), 160u);
  EXPECT_TRUE(voice.on);
  EXPECT_EQ(play_voice_frame(voice, mem()), 0u);
  EXPECT_FALSE(voice.on);
  EXPECT_TRUE(voice.buffer_changed);
  EXPECT_EQ(voice.last_id, 3);
  EXPECT_EQ(voice.current_id, 0);
}

TEST_F(VoicePlayback, RatesAndInterpolation) {
  std::vector<std::int16_t> s(1000);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<std::int16_t>((i % 2 == 0 ? 1 : -1) * static_cast<int>(i * 37 % 1001));
  }
  put_pcm16(SAMPLES_AT, s);
  const auto mean = [&](std::size_t i) { return static_cast<std::int16_t>((s[i] + s[i + 1]) / 2); };
  const struct {
    double rate;
    InterpolationMode mode;
    std::size_t (*index)(std::size_t);  // the sample that output frame f shows
  } cases[] = {
      {1.0, InterpolationMode::Linear, [](std::size_t f) { return f; }},
      {2.0, InterpolationMode::Polyphase, [](std::size_t f) { return 2 * f; }},
      {0.5, InterpolationMode::None, [](std::size_t f) { return f / 2; }},
  };
  for (const auto& c : cases) {
    voice = Voice{};
    voice.rate = c.rate;
    voice.interpolation = c.mode;
    start(buffer(SAMPLES_AT, 1000));
    ASSERT_EQ(play_voice_frame(voice, mem()), 160u);
    for (std::size_t f = 0; f < 160; ++f) {
      ASSERT_EQ(voice.frames[f][0], s[c.index(f)]) << c.rate << " frame " << f;
    }
  }

  // 0.5 Linear: a sample, then the mean of it and the next, truncated toward zero.
  voice = Voice{};
  voice.rate = 0.5;
  voice.interpolation = InterpolationMode::Linear;
  start(buffer(SAMPLES_AT, 1000));
  ASSERT_EQ(play_voice_frame(voice, mem()), 160u);
  for (std::size_t j = 0; j < 80; ++j) {
    ASSERT_EQ(voice.frames[2 * j][0], s[j]);
    ASSERT_EQ(voice.frames[2 * j + 1][0], mean(j)) << j;
  }

  // Polyphase interpolates as Linear does.
  std::array<std::array<StereoSample, 160>, 2> outputs;
  for (const auto mode : {InterpolationMode::Polyphase, InterpolationMode::Linear}) {
    voice = Voice{};
    voice.rate = 3.5;
    voice.interpolation = mode;
    start(buffer(SAMPLES_AT, 1000));
    ASSERT_EQ(play_voice_frame(voice, mem()), 160u);
    outputs[mode == InterpolationMode::Linear ? 1 : 0] = voice.frames;
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_NE(outputs[0][1][0], s[3]);  // interpolated, not the sample below
}

TEST_F(VoicePlayback, TheLastSampleInterpolatesWithItself) {
  put_pcm16(SAMPLES_AT, {100, 200, 300});
  voice.rate = 0.5;
  voice.interpolation = InterpolationMode::Linear;
  start(buffer(SAMPLES_AT, 3));
  ASSERT_EQ(play_voice_frame(voice, mem()), 6u);
  EXPECT_EQ(left(7), (std::vector<std::int16_t>{100, 150, 200, 250, 300, 300, 0}));
}

TEST_F(VoicePlayback, AnEmptyBufferYieldsOneFrameWithinAFrameAndNoneAtItsStart) {
  put_pcm16(SAMPLES_AT, {11, 12, 13, 14});
  put_pcm16(SAMPLES_AT + 0x100, {-5});
  put_pcm16(SAMPLES_AT + 0x200, std::vector<std::int16_t>(200, 77));

  // Taken within the frame: one frame of its sample 0, then the next buffer.
  start(buffer(SAMPLES_AT, 4, 1));
  voice.queue = {buffer(SAMPLES_AT + 0x100, 0, 2), buffer(SAMPLES_AT + 0x200, 200, 3)};
  ASSERT_EQ(play_voice_frame(voice, mem()), 160u);
  EXPECT_EQ(left(7), (std::vector<std::int16_t>{11, 12, 13, 14, -5, 77, 77}));
  EXPECT_EQ(voice.current_id, 3);

  // Taken at a frame's start: nothing, and the next frame takes the one after it.
  voice = Voice{};
  start(buffer(SAMPLES_AT + 0x100, 0, 2));
  voice.queue.push_back(buffer(SAMPLES_AT + 0x200, 200, 3));
  EXPECT_EQ(play_voice_frame(voice, mem()), 0u);
  EXPECT_EQ(voice.current_id, 3);
  ASSERT_EQ(play_voice_frame(voice, mem()), 160u);
  EXPECT_EQ(voice.frames[0], (StereoSample{77, 77}));
}

TEST_F(VoicePlayback, SampleFormatsAndWhereTheirBytesAre) {
  put_bytes(SAMPLES_AT, {0xFE, 0x03, 0x80, 0x7F, 0x34, 0x12, 0xCD, 0xAB});
  const std::uint32_t edge = fcram_end() - 4;
  put_bytes(edge, {0x10, 0x00, 0x20, 0x00});
  const struct {
    VoiceBuffer buffer;
    std::vector<StereoSample> frames;
  } cases[] = {
      {buffer(SAMPLES_AT, 4, 1, SampleFormat::Pcm8),
       {{-512, -512}, {768, 768}, {-32768, -32768}, {32512, 32512}}},
      {buffer(SAMPLES_AT, 2, 1, SampleFormat::Pcm8, true), {{-512, 768}, {-32768, 32512}}},
      {buffer(SAMPLES_AT, 2, 1, SampleFormat::Pcm16, true),
       {{0x03FE, 0x7F80}, {0x1234, static_cast<std::int16_t>(0xABCD)}}},
      // The two low address bits are not looked at.
      {buffer(SAMPLES_AT + 3, 2, 1), {{0x03FE, 0x03FE}, {0x7F80, 0x7F80}}},
      // Partly outside memory: the frames that are in it read, the others 0.
      {buffer(edge, 4, 1), {{16, 16}, {32, 32}, {0, 0}, {0, 0}}},
      {buffer(0x10000000, 2, 1), {{0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    voice = Voice{};
    start(c.buffer);
    ASSERT_EQ(play_voice_frame(voice, mem()), c.frames.size());
    const std::vector<StereoSample> got(voice.frames.begin(),
                                        voice.frames.begin() + c.frames.size());
    EXPECT_EQ(got, c.frames) << std::hex << c.buffer.address;
  }
}

// Two 8-byte frames: header (index << 4 | shift) and seven bytes of two nibbles each.
std::vector<std::uint8_t> adpcm_frames() {
  return {0x00, 0x12, 0x34, 0x56, 0x70, 0x12, 0x34, 0x56,
          0x10, 0x9F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

TEST_F(VoicePlayback, AdpcmDecodesFramesUpToTheSampleCount) {
  // Index 0 predicts nothing, index 1 adds the previous sample (2048 = 1.0 in Q11).
  voice.adpcm_coefficients[2] = 2048;
  put_bytes(SAMPLES_AT, adpcm_frames());
  decode_adpcm(voice, physical(), SAMPLES_AT + 2, 15);
  EXPECT_EQ(voice.decoded,
            (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, -1}));  // 6 + (-7)
  EXPECT_EQ(voice.adpcm_history, (AdpcmHistory{-1, 6}));

  // 15 samples need 16 bytes: at 12 bytes before the end of memory the buffer is not in it.
  const std::uint32_t end = fcram_end();
  put_bytes(end - 16, adpcm_frames());
  voice.adpcm_history = {};
  decode_adpcm(voice, physical(), end - 16, 15);
  EXPECT_EQ(voice.decoded.size(), 15u);
  decode_adpcm(voice, physical(), end - 12, 1);
  EXPECT_EQ(voice.decoded.size(), 1u);
  decode_adpcm(voice, physical(), end - 12, 15);
  EXPECT_TRUE(voice.decoded.empty());
  EXPECT_FALSE(voice.adpcm_cache);
}

TEST_F(VoicePlayback, AClampedAdpcmSampleIsTheNextOnesHistory) {
  // Shift 12: 7 gives 28672 + 10000 (clamped to 32767), then -8 gives -32768 + 32767.
  voice.adpcm_coefficients[0] = 2048;
  voice.adpcm_history = {10000, 0};
  put_bytes(SAMPLES_AT, {0x0C, 0x78, 0, 0, 0, 0, 0, 0});
  decode_adpcm(voice, physical(), SAMPLES_AT, 2);
  EXPECT_EQ(voice.decoded, (std::vector<std::int16_t>{32767, -1}));
}

TEST_F(VoicePlayback, StereoAdpcmPlaysAsMono) {
  put_bytes(SAMPLES_AT, adpcm_frames());
  start(buffer(SAMPLES_AT, 14, 1, SampleFormat::Adpcm, true));
  ASSERT_EQ(play_voice_frame(voice, mem()), 14u);
  for (std::size_t f = 0; f < 14; ++f) {
    EXPECT_EQ(voice.frames[f], (StereoSample{voice.decoded[f], voice.decoded[f]})) << f;
  }
  EXPECT_EQ(voice.frames[6], (StereoSample{7, 7}));
}

TEST_F(VoicePlayback, TheDecodeCacheHoldsUntilTheBytesChange) {
  put_bytes(SAMPLES_AT, adpcm_frames());
  voice.adpcm_coefficients[2] = 2048;
  VoiceBuffer b = buffer(SAMPLES_AT, 15, 1, SampleFormat::Adpcm);
  b.history = AdpcmHistory{100, 50};
  b.looping = true;
  voice.queue.push_back(b);
  ASSERT_TRUE(voice.dequeue_buffer(mem()));
  ASSERT_EQ(voice.decoded.size(), 15u);
  EXPECT_EQ(voice.decoded[0], 1);
  const AdpcmHistory end = voice.adpcm_history;

  // Started again with the same bytes, coefficients and history: not decoded again.
  voice.decoded[0] = 12345;
  voice.adpcm_history = {};
  ASSERT_TRUE(voice.dequeue_buffer(mem()));
  EXPECT_EQ(voice.decoded[0], 12345);
  EXPECT_EQ(voice.adpcm_history, end);

  // One rewritten byte decodes it again.
  put_bytes(SAMPLES_AT + 15, {0x01});
  ASSERT_TRUE(voice.dequeue_buffer(mem()));
  EXPECT_EQ(voice.decoded[0], 1);
}

// A buffer of several pieces, of random frames and coefficients, played as ADPCM and, decoded
// piece by piece beforehand (each piece whole, the history carried on), as PCM16: both voices
// give the same frames at every rate, and the ADPCM one holds no more than about a piece.
TEST_F(VoicePlayback, ALongAdpcmBufferPlaysAsItsPiecesDecodedWhole) {
  constexpr std::uint32_t SAMPLES = 3 * ADPCM_PIECE_SAMPLES + 5;
  constexpr std::uint32_t FRAMES = (SAMPLES + ADPCM_FRAME_SAMPLES - 1) / ADPCM_FRAME_SAMPLES;
  constexpr std::uint32_t PCM_AT = SAMPLES_AT + 0x100000;
  std::mt19937 rng(166);
  std::vector<std::uint8_t> frames(FRAMES * ADPCM_FRAME_BYTES);
  for (auto& b : frames) b = static_cast<std::uint8_t>(rng());
  put_bytes(SAMPLES_AT, frames);
  std::array<std::int16_t, 16> coefficients{};
  for (auto& c : coefficients) c = static_cast<std::int16_t>(static_cast<int>(rng() % 4096) - 2048);
  const AdpcmHistory start_history{-300, 700};

  Voice pieces;
  pieces.adpcm_coefficients = coefficients;
  pieces.adpcm_history = start_history;
  std::vector<std::int16_t> reference;
  for (std::uint32_t first = 0; first < SAMPLES; first += ADPCM_PIECE_SAMPLES) {
    decode_adpcm(pieces, physical(), SAMPLES_AT + first / ADPCM_FRAME_SAMPLES * ADPCM_FRAME_BYTES,
                 std::min(ADPCM_PIECE_SAMPLES, SAMPLES - first));
    reference.insert(reference.end(), pieces.decoded.begin(), pieces.decoded.end());
  }
  ASSERT_EQ(reference.size(), SAMPLES);
  put_pcm16(PCM_AT, reference);

  struct Case {
    double rate;
    InterpolationMode interpolation;
    std::uint32_t start;
  };
  for (const Case& c :
       {Case{1.0, InterpolationMode::None, 0}, Case{0.5, InterpolationMode::Linear, 0},
        Case{3.5, InterpolationMode::Polyphase, 0},
        Case{1.25, InterpolationMode::Linear, 2 * ADPCM_PIECE_SAMPLES + 100},
        Case{25000.75, InterpolationMode::Linear, 7}}) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " from " << c.start);
    Voice adpcm;
    adpcm.adpcm_coefficients = coefficients;
    adpcm.adpcm_history = {1, 2};
    VoiceBuffer b = buffer(SAMPLES_AT, SAMPLES, 1, SampleFormat::Adpcm);
    b.history = start_history;
    b.start = c.start;
    Voice pcm;
    VoiceBuffer p = buffer(PCM_AT, SAMPLES);
    p.start = c.start;
    for (auto [voice_, queued] : {std::pair{&adpcm, b}, std::pair{&pcm, p}}) {
      voice_->on = true;
      voice_->rate = c.rate;
      voice_->interpolation = c.interpolation;
      voice_->queue.push_back(queued);
    }
    std::size_t played = 0;
    for (int frame = 0; adpcm.on && frame < 10000; ++frame) {
      ASSERT_EQ(play_voice_frame(adpcm, mem()), play_voice_frame(pcm, mem())) << frame;
      ASSERT_EQ(adpcm.frames, pcm.frames) << frame;
      ASSERT_LE(adpcm.decoded.capacity(), 2 * ADPCM_PIECE_SAMPLES) << frame;
      ASSERT_FALSE(adpcm.adpcm_cache) << frame;
      played += adpcm.remaining > 0 ? 1 : 0;
    }
    EXPECT_FALSE(adpcm.on);
    EXPECT_FALSE(pcm.on);
    EXPECT_GT(played, 0u);
    // The next buffer starts from the history the long one ends with, however far it skipped.
    adpcm.queue.push_back(buffer(PCM_AT, 4));
    ASSERT_TRUE(adpcm.dequeue_buffer(mem()));
    EXPECT_EQ(adpcm.adpcm_history, pieces.adpcm_history);
    EXPECT_FALSE(adpcm.adpcm_stream);
  }
}

// A buffer over all of FCRAM (about 235 million samples) starts and plays with about a piece of
// samples at hand, never a decode of the whole.
TEST_F(VoicePlayback, AnAdpcmBufferOverAllOfFcramIsNotDecodedWhole) {
  const auto frames = static_cast<std::uint32_t>(physical().fcram().size() / ADPCM_FRAME_BYTES);
  voice.on = true;
  voice.queue.push_back(
      buffer(memory::FCRAM_BASE, frames * ADPCM_FRAME_SAMPLES, 1, SampleFormat::Adpcm));
  ASSERT_EQ(play_voice_frame(voice, mem()), 0u);
  for (int frame = 0; frame < 8; ++frame) {
    EXPECT_LE(voice.decoded.capacity(), 2 * ADPCM_PIECE_SAMPLES) << frame;
    EXPECT_FALSE(voice.adpcm_cache) << frame;
    voice.rate = 1000.0 * frame;  // later frames skip whole pieces
    ASSERT_EQ(play_voice_frame(voice, mem()), 160u) << frame;
  }
  EXPECT_TRUE(voice.on);
}

}  // namespace
}  // namespace velmor::core::services::dsp_voices
