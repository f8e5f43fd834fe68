// SHA-1: the standard's test vectors, in one piece and in many.
#include "velmor-base/src/sha1.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "velmor-base/src/sha256.hpp"

namespace velmor::base {
namespace {

std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha1, KnownDigests) {
  struct Case {
    std::string input;
    std::string_view hex;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 16));
    EXPECT_EQ(to_hex(Sha1::of(text_bytes(c.input))), c.hex);
    // The same bytes in uneven pieces, and a digest that starts over after finish.
    Sha1 running;
    for (std::size_t at = 0; at < c.input.size(); at += 997) {
      running.update(text_bytes(std::string_view(c.input).substr(at, 997)));
    }
    EXPECT_EQ(to_hex(running.finish()), c.hex);
    EXPECT_EQ(running.finish(), Sha1::of({}));
  }
}

}  // namespace
}  // namespace velmor::base
