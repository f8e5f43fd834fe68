// Decode requests on streams that ffmpeg encodes at test time: replies, the bytes written to the
// title's buffers, the decoder's lifetime and the samples against ffmpeg's own decoding.
#include "velmor-core/src/services/dsp_aac/decode_aac_request.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "velmor-core/testing/services/dsp_aac/aac_streams_test_support.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-core/testing/system/fake_gpu_test_support.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_aac {
namespace {

using aac_streams::encode_sine;
using aac_streams::frame_offsets;
using aac_streams::frames_of;
using Samples = std::vector<std::int16_t>;

// Two of the 0xEE bytes that decode() fills the buffers with, read as one sample.
constexpr std::uint16_t UNTOUCHED = 0xEEEE;

// The reply's eight words, the first holding codec and command.
std::array<std::uint32_t, 8> reply_words(const AacReply& reply) {
  std::array<std::uint32_t, 8> words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t b = 0; b < 4; ++b) words[i] |= std::uint32_t{reply[4 * i + b]} << (8 * b);
  }
  return words;
}

// The fields are the source, the size and the two destinations, stored low byte first from 0x08 to
// 0x17. Only the low byte of codec and command is stored, so both must stay below 256.
std::vector<std::uint8_t> aac_message(std::uint16_t codec, std::uint16_t command,
                                      std::array<std::uint32_t, 4> fields) {
  std::vector<std::uint8_t> bytes(32, 0);
  bytes[0] = static_cast<std::uint8_t>(codec);
  bytes[2] = static_cast<std::uint8_t>(command);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t b = 0; b < 4; ++b) {
      bytes[8 + 4 * i + b] = static_cast<std::uint8_t>(fields[i] >> (8 * b));
    }
  }
  bytes[0x18] = 0x5A;  // not read, echoed
  return bytes;
}

// Replaces bits 2 to 5 of the header's third byte and keeps the others. Here and in
// set_frame_length, `frame` is the byte offset of the frame in the block, not its number.
void set_rate_index(std::vector<std::uint8_t>& block, std::size_t frame, std::uint32_t index) {
  block[frame + 2] = static_cast<std::uint8_t>((block[frame + 2] & ~0x3Cu) | (index << 2));
}

// Splits the 13 bits the way read_adts_header joins them: 8000 puts 3 into the low bits of byte 3,
// 0xE8 into byte 4 and 0 into the top of byte 5, and 3 * 2048 + 232 * 8 + 0 is 8000 again. A
// length above 8191 does not fit.
void set_frame_length(std::vector<std::uint8_t>& block, std::size_t frame, std::uint32_t length) {
  block[frame + 3] = static_cast<std::uint8_t>((block[frame + 3] & ~3u) | (length >> 11));
  block[frame + 4] = static_cast<std::uint8_t>(length >> 3);
  block[frame + 5] = static_cast<std::uint8_t>((block[frame + 5] & 0x1Fu) | ((length & 7) << 5));
}

// Each frame stretched to `length` bytes with zeros after its raw block.
std::vector<std::uint8_t> padded_frames(const std::vector<std::uint8_t>& stream,
                                        std::size_t length) {
  const std::vector<std::size_t> offsets = frame_offsets(stream);
  std::vector<std::uint8_t> out;
  // Two neighbouring offsets bound one frame, so the loop ends one short of the last entry.
  for (std::size_t f = 0; f + 1 < offsets.size(); ++f) {
    const std::size_t at = out.size();
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(offsets[f]),
               stream.begin() + static_cast<std::ptrdiff_t>(offsets[f + 1]));
    // The length must not be below the frame's own size, or the resize would cut its raw block.
    // The header is rewritten afterwards so that the walk steps over the padding.
    out.resize(at + length, 0);
    set_frame_length(out, at, static_cast<std::uint32_t>(length));
  }
  return out;
}

class DecodeAacRequestTest : public ServiceFixture {
 protected:
  // One block of FCRAM in the linear heap: the ADTS data, then the two channels' buffers.
  static constexpr std::uint32_t BLOCK = 0x200000;
  // The three parts tile the block: 0x110000 + 0x78000 is OUT1, and OUT1 + 0x78000 is BLOCK. Each
  // buffer holds 245760 samples, which is 240 frames of 1024.
  static constexpr std::uint32_t OUT0 = 0x110000;
  static constexpr std::uint32_t OUT1 = 0x188000;
  static constexpr std::uint32_t OUT_BYTES = 0x78000;

  void SetUp() override {
    ServiceFixture::SetUp();
    const auto block = system->memory->physical().alloc(memory::MemoryRegion::Application, BLOCK);
    ASSERT_TRUE(block.has_value());
    phys = block->phys;
    // Mapped at the address that the decode code computes from linear_base, so its reads and
    // writes land in this block.
    system->memory->map(guest(phys), phys, BLOCK, 3, memory::MemoryKind::Private);
  }

  // The same arithmetic as the decode code's own translation, so the tests look where the samples
  // are written.
  [[nodiscard]] std::uint32_t guest(std::uint32_t physical) const {
    return physical - memory::FCRAM_BASE + system->kernel->linear_base;
  }
  AacState& state() { return system->service_states.dsp.aac; }

  AacReply send(std::uint16_t codec, std::uint16_t command, std::array<std::uint32_t, 4> fields) {
    return decode_aac_request(*system, aac_message(codec, command, fields));
  }
  // Drops the decoder that an earlier request left, so that the next decode starts without carried
  // state.
  void reset() { (void)send(1, 0, {}); }

  // Decodes the block placed at the start of the FCRAM block, both buffers filled with 0xEE.
  AacReply decode(const std::vector<std::uint8_t>& block, std::optional<std::uint32_t> size = {},
                  std::optional<std::uint32_t> out1 = {},
                  std::optional<std::uint32_t> source = {}) {
    system->memory->write_bytes(guest(phys), block);
    const std::vector<std::uint8_t> fill(OUT1 + OUT_BYTES - OUT0, 0xEE);
    // Must follow the write of the data: a stream longer than OUT0 runs into the buffers, and the
    // fill covers that part again. The decoder reads no further than AAC_DATA_LIMIT, which lies
    // below OUT0, so it misses nothing.
    system->memory->write_bytes(guest(phys + OUT0), fill);
    // Leaves only the syncs of the request below for a test to look at.
    gpu.syncs.clear();
    // The optional values replace one field each: a size other than the block's, a second
    // destination such as 0, or a source away from the data.
    return send(1, 1,
                {source.value_or(phys), size.value_or(static_cast<std::uint32_t>(block.size())),
                 phys + OUT0, out1.value_or(phys + OUT1)});
  }
  // Reads back from guest memory, so the samples must be taken before the next decode() fills the
  // buffers again.
  [[nodiscard]] Samples out(unsigned channel, std::size_t count) const {
    std::vector<std::uint8_t> bytes(count * 2);
    system->memory->read_bytes(guest(phys + (channel == 0 ? OUT0 : OUT1)), bytes);
    Samples samples(count);
    for (std::size_t i = 0; i < count; ++i) {
      samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
  }
  // The first `written` samples of the channel changed, and the 64 after them did not.
  void expect_written(unsigned channel, std::size_t written, bool silence) const {
    const Samples samples = out(channel, written + 64);
    const auto untouched = [](std::int16_t s) {
      return static_cast<std::uint16_t>(s) == UNTOUCHED;
    };
    EXPECT_TRUE(std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(written), samples.end(),
                            untouched))
        << "channel " << channel << " beyond " << written;
    // With nothing written, the 64 samples checked above are the first of the buffer, and there is
    // no range left to look at.
    if (written == 0) return;
    const auto first = samples.begin();
    const auto end = samples.begin() + static_cast<std::ptrdiff_t>(written);
    if (silence) {
      EXPECT_TRUE(std::all_of(first, end, [](std::int16_t s) { return s == 0; })) << channel;
    } else {
      // A decoded sample can itself be 0xEEEE, which is -4370, so a few matches are allowed. A
      // frame that was never written would leave 1024 of them.
      EXPECT_LT(std::count_if(first, end, untouched), 16) << "channel " << channel;
    }
  }

  // Initialized while the fixture is constructed, before SetUp runs, so the base class must
  // already have created the system by then.
  testing::FakeGpu& gpu = testing::install_fake_gpu(*system);
  std::uint32_t phys = 0;
};

TEST_F(DecodeAacRequestTest, RepliesAndWritesAsTheBlockSays) {
  const std::vector<std::uint8_t> mono = encode_sine(44100, 1, 0.2);
  const std::vector<std::uint8_t> stereo = encode_sine(22050, 2, 0.3, true);
  const std::vector<std::uint8_t> surround = encode_sine(48000, 6, 0.2);
  const std::vector<std::size_t> mono_at = frame_offsets(mono);

  std::vector<std::uint8_t> bad_sync = frames_of(mono, 0, 4);
  // Breaks the third frame's sync word, so two frames decode before the walk stops.
  bad_sync[mono_at[2]] = 0x00;
  std::vector<std::uint8_t> long_last = frames_of(mono, 0, 2);
  // The second frame is the last of this block, and its header now claims 100 bytes more than
  // there are.
  set_frame_length(long_last, mono_at[1],
                   static_cast<std::uint32_t>(mono_at[2] - mono_at[1] + 100));
  std::vector<std::uint8_t> rate_7350 = frames_of(mono, 0, 3);
  set_rate_index(rate_7350, mono_at[2], 12);
  std::vector<std::uint8_t> rate_13 = frames_of(mono, 0, 3);
  // Both changed indices end the walk at the third frame, but at different points. Index 12 has a
  // rate, so that rate is recorded before the library refuses it and the decoder is dropped. Index
  // 13 has none, so the walk ends earlier, with the previous rate and the decoder kept.
  set_rate_index(rate_13, mono_at[2], 13);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    std::optional<std::uint32_t> size;
    std::optional<std::uint32_t> out1;
    std::optional<std::uint32_t> source;
    std::array<std::uint32_t, 4> reply;  // rate code, channels, size (0: the block's), samples
    std::array<std::size_t, 2> written;
    bool silence;
    bool decoder_left;
    // Without a value the log is not checked. The size 0 case needs this, because its only warning
    // sits behind a static log::Once and may have been used up before.
    std::optional<std::string> warning;  // "": no record at all
  };
  // The walk passed two good frames, so the position it reports is the offset of the third.
  const std::string no_frame =
      fmt::format("dsp: no ADTS frame at {} of {} bytes", mono_at[2], bad_sync.size());
  // A frame gives 1024 samples a channel, so two frames make 2048. The 5.1 stream is answered with
  // 6 channels although only two are written, and a stereo stream without a second destination
  // still counts 2. The 7350 Hz case answers rate code 0 after two frames of 44100 Hz, as the
  // refused frame's rate was the last one recorded.
  const Case cases[] = {
      {"size 0", frames_of(mono, 0, 2), 0, {}, {}, {0, 2, 0, 1024}, {1024, 1024}, true, false, {}},
      {"two mono frames",
       frames_of(mono, 0, 2),
       {},
       {},
       {},
       {1, 1, 0, 2048},
       {2048, 0},
       false,
       true,
       ""},
      {"5.1",
       frames_of(surround, 0, 2),
       {},
       {},
       {},
       {0, 6, 0, 2048},
       {2048, 2048},
       false,
       true,
       ""},
      {"a bad third sync word",
       bad_sync,
       {},
       {},
       {},
       {1, 1, 0, 2048},
       {2048, 0},
       false,
       true,
       no_frame},
      {"a last frame longer than the block",
       long_last,
       {},
       {},
       {},
       {1, 1, 0, 2048},
       {2048, 0},
       false,
       true,
       ""},
      {"channel 1 to address 0",
       frames_of(stereo, 0, 2),
       {},
       0,
       {},
       {4, 2, 0, 2048},
       {2048, 0},
       false,
       true,
       ""},
      {"data outside FCRAM",
       frames_of(mono, 0, 2),
       {},
       {},
       0x1000,
       {0, 2, 0, 1024},
       {1024, 1024},
       true,
       false,
       "dsp: AAC data at 0x00001000, outside FCRAM"},
      {"7350 Hz has no decoder",
       rate_7350,
       {},
       {},
       {},
       {0, 1, 0, 2048},
       {2048, 0},
       false,
       false,
       "dsp: no AAC decoder for rate 12 and layout 1, the decoder refused the configuration "
       "0x1608"},
      {"rate index 13 ends the walk",
       rate_13,
       {},
       {},
       {},
       {1, 1, 0, 2048},
       {2048, 0},
       false,
       true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a decoder, so decoder_left shows what this one request did. The
    // reset comes before the capture and stays out of its log.
    reset();
    ServiceLogCapture capture;
    const auto reply = reply_words(decode(c.block, c.size, c.out1, c.source));
    const std::string log_text = capture.take();
    const std::uint32_t size = c.size.value_or(static_cast<std::uint32_t>(c.block.size()));
    // Word 0 is codec 1 in the low half and command 1 in the high half, and word 1 is the result.
    // Word 4 repeats the size as requested, not the amount that was read.
    EXPECT_EQ(reply, (std::array<std::uint32_t, 8>{0x00010001, 0, c.reply[0], c.reply[1], size, 0,
                                                   0, c.reply[3]}));
    expect_written(0, c.written[0], c.silence);
    expect_written(1, c.written[1], c.silence);
    EXPECT_EQ(state().decoder.has_value(), c.decoder_left);
    if (c.warning && c.warning->empty()) {
      // The warnings of the decode code all begin with this prefix, so its absence means that none
      // was logged.
      EXPECT_EQ(log_text.find("dsp: "), std::string::npos) << log_text;
    } else if (c.warning) {
      EXPECT_EQ(occurrences(log_text, *c.warning), 1U) << log_text;
    }
  }
}

TEST_F(DecodeAacRequestTest, OtherCodecsAndCommandsAreEchoed) {
  (void)decode(frames_of(encode_sine(44100, 1, 0.1), 0, 2));
  // The checks below that the decoder is kept would mean nothing without one to begin with.
  ASSERT_TRUE(state().decoder.has_value());

  // Not AAC: result 1, the decoder kept; a short message is padded with zeros.
  {
    ServiceLogCapture capture;
    // Nine bytes: codec 2, command 1, a result word of 0xEE bytes that the reply must overwrite
    // with 1, and the low byte of the source. The padding completes the source to 0x44.
    const std::vector<std::uint8_t> short_message = {2, 0, 1, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0x44};
    const auto reply = reply_words(decode_aac_request(*system, short_message));
    EXPECT_EQ(reply, (std::array<std::uint32_t, 8>{0x00010002, 1, 0x44, 0, 0, 0, 0, 0}));
    EXPECT_EQ(occurrences(capture.take(), "dsp: the binary pipe got codec 2, not AAC decoding"),
              1U);
  }
  EXPECT_TRUE(state().decoder.has_value());

  // Another command: result 0, everything else as sent.
  const std::array<std::uint32_t, 4> fields = {phys, 100, phys + OUT0, phys + OUT1};
  auto echoed = reply_words(send(1, 7, fields));
  // The 0x5A that aac_message puts at 0x18 belongs to no request field. It comes back because the
  // reply is a copy of the message and not built from the parsed request.
  EXPECT_EQ(echoed, (std::array<std::uint32_t, 8>{0x00070001, 0, phys, 100, phys + OUT0,
                                                  phys + OUT1, 0x5A, 0}));
  EXPECT_TRUE(state().decoder.has_value());

  // Reset drops the decoder.
  echoed = reply_words(send(1, 0, fields));
  // Word 1 is the result and word 2 the source: a reset is echoed like the command above.
  EXPECT_EQ(echoed[1], 0U);
  EXPECT_EQ(echoed[2], phys);
  EXPECT_FALSE(state().decoder.has_value());
}

TEST_F(DecodeAacRequestTest, OneDecoderServesRequestAfterRequest) {
  const std::vector<std::uint8_t> mono = encode_sine(44100, 1, 0.2);
  reset();
  (void)decode(frames_of(mono, 0, 8));
  // The reference: eight frames in one request, decoded from a fresh decoder.
  const Samples whole = out(0, 8 * 1024);
  EXPECT_EQ(state().rate_index, 4U);
  EXPECT_EQ(state().channel_config, 1U);

  reset();
  (void)decode(frames_of(mono, 0, 4));
  // Copied now, since the next decode() overwrites the buffer. No reset stands between the two
  // requests, so the second goes on with the state that the first left.
  Samples halves = out(0, 4 * 1024);
  (void)decode(frames_of(mono, 4, 8));
  const Samples second = out(0, 4 * 1024);
  halves.insert(halves.end(), second.begin(), second.end());
  EXPECT_EQ(halves, whole);

  // A fresh decoder for the second half decodes it differently: the check above can fail.
  reset();
  (void)decode(frames_of(mono, 4, 8));
  // Both runs decode frames 4 to 7 from the same bytes; only the decoder's state at their start
  // differs.
  EXPECT_NE(out(0, 4 * 1024), second);
}

TEST_F(DecodeAacRequestTest, ANewLayoutRemakesTheDecoderAtItsFrame) {
  const std::vector<std::uint8_t> mono = encode_sine(44100, 1, 0.1);
  const std::vector<std::uint8_t> stereo = encode_sine(22050, 2, 0.2, true);
  reset();
  (void)decode(frames_of(stereo, 0, 3));
  // What the stereo frames give on a decoder of their own, to compare with the same frames behind
  // a mono stream.
  const Samples alone0 = out(0, 3 * 1024);
  const Samples alone1 = out(1, 3 * 1024);

  reset();
  std::vector<std::uint8_t> block = frames_of(mono, 0, 3);
  const std::vector<std::uint8_t> tail = frames_of(stereo, 0, 3);
  // One block in which rate and layout both change at the fourth frame.
  block.insert(block.end(), tail.begin(), tail.end());
  const auto reply = reply_words(decode(block));
  EXPECT_EQ(reply[2], 4U);  // 22050 Hz, the last frame's rate
  EXPECT_EQ(reply[3], 2U);
  // Channel 0 counts the three mono and the three stereo frames.
  EXPECT_EQ(reply[7], 6U * 1024);
  const Samples mixed0 = out(0, 6 * 1024);
  // Past the three mono frames, channel 0 equals the stereo stream decoded alone. That holds only
  // if the decoder is made anew at the change and takes no state over from the mono part.
  EXPECT_EQ(Samples(mixed0.begin() + 3 * 1024, mixed0.end()), alone0);
  EXPECT_EQ(out(1, 3 * 1024), alone1);  // channel 1 starts with the first stereo frame
  expect_written(1, 3 * 1024, false);
  // Index 7 is 22050 Hz: the state describes the decoder made last, not the one the block started
  // with.
  EXPECT_EQ(state().rate_index, 7U);
  EXPECT_EQ(state().channel_config, 2U);
}

TEST_F(DecodeAacRequestTest, OnlyTheFirstMebibyteIsWalked) {
  // 8000-byte frames: the 132nd starts 576 bytes before the limit and is cut there.
  const std::vector<std::uint8_t> block = padded_frames(encode_sine(44100, 1, 3.5), 8000);
  // The stream has to reach past the limit, or the cut would not be tested.
  ASSERT_GT(block.size(), 0x108000U);
  reset();
  const auto cut = reply_words(decode(block, 0x108000));
  EXPECT_EQ(cut[4], 0x108000U);
  // 131 frames take 1048000 of the 1048576 bytes. The 132nd counts as well: it is shortened to the
  // 576 bytes left, and its raw block stands at their front, before the padding.
  EXPECT_EQ(cut[7], 132U * 1024);
  expect_written(0, 132 * 1024, false);
  const Samples from_cut = out(0, 132 * 1024);

  reset();
  const auto exact = reply_words(decode(block, AAC_DATA_LIMIT));
  EXPECT_EQ(exact[7], 132U * 1024);
  // A request for exactly the limit hands the decoder the same bytes as the larger one, so the
  // samples must be equal too.
  EXPECT_EQ(out(0, 132 * 1024), from_cut);
}

TEST_F(DecodeAacRequestTest, SamplesAgreeWithTheReferenceDecoder) {
  struct Case {
    unsigned rate;
    unsigned channels;
    bool distinct;  // a sine of its own on each channel
    // Frames left out at each end: where two different sines start and stop abruptly the two
    // decoders part by up to 30 in the frames around the step.
    std::size_t edge_frames;
  };
  for (const Case c :
       {Case{44100, 1, false, 0}, Case{22050, 2, false, 0}, Case{22050, 2, true, 2}}) {
    SCOPED_TRACE(
        fmt::format("{} Hz, {} channels{}", c.rate, c.channels, c.distinct ? ", distinct" : ""));
    const std::vector<std::uint8_t> stream = encode_sine(c.rate, c.channels, 1, c.distinct);
    const Samples reference = aac_streams::ffmpeg_decode(stream);
    ASSERT_FALSE(reference.empty());
    // The reference is interleaved: sample i of channel ch stands at i * channels + ch, so its
    // size is divided by the channel count.
    const std::size_t frames = reference.size() / c.channels;
    reset();
    const auto reply = reply_words(decode(stream));
    EXPECT_EQ(reply[3], c.channels);
    // Stops the case on a mismatch, because the comparison below reads this many samples from each
    // buffer.
    ASSERT_EQ(reply[7], frames);
    int worst = 0;
    for (unsigned ch = 0; ch < c.channels; ++ch) {
      const Samples ours = out(ch, frames);
      // The end is tested with an addition because the values are unsigned: frames minus the edge
      // would wrap for a stream shorter than the edge.
      for (std::size_t i = c.edge_frames * 1024; i + c.edge_frames * 1024 < frames; ++i) {
        worst = std::max(worst, std::abs(ours[i] - reference[i * c.channels + ch]));
      }
    }
    // The two decoders need not round alike, so a difference of up to 8 steps of the 16-bit range
    // is accepted in place of equality.
    EXPECT_LE(worst, 8);
  }
}

TEST_F(DecodeAacRequestTest, EachFrameIsWrittenAfterItsRangeIsSynced) {
  const std::vector<std::uint8_t> block = frames_of(encode_sine(22050, 2, 0.2, true), 0, 3);
  const std::uint32_t at0 = guest(phys + OUT0);
  const std::uint32_t at1 = guest(phys + OUT1);
  reset();
  (void)decode(block);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> syncs;
  for (const auto& s : gpu.syncs) syncs.emplace_back(s.start, s.len);
  // Each frame gives 1024 samples, or 2048 bytes, for each channel. Channel 0 comes before channel
  // 1 and both before the next frame, which shows that the samples go out as they decode and are
  // not gathered first.
  EXPECT_EQ(syncs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{at0, 2048},
                                                                         {at1, 2048},
                                                                         {at0 + 2048, 2048},
                                                                         {at1 + 2048, 2048},
                                                                         {at0 + 4096, 2048},
                                                                         {at1 + 4096, 2048}}));

  // Without channel 1's destination only channel 0 is synced and written.
  reset();
  (void)decode(block, {}, 0);
  syncs.clear();
  for (const auto& s : gpu.syncs) syncs.emplace_back(s.start, s.len);
  // A destination of 0 lies below FCRAM_BASE, so channel 1 has no target and the sink returns
  // before its sync.
  EXPECT_EQ(syncs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                       {at0, 2048}, {at0 + 2048, 2048}, {at0 + 4096, 2048}}));
}

}  // namespace
}  // namespace velmor::core::services::dsp_aac
