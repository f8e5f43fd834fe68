// Directory entry records.
#include "velmor-core/src/services/fs/dir_entry.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "velmor-base/src/bytes.hpp"

namespace velmor::core::services::fs {
namespace {

// Byte offsets into the record. The name field fills 262 units of two bytes, so the short name
// starts at 524, which is 0x20C. Eight name bytes end at 0x214 and three extension bytes at 0x219,
// and the bytes after them stay 0. The eight size bytes end the record at 0x228.
constexpr std::size_t SHORT_NAME = 0x20C;
constexpr std::size_t SHORT_EXTENSION = 0x216;
constexpr std::size_t SIZE = 0x220;

// UTF-16 units of a UTF-8 text (the listing replaced invalid bytes already; a stray byte still
// becomes U+FFFD), at most `limit` of them.
std::vector<std::uint16_t> utf16_units(std::string_view text, std::size_t limit) {
  std::vector<std::uint16_t> units;
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  while (i < text.size() && units.size() < limit) {
    const std::uint8_t b = byte(i);
    // The top bits of the lead byte give the sequence length; 0 marks a byte that can't start one,
    // such as a lone continuation byte.
    std::size_t length = b < 0x80         ? 1
                         : (b >> 5) == 6  ? 2
                         : (b >> 4) == 14 ? 3
                         : (b >> 3) == 30 ? 4
                                          : 0;
    std::uint32_t cp = length == 1   ? b
                       : length == 2 ? b & 0x1Fu
                       : length == 3 ? b & 0x0Fu
                                     : b & 0x07u;
    // The length test comes first so that a sequence cut off by the end of the text is never read
    // past it.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (byte(i + k) >> 6) == 2;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    if (!valid) {
      cp = 0xFFFD;
      // Stepping over one byte lets decoding resume at the very next one, which may start a valid
      // character.
      length = 1;
    }
    i += length;
    if (cp >= 0x10000) {
      if (units.size() + 2 > limit) break;  // a pair is never cut in half
      // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
      cp -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  return units;
}

// Copies until either side runs out and leaves the rest of out as it was. Bytes outside a to z
// pass unchanged, so UTF-8 sequences keep their values.
void put_upper(std::span<std::uint8_t> out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size() && i < out.size(); ++i) {
    const char c = bytes[i];
    out[i] = static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
}

}  // namespace

std::array<std::uint8_t, DIR_ENTRY_SIZE> dir_entry_record(const host_archive::DirEntry& entry) {
  // The zero fill supplies the name's terminator and the padding of short names and extensions,
  // none of which is written later.
  std::array<std::uint8_t, DIR_ENTRY_SIZE> record{};
  const auto units = utf16_units(entry.name, DIR_ENTRY_NAME_UNITS);
  for (std::size_t i = 0; i < units.size(); ++i) {
    base::store_le(record.data() + 2 * i, units[i]);
  }

  const std::string_view name = entry.name;
  std::string_view short_name = name;
  std::string_view extension;
  if (!entry.is_directory) {
    // The last dot splits a file name: "archive.tar.gz" gives "archive.tar", cut to "ARCHIVE.",
    // and "GZ". A leading dot leaves the short name empty. Directory names are kept whole, dots
    // included.
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
      short_name = name.substr(0, dot);
      extension = name.substr(dot + 1);
    }
  }
  put_upper(std::span(record).subspan(SHORT_NAME, 8), short_name);
  put_upper(std::span(record).subspan(SHORT_EXTENSION, 3), extension);

  record[0x21A] = 1;
  record[0x21C] = entry.is_directory ? 1 : 0;
  record[0x21E] = entry.is_directory ? 0 : 1;  // the archive bit
  base::store_le(record.data() + SIZE, entry.is_directory ? std::uint64_t{0} : entry.size);
  return record;
}

}  // namespace velmor::core::services::fs
