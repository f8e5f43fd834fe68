// The default console Mii record and the Mii selector's answer.
#include "velmor-core/src/services/system_archives/mii_record.hpp"

#include <algorithm>
#include <span>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/services/system_archives/crc16.hpp"

namespace velmor::core::services::system_archives {
namespace {

// Does no bounds check: the offset plus the number of bytes must stay within the record.
void put(MiiRecord& record, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  std::ranges::copy(bytes, record.begin() + static_cast<std::ptrdiff_t>(at));
}

// Writes two bytes per unit, low byte first, so "Ann" becomes 41 00 6E 00 6E 00. Units after the
// name keep the record's zeros. The length is not limited here: mii_name has already cut it.
void put_name(MiiRecord& record, std::size_t at, std::u16string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    base::store_le(&record[at + 2 * i], static_cast<std::uint16_t>(name[i]));
  }
}

}  // namespace

std::u16string mii_name(std::string_view nickname) {
  const std::string_view trimmed = base::trim_whitespace(nickname);
  // A nickname that is empty or only whitespace gives "Player". The cut below counts UTF-16 units,
  // not bytes of the nickname.
  std::u16string name = base::string_to_utf16(trimmed.empty() ? "Player" : trimmed);
  if (name.size() > MII_NAME_UNITS) name.resize(MII_NAME_UNITS);
  return name;
}

MiiRecord default_mii_record(std::string_view nickname) {
  const std::u16string name = mii_name(nickname);
  MiiRecord record{};
  put(record, 0x00, {0x03, 0x01});
  record[0x03] = 0x30;
  put(record, 0x04, {0x55, 0x5A, 0x41, 0x33, 0x55, 0x52, 0x00, 0x00});
  // Stored low byte first, so the record holds 91 15 83 C0 from 0x0C on.
  base::store_le<std::uint32_t>(&record[0x0C], 0xC0831591);
  put(record, 0x10, {0x40, 0xF4, 0x07, 0x00, 0x00, 0x01});
  put_name(record, MII_NAME_OFFSET, name);
  record[0x2E] = 0x40;
  record[0x2F] = 0x40;
  record[0x32] = 0x21;
  record[0x33] = 0x01;
  put(record, 0x34, {0x02, 0x68, 0x44, 0x18, 0x26, 0x34, 0x46, 0x14});
  put(record, 0x3C, {0x81, 0x12, 0x17, 0x68, 0x0D, 0x00, 0x00, 0x29});
  put(record, 0x44, {0x00, 0x52, 0x48, 0x50});
  put_name(record, MII_AUTHOR_OFFSET, name);
  // Has to come last, as it covers every byte before its own offset, including the name.
  const std::uint16_t crc = crc16_xmodem(std::span(record).first(MII_CHECKSUM_OFFSET));
  base::store_be(&record[MII_CHECKSUM_OFFSET], crc);
  return record;
}

std::array<std::uint8_t, MII_SELECTOR_ANSWER_SIZE> mii_selector_answer(std::string_view nickname) {
  std::array<std::uint8_t, MII_SELECTOR_ANSWER_SIZE> answer{};
  // Bytes 0 to 7 stay zero, these four are FF, and the whole record, with its checksum, follows
  // from 0x0C.
  base::store_le<std::uint32_t>(&answer[0x08], 0xFFFFFFFF);
  std::ranges::copy(default_mii_record(nickname), answer.begin() + 0x0C);
  return answer;
}

}  // namespace velmor::core::services::system_archives
