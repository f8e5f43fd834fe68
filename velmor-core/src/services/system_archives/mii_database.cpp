// Building and seeding the Mii database, and the play-coin file.
#include "velmor-core/src/services/system_archives/mii_database.hpp"

#include <algorithm>
#include <span>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/system_archives/crc16.hpp"
#include "velmor-core/src/services/system_archives/mii_record.hpp"

namespace velmor::core::services::system_archives {
namespace {

constexpr std::size_t MII_TABLE_SIZE = MII_SLOTS * MII_SLOT_SIZE;  // 9,200 bytes
// The table starts at 8 and takes 9,200 bytes, so this block begins at 9,208, or 0x23F8. Its 3,000
// entries of 14 bytes run from 9,226 to 51,226, and four more bytes lead to the checksum at
// 51,230, or 0xC81E. The assertions below hold the constants to this.
constexpr std::size_t HE_OFFSET = 0x23F8;
constexpr std::size_t HE_ENTRIES_OFFSET = 0x240A;
constexpr std::size_t HE_ENTRIES = 3000;
constexpr std::size_t HE_ENTRY_SIZE = 14;

static_assert(MII_TABLE_OFFSET + MII_TABLE_SIZE == HE_OFFSET);
static_assert(HE_ENTRIES_OFFSET + HE_ENTRIES * HE_ENTRY_SIZE + 4 == CFL_DB_CHECKSUM_OFFSET);

// Does no bounds check: the text must fit between the offset and the end of the buffer. No
// terminating zero is written.
void put_text(std::vector<std::uint8_t>& bytes, std::size_t at, std::string_view text) {
  std::ranges::transform(text, bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         [](char c) { return static_cast<std::uint8_t>(c); });
}

bool is_database(std::span<const std::uint8_t> bytes) {
  // The size is compared first, so the four magic bytes are not read from an empty or short
  // buffer.
  return bytes.size() == CFL_DB_SIZE && bytes[0] == 'C' && bytes[1] == 'F' && bytes[2] == 'O' &&
         bytes[3] == 'G';
}

// Slot 0 takes the record up to its padding; the record's checksum is not stored.
void put_default_mii(std::vector<std::uint8_t>& bytes, std::string_view nickname) {
  const MiiRecord record = default_mii_record(nickname);
  std::ranges::copy(std::span(record).first(MII_SLOT_SIZE),
                    bytes.begin() + static_cast<std::ptrdiff_t>(MII_TABLE_OFFSET));
}

// Covers the bytes from `from` up to but not including `at`, then stores the result at `at`, high
// byte first. Everything in that range must be final before the call.
void store_checksum(std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t at) {
  const std::uint16_t crc = crc16_xmodem(std::span(bytes).subspan(from, at - from));
  base::store_be(&bytes[at], crc);
}

}  // namespace

std::vector<std::uint8_t> build_cfl_db(std::string_view nickname) {
  std::vector<std::uint8_t> db(CFL_DB_SIZE, 0);
  put_text(db, 0x0000, "CFOG");
  base::store_le<std::uint32_t>(&db[0x0004], 0x100);
  put_default_mii(db, nickname);
  put_text(db, HE_OFFSET, "CFHE");
  base::store_le<std::uint32_t>(&db[HE_OFFSET + 4], 0xFFFFFFFF);
  for (std::size_t i = 0; i < HE_ENTRIES; ++i) {
    const std::size_t at = HE_ENTRIES_OFFSET + i * HE_ENTRY_SIZE;
    // Each entry starts with FF 7F FF 7F, and its other ten bytes stay zero from the buffer's
    // initial fill.
    db[at] = 0xFF;
    db[at + 1] = 0x7F;
    db[at + 2] = 0xFF;
    db[at + 3] = 0x7F;
  }
  // Comes after the Mii and the "CFHE" entries, which lie in its range. The second checksum's
  // range starts at 0xC820, past this one's two bytes, so neither affects the other.
  store_checksum(db, 0, CFL_DB_CHECKSUM_OFFSET);
  put_text(db, CFL_DB_RA_OFFSET, "CFRA");
  store_checksum(db, CFL_DB_RA_OFFSET, CFL_DB_RA_CHECKSUM_OFFSET);
  return db;
}

bool seed_default_mii(std::vector<std::uint8_t>& bytes, std::string_view nickname) {
  if (!is_database(bytes)) return false;
  // The subspan is valid only because is_database has confirmed the full size.
  const auto table = std::span(bytes).subspan(MII_TABLE_OFFSET, MII_TABLE_SIZE);
  // One non-zero byte in any of the 100 slots counts as a Mii. A second call therefore returns
  // false, as the first has filled slot 0.
  if (!std::ranges::all_of(table, [](std::uint8_t b) { return b == 0; })) return false;
  put_default_mii(bytes, nickname);
  // The "CFRA" checksum is left as the database had it.
  store_checksum(bytes, 0, CFL_DB_CHECKSUM_OFFSET);
  return true;
}

std::array<std::uint8_t, GAMECOIN_SIZE> build_gamecoin() {
  std::array<std::uint8_t, GAMECOIN_SIZE> coin{};
  base::store_le<std::uint32_t>(&coin[0x00], 0x00004F00);
  base::store_le<std::uint16_t>(&coin[0x04], 42);
  // Stored low byte first, 2014 (0x07DE) becomes DE 07, followed by the month and the day in one
  // byte each.
  base::store_le<std::uint16_t>(&coin[0x10], 2014);
  coin[0x12] = 12;
  coin[0x13] = 29;
  return coin;
}

}  // namespace velmor::core::services::system_archives
