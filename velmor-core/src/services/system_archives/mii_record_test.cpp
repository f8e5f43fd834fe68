// The checksum, the default Mii record for a table of nicknames, and the selector's answer.
#include "velmor-core/src/services/system_archives/mii_record.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/system_archives/crc16.hpp"

namespace velmor::core::services::system_archives {
namespace {

using Buffer = std::vector<std::uint8_t>;

Buffer ascii(std::string_view s) {
  return {s.begin(), s.end()};
}

// Reads all ten units, zeros included, so comparing the result also checks the padding after a
// short name. Each unit is two bytes, low byte first: from 0x1A the last one lies at 0x2C and
// 0x2D.
std::u16string name_at(const MiiRecord& record, std::size_t at) {
  std::u16string units;
  for (std::size_t i = 0; i < MII_NAME_UNITS; ++i) {
    units.push_back(static_cast<char16_t>(base::load_le<std::uint16_t>(&record[at + 2 * i])));
  }
  return units;
}

TEST(Crc16Xmodem, CheckValues) {
  // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits. The empty input
  // returns the starting value 0, which also shows that no final inversion is applied.
  EXPECT_EQ(crc16_xmodem(ascii("123456789")), 0x31C3);
  EXPECT_EQ(crc16_xmodem({}), 0x0000);
  EXPECT_EQ(crc16_xmodem(ascii("A")), 0x58E5);
}

// Every byte but the names and the checksum, for the name "Player" (checksum 0xC25F).
TEST(DefaultMiiRecord, FixedFieldsAndChecksum) {
  // The checksum covers the fixed bytes too, so changing one of them in the table below also
  // changes the last two. Those are stored high byte first (0xC2, 0x5F), unlike the little-endian
  // name units.
  const MiiRecord record = default_mii_record("Player");
  // clang-format off
  const Buffer expected = {
      0x03, 0x01, 0x00, 0x30, 0x55, 0x5A, 0x41, 0x33, 0x55, 0x52, 0x00, 0x00, 0x91, 0x15, 0x83, 0xC0,
      0x40, 0xF4, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 'P',  0x00, 'l',  0x00, 'a',  0x00,
      'y',  0x00, 'e',  0x00, 'r',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x40,
      0x00, 0x00, 0x21, 0x01, 0x02, 0x68, 0x44, 0x18, 0x26, 0x34, 0x46, 0x14, 0x81, 0x12, 0x17, 0x68,
      0x0D, 0x00, 0x00, 0x29, 0x00, 0x52, 0x48, 0x50, 'P',  0x00, 'l',  0x00, 'a',  0x00, 'y',  0x00,
      'e',  0x00, 'r',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x5F,
  };
  // clang-format on
  EXPECT_EQ(Buffer(record.begin(), record.end()), expected);
}

TEST(DefaultMiiRecord, NamesFromNicknames) {
  struct Case {
    const char* label;
    std::string nickname;
    std::u16string name;  // as stored: 10 units, zero-filled
  };
  const std::u16string astral_cut = u"ABCDEFGHI" + std::u16string(1, char16_t{0xD83D});
  // Short names pass the length 10 explicitly, since a string built from the pointer alone would
  // end at the first zero. "\xE3\x80\x80" is U+3000, a space outside ASCII that must be trimmed as
  // well. The last nickname is split into two literals because "\x80B" would be read as one hex
  // escape.
  const Case cases[] = {
      {"empty", "", std::u16string(u"Player\0\0\0\0", 10)},
      {"blank", " \t \xE3\x80\x80 ", std::u16string(u"Player\0\0\0\0", 10)},
      {"trimmed", "  Ann Lee \n", std::u16string(u"Ann Lee\0\0\0", 10)},
      {"12 letters", "ABCDEFGHIJKL", u"ABCDEFGHIJ"},
      {"non-ASCII", "J\xC3\xBCrgen", std::u16string(u"J\u00FCrgen\0\0\0\0", 10)},
      // U+1F600 takes units 10 and 11: only its first unit fits.
      {"astral at unit 10", "ABCDEFGHI\xF0\x9F\x98\x80", astral_cut},
      {"astral inside",
       "\xF0\x9F\x98\x80"
       "B",
       std::u16string({0xD83D, 0xDE00, 'B', 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const MiiRecord record = default_mii_record(c.nickname);
    EXPECT_EQ(name_at(record, MII_NAME_OFFSET), c.name);
    EXPECT_EQ(name_at(record, MII_AUTHOR_OFFSET), c.name);
    // The expected value is computed from the record under test, so the table needs no checksum
    // per nickname. first(0x5E) leaves out the checksum field itself.
    EXPECT_EQ(base::load_be<std::uint16_t>(&record[MII_CHECKSUM_OFFSET]),
              crc16_xmodem(std::span(record).first(MII_CHECKSUM_OFFSET)));
    EXPECT_EQ(record[0x2E], 0x40);  // the byte after the name is never reached
  }
  EXPECT_EQ(mii_name("ABCDEFGHI\xF0\x9F\x98\x80"), astral_cut);
  // A literal value backs up the loop above, which would still pass if crc16_xmodem and the stored
  // checksum changed together.
  EXPECT_EQ(base::load_be<std::uint16_t>(&default_mii_record("ABCDEFGHIJKL")[0x5E]), 0x8C42);
}

TEST(MiiSelectorAnswer, HoldsTheRecordAfterThreeWords) {
  const auto answer = mii_selector_answer("Ann");
  const MiiRecord record = default_mii_record("Ann");
  EXPECT_EQ(base::load_le<std::uint32_t>(&answer[0x00]), 0u);
  EXPECT_EQ(base::load_le<std::uint32_t>(&answer[0x04]), 0u);
  EXPECT_EQ(base::load_le<std::uint32_t>(&answer[0x08]), 0xFFFFFFFFu);
  // Three words take 12 bytes, so the 96-byte record spans 0x0C to 0x6B, and its checksum lands at
  // 0x0C + 0x5E = 0x6A.
  EXPECT_EQ(Buffer(answer.begin() + 0x0C, answer.begin() + 0x6C),
            Buffer(record.begin(), record.end()));
  EXPECT_EQ(base::load_be<std::uint16_t>(&answer[0x6A]),
            base::load_be<std::uint16_t>(&record[0x5E]));
  // The 24 bytes left of the 132 are zero. The parentheses matter: braces would make a two-byte
  // buffer holding 24 and 0.
  EXPECT_EQ(Buffer(answer.begin() + 0x6C, answer.end()), Buffer(0x84 - 0x6C, 0));
}

}  // namespace
}  // namespace velmor::core::services::system_archives
