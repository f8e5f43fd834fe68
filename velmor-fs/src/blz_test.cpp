// BLZ decoding: every failure reason, the format's token forms, and round trips against the
// fixture compressor.
#include "velmor-fs/src/blz.hpp"

#include <gtest/gtest.h>

#include <random>

#include "testing/fixtures/blz_writer.hpp"

namespace velmor::fs {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Appends a footer to `body`.
Buffer with_footer(Buffer body, std::uint32_t compressed_end, std::uint8_t footer_size,
                   std::uint32_t extra_size) {
  body.push_back(static_cast<std::uint8_t>(compressed_end));
  body.push_back(static_cast<std::uint8_t>(compressed_end >> 8));
  body.push_back(static_cast<std::uint8_t>(compressed_end >> 16));
  body.push_back(footer_size);
  for (int k = 0; k < 4; ++k) body.push_back(static_cast<std::uint8_t>(extra_size >> (8 * k)));
  return body;
}

TEST(Blz, EveryFailureReason) {
  struct Case {
    Buffer input;
    const char* reason;
  };
  const Case cases[] = {
      {Buffer(7, 0), "buffer shorter than the footer"},
      {with_footer({}, 0, 9, 0), "footer points outside the buffer"},
      {with_footer({}, 9, 8, 0), "footer points outside the buffer"},
      {with_footer({}, 0, 8, 0xFFFFFFFF), "decompressed size exceeds the 256 MiB limit"},
      {with_footer({}, 0, 8, (256u << 20) - 7), "decompressed size exceeds the 256 MiB limit"},
      // A back-reference flag with one byte below it.
      {with_footer({0x00, 0x80}, 10, 8, 0), "back-reference truncated"},
      // A run of 18 bytes into an 11-byte output.
      {with_footer({0x00, 0xF0, 0x80}, 11, 8, 0), "run underflows the output"},
      // Distance 4098 above an 11-byte output: refused before anything is read.
      {with_footer({0xFF, 0x0F, 0x80}, 11, 8, 0), "run reads past the output"},
      {with_footer({0x00, 0x00, 0x80}, 11, 8, 0), "run reads past the output"},
  };
  for (const auto& c : cases) {
    auto out = blz_decompress(c.input);
    ASSERT_FALSE(out.has_value()) << c.reason;
    EXPECT_EQ(out.error().kind(), FsError::Kind::MalformedBlz);
    EXPECT_EQ(out.error().message(), std::string("malformed BLZ stream: ") + c.reason);
  }
}

TEST(Blz, TokenForms) {
  // Nothing compressed: the input comes back as it is.
  const Buffer identity = with_footer({}, 0, 8, 0);
  EXPECT_EQ(*blz_decompress(identity), identity);

  // Flags 0x00, then eight literals: the eight bytes below the flags land at the top of the
  // output in the same address order.
  const Buffer literals = with_footer({1, 2, 3, 4, 5, 6, 7, 8, 0x00}, 17, 8, 0);
  Buffer expected(literals.begin(), literals.begin() + 9);
  for (std::uint8_t b = 1; b <= 8; ++b) expected.push_back(b);
  EXPECT_EQ(*blz_decompress(literals), expected);

  // Eight literals, then the pair 0x10 0x05: four bytes, each from 8 bytes above.
  const Buffer run = with_footer({0x05, 0x10, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 0x00}, 20, 8, 0);
  expected = {0x05, 0x10, 0x80, 1, 2, 3, 4, 5, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(*blz_decompress(run), expected);

  // extra_size grows the output; the uncompressed region below compressed_end stays as
  // copied, and bytes the stream never reaches stay zero.
  const Buffer grown = with_footer({9, 9, 0xAA, 0x00}, 10, 8, 4);
  auto out = blz_decompress(grown);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 16u);
  EXPECT_EQ((*out)[0], 9);
  EXPECT_EQ((*out)[1], 9);
  EXPECT_EQ((*out)[15], 0xAA);  // one literal, then the stream ends at compressed_end
  EXPECT_EQ((*out)[14], 0x00);
}

Buffer code_like(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Buffer data;
  data.reserve(size);
  while (data.size() < size) {
    switch (rng() % 4) {
      case 0:  // fresh bytes
        for (int k = 0; k < 5; ++k) data.push_back(static_cast<std::uint8_t>(rng()));
        break;
      case 1:  // a run of one byte: overlapping copies at the shortest distance
        data.insert(data.end(), 3 + rng() % 40, static_cast<std::uint8_t>(rng()));
        break;
      default:  // a repeat of something earlier, near or far
        if (data.size() > 8) {
          const std::size_t length = 3 + rng() % 30;
          const std::size_t from =
              data.size() - 1 - rng() % std::min<std::size_t>(data.size() - 1, 5000);
          for (std::size_t k = 0; k < length; ++k) data.push_back(data[from + k]);
        }
    }
  }
  data.resize(size);
  return data;
}

TEST(Blz, RoundTripsAgainstTheFixtureCompressor) {
  struct Case {
    std::size_t size;
    std::size_t raw_prefix;
  };
  const Case cases[] = {{64, 0}, {1000, 0}, {1000, 100}, {70000, 0}, {70000, 4096}};
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    for (const auto& c : cases) {
      const Buffer data = code_like(c.size, seed);
      auto packed = testing::blz_compress(data, c.raw_prefix);
      ASSERT_TRUE(packed.has_value()) << c.size;
      ASSERT_LT(packed->size(), data.size());
      auto out = blz_decompress(*packed);
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(*out, data) << "size " << c.size << " prefix " << c.raw_prefix << " seed " << seed;
    }
  }
  // Long runs of zeros: every token a maximal back-reference.
  const Buffer zeros(5000, 0);
  EXPECT_EQ(*blz_decompress(*testing::blz_compress(zeros)), zeros);
}

// Cut and bit-flipped streams fail cleanly or decode; the sanitizer build checks that no
// byte outside the buffers is touched.
TEST(Blz, DamagedStreamsNeverReadOutside) {
  const Buffer data = code_like(3000, 99);
  const Buffer packed = *testing::blz_compress(data, 200);
  for (std::size_t n = 0; n <= packed.size(); ++n) {
    const Buffer cut(packed.begin(), packed.begin() + static_cast<long>(n));
    auto out = blz_decompress(cut);
    if (out) {
      EXPECT_LE(out->size(), BLZ_OUTPUT_CAP);
    }
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    Buffer flipped = packed;
    for (int k = 0; k < 3; ++k) {
      // Half of the flips hit the footer, where one bit moves every boundary. The high bytes
      // of extra_size are left alone: they only make the (capped) zero-filled output slow.
      const std::size_t at = round % 2 ? packed.size() - 8 + rng() % 5 : rng() % packed.size();
      flipped[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    auto out = blz_decompress(flipped);
    if (out) {
      EXPECT_EQ(out->size(),
                flipped.size() + base::load_le<std::uint32_t>(&flipped[flipped.size() - 4]));
    }
  }
}

}  // namespace
}  // namespace velmor::fs
