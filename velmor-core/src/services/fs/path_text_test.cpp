// Path arguments read from guest memory: each type's text, terminators, bounds and surrogates.
#include "velmor-core/src/services/fs/path_text.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::fs {
namespace {

using memory::GuestMemory;

constexpr std::uint32_t BASE = 0x100000;  // two mapped pages, nothing mapped after them
constexpr std::uint32_t MAPPED = 0x2000;

class PathTextTest : public ::testing::Test {
 protected:
  PathTextTest() {
    mem.map(BASE, 0x20000000, MAPPED, memory::PERM_READ | memory::PERM_WRITE,
            memory::MemoryKind::Private);
  }
  void put(std::uint32_t at, const std::vector<std::uint8_t>& bytes) { mem.write_bytes(at, bytes); }
  void put_units(std::uint32_t at, const std::vector<std::uint16_t>& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
      mem.write_u16(at + static_cast<std::uint32_t>(i * 2), units[i]);
    }
  }

  GuestMemory mem{0, 0x4000000};
};

TEST_F(PathTextTest, TextOfEachType) {
  put(BASE, {'a', 'b', 'c', 'd', 'e', 'f', 0});
  put(BASE + 0x100, {0x01, 0x02, 0x0A});
  put(BASE + 0x200, {'s', 'a', 'v', 0xFF, 0});
  put_units(BASE + 0x300, {'a', 'b', 0, 'c'});
  put_units(BASE + 0x400, {0xD83D, 'x', 0xD83D, 0xDE00, 0});
  put_units(BASE + 0x500, {'/', 0xD800});

  struct Case {
    std::uint32_t type;
    std::uint32_t size;
    std::uint32_t address;
    std::string text;
  };
  const Case cases[] = {
      {1, 0x40, BASE, ""},
      {2, 3, BASE + 0x100, "<binary [01, 02, 0A]>"},
      {2, 0, BASE + 0x100, "<binary []>"},
      {3, 4, BASE, "abcd"},  // no NUL within the size
      {3, 100, BASE, "abcdef"},
      {3, 100, BASE + 0x200, "sav\xEF\xBF\xBD"},
      {4, 6, BASE + 0x300, "ab"},
      {4, 2, BASE + 0x300, "a"},
      {4, 3, BASE + 0x300, "a"},  // an odd last byte is no unit
      {4, 10, BASE + 0x400, "\xEF\xBF\xBDx\xF0\x9F\x98\x80"},
      {4, 4, BASE + 0x500, "/\xEF\xBF\xBD"},  // a high surrogate cut off by the size
      {7, 4, BASE, "<invalid>"},
      {0, 4, BASE, "<invalid>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fs_path_text(mem, c.type, c.size, c.address), c.text);
  }
}

TEST_F(PathTextTest, BinaryTextShowsAtMostSixtyFourBytes) {
  std::vector<std::uint8_t> bytes(80);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  put(BASE, bytes);
  const std::string text = fs_path_text(mem, 2, 80, BASE);
  EXPECT_TRUE(text.starts_with("<binary [00, 01, 02, "));
  EXPECT_TRUE(text.ends_with(", 3E, 3F]>"));
  EXPECT_EQ(fs_path_text(mem, 2, 0xFFFFFFFF, BASE), text);
}

TEST_F(PathTextTest, AGuestSizeOfFourGigabytesReadsOnlyWhatIsThere) {
  // Non-zero units fill the mapped pages to their end: the text stops at the unmapped page
  // after them, which reads as zero.
  const std::vector<std::uint16_t> units(MAPPED / 2 - 0x80, 'z');
  put_units(BASE + 0x100, units);
  EXPECT_EQ(fs_path_text(mem, 4, 0xFFFFFFFF, BASE + 0x100), std::string(units.size(), 'z'));

  put(BASE + 0x100, std::vector<std::uint8_t>(MAPPED - 0x100, 'y'));
  EXPECT_EQ(fs_path_text(mem, 3, 0xFFFFFFFF, BASE + 0x100), std::string(MAPPED - 0x100, 'y'));
}

}  // namespace
}  // namespace velmor::core::services::fs
