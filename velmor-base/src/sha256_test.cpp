// SHA-256: the standard's test vectors, in one piece and in many, and over an open file.
#include "velmor-base/src/sha256.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::base {
namespace {

// Compares digests with known hexadecimal values, so the hash and to_hex are checked together,
// then repeats the work in pieces and through a file descriptor to show that all routes agree.
std::span<const std::uint8_t> sha_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    std::string_view hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Cut to 16 characters so that a failure does not print the million-byte input.
    SCOPED_TRACE(c.input.substr(0, 16));
    EXPECT_EQ(to_hex(Sha256::of(sha_bytes(c.input))), c.hex);
    // The same bytes in uneven pieces, and a digest that starts over after finish.
    Sha256 running;
    // 997 is no multiple of SHA-256's 64-byte block, so pieces straddle block boundaries; the
    // million bytes take 1,004 pieces, the last of 9 bytes. The empty input skips the loop and
    // tests finish with no update at all.
    for (std::size_t at = 0; at < c.input.size(); at += 997) {
      running.update(sha_bytes(std::string_view(c.input).substr(at, 997)));
    }
    EXPECT_EQ(to_hex(running.finish()), c.hex);
    EXPECT_EQ(to_hex(running.finish()), to_hex(Sha256::of({})));
  }
}

TEST(Sha256, OfDescriptorReadsTheWholeFileAndKeepsItsOffset) {
  std::string name = ::testing::TempDir() + "velmor-sha256-XXXXXX";
  const int fd = ::mkstemp(name.data());
  ASSERT_GE(fd, 0);
  ::unlink(name.c_str());
  // More than the 65,536-byte buffer of of_descriptor holds, so the file takes at least four
  // reads.
  const std::string content(200000, 'a');
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  const auto digest = Sha256::of_descriptor(fd);
  ASSERT_TRUE(digest.has_value()) << digest.error();
  EXPECT_EQ(*digest, Sha256::of(sha_bytes(content)));
  // The write left the position at the end of the file: the digest above shows that hashing still
  // began at 0, and this that it moved nothing.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(content.size()));
  ::close(fd);
  EXPECT_FALSE(Sha256::of_descriptor(fd).has_value());  // closed: the system's error
}

TEST(Sha256, HexOfAnyBytesIsLowerCaseAndTwoDigitsEach) {
  // 0x00 and 0x0F would lose digits if leading zeros were dropped.
  const std::vector<std::uint8_t> bytes{0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(to_hex(bytes), "000fa5ff");
  EXPECT_EQ(to_hex({}), "");
}

}  // namespace
}  // namespace velmor::base
