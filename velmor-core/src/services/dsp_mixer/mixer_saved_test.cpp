// The saved mixer: its bytes, the buses' sample order, and the counts it refuses.
#include "velmor-core/src/services/dsp_mixer/mixer_saved.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace velmor::core::services::dsp_mixer {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a MixerState through write_dsp_mixer and read_dsp_mixer and pins the bytes in between.
// mixer_bytes gives the encoding and read_mixer decodes it; the tests compare those bytes, or
// damage a fresh mixer's encoding at fixed offsets and expect a given error. The offsets follow
// from the layout: volumes at 0 to 11, aux flags at 12 and 13, output mode at 14, sample count at
// 15 and 16, samples from 17.
Bytes mixer_bytes(const MixerState& mixer) {
  base::WireWriter w;
  EXPECT_TRUE(write_dsp_mixer(w, mixer));
  return w.take();
}

base::Result<MixerState, base::WireError> read_mixer(const Bytes& bytes) {
  base::WireReader r(bytes);
  auto mixer = read_dsp_mixer(r);
  // A refused input may stop at any byte, so leftovers count as a mistake only after a successful
  // read.
  if (mixer) {
    EXPECT_EQ(r.remaining(), 0u);
  }
  return mixer;
}

TEST(SavedDspMixer, AFreshMixerIsItsFixedBytes) {
  Bytes expected(12 + 2, 0x00);
  // Stereo is 1; the count 1920 is 15 x 128 + 0, so its varint is 80 0F.
  expected.insert(expected.end(), {0x01, 0x80, 0x0F});
  // 17 bytes of header and 1920 zero samples of one byte each make 1937.
  expected.resize(1937, 0x00);
  EXPECT_EQ(mixer_bytes(MixerState{}), expected);
}

TEST(SavedDspMixer, EveryFieldReadsBackWithTheSamplesInMemoryOrder) {
  MixerState mixer;
  mixer.volumes = {1.0f, -0.5f, std::bit_cast<float>(0x7FC00001u)};
  mixer.aux_enabled = {true, false};
  mixer.output_mode = OutputMode::Mono;
  for (std::size_t bus = 0; bus < 3; ++bus) {
    for (std::size_t i = 0; i < mixer.buses[bus].size(); ++i) {
      // No two elements share a value (bus 0 starts at -150000, bus 1 at -50000, bus 2 at 50000),
      // so swapped buses or channels would show.
      mixer.buses[bus][i] = static_cast<std::int32_t>(bus * 100000 + i) - 150000;
    }
  }
  // Bus 1, channel 2, sample 3 is element (4 + 2) x 160 + 3; then the extremes' encodings.
  mixer.buses[1][2 * 160 + 3] = 1;
  mixer.buses[2][0] = -1;
  mixer.buses[2][1] = -2147483648;
  const Bytes bytes = mixer_bytes(mixer);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 17), (Bytes{0x01, 0x00, 0x00, 0x80, 0x0F}));

  const auto back = read_mixer(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->buses, mixer.buses);
  // Compared as bits, since a NaN never equals itself.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back->volumes[2]), 0x7FC00001u);
  EXPECT_EQ(back->volumes[0], 1.0f);
  EXPECT_EQ(back->volumes[1], -0.5f);
  EXPECT_EQ(back->aux_enabled, mixer.aux_enabled);
  EXPECT_EQ(back->output_mode, OutputMode::Mono);

  // Written by hand: 1 at (4 + 2) x 160 + 3, -1 and the smallest value at 8 x 160.
  MixerState zeros;
  zeros.buses[1][2 * 160 + 3] = 1;
  zeros.buses[2][0] = -1;
  zeros.buses[2][1] = -2147483648;
  const Bytes sparse = mixer_bytes(zeros);
  constexpr std::size_t SAMPLES_AT = 17;
  // The samples before this one take a byte each, so the element index is also the byte offset.
  // The signed encoding alternates: 1 becomes 2 and -1 becomes 1.
  EXPECT_EQ(sparse[SAMPLES_AT + 6 * 160 + 3], 0x02);
  EXPECT_EQ(sparse[SAMPLES_AT + 8 * 160], 0x01);
  EXPECT_EQ(
      Bytes(sparse.begin() + SAMPLES_AT + 8 * 160 + 1, sparse.begin() + SAMPLES_AT + 8 * 160 + 6),
      (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
  // The smallest value takes five bytes where a zero takes one, hence the 4 more.
  EXPECT_EQ(sparse.size(), 1937u + 4);
}

TEST(SavedDspMixer, RefusedMixers) {
  const Bytes fresh = mixer_bytes(MixerState{});
  struct Case {
    const char* name;
    Bytes bytes;
    base::WireError error;
  };
  Bytes mode2 = fresh;
  mode2[14] = 2;
  Bytes flag2 = fresh;
  flag2[13] = 2;
  // 1919 as a varint is FF 0E.
  Bytes count1919 = fresh;
  count1919[15] = 0xFF;
  count1919[16] = 0x0E;
  // One sample goes with the lowered count, so the count itself is the only thing wrong.
  count1919.pop_back();
  Bytes short1920 = fresh;
  short1920.pop_back();
  Bytes none = fresh;
  // Keeps everything up to the output mode; the byte added next is a count of 0.
  none.resize(15);
  none.push_back(0x00);
  Bytes volumes(fresh.begin(), fresh.begin() + 11);
  const Case cases[] = {
      {"output mode 2", mode2, base::WireError::bad_value},
      {"an aux flag 2", flag2, base::WireError::bad_bool},
      {"1919 samples counted and present", count1919, base::WireError::bad_value},
      {"1920 counted, 1919 present", short1920, base::WireError::end_of_input},
      {"no samples", none, base::WireError::bad_value},
      {"the volumes cut short", volumes, base::WireError::end_of_input},
  };
  for (const Case& c : cases) {
    const auto back = read_mixer(c.bytes);
    ASSERT_FALSE(back) << c.name;
    EXPECT_EQ(back.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace velmor::core::services::dsp_mixer
