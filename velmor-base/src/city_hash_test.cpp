// CityHash64 v1.1 against the reference's values: every length class and the long rounds.
#include "velmor-base/src/city_hash.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace velmor::base {
namespace {

// Checks the hash against fixed values at lengths on both sides of the 16, 32 and 64 byte limits,
// where the code changes path, and at longer ones that take one or several rounds. A second test
// checks that the start address has no influence.
TEST(CityHash, ReferenceValuesOfEveryLengthClass) {
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  // Bytes i mod 256.
  const Case cases[] = {
      {0, 0x9AE16A3B2F90404F},    {1, 0xBE6056EDF5E94B54},   {3, 0x94A13D22E9EBA49A},
      {8, 0xAD5A13E1E8E93B98},    {16, 0x0EFD25A0A34156D4},  {17, 0xBBB6A6F8F20D1F1C},
      {32, 0x1A9D8199972CDF49},   {33, 0x46E1378CBC22DABA},  {64, 0xE99AB80F5EC7DCA5},
      {65, 0xAC589C990483DD2E},   {128, 0x10B153630AF1F395}, {200, 0xF4D24E8C7493C3D8},
      {1000, 0x20777F9F6DA5091E},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(c.length);
    for (std::size_t i = 0; i < c.length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    // The length is printed on a mismatch, which points to the path that broke.
    EXPECT_EQ(city_hash64(bytes), c.hash) << c.length;
  }
  constexpr std::string_view abc = "abc";
  const std::vector<std::uint8_t> text(abc.begin(), abc.end());
  EXPECT_EQ(city_hash64(text), 0x24A5B3A074E7F369u);
}

TEST(CityHash, UnalignedInputHashesAsAligned) {
  std::vector<std::uint8_t> buffer(301);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 7);
  // Holds the same 300 bytes as the subspan below, but from the start of its own allocation, while
  // the subspan begins one byte into its buffer.
  const std::vector<std::uint8_t> copy(buffer.begin() + 1, buffer.end());
  EXPECT_EQ(city_hash64(std::span(buffer).subspan(1)), city_hash64(copy));
}

}  // namespace
}  // namespace velmor::base
