// The fresh Mii database, seeding an empty one, and the play-coin file.
#include "velmor-core/src/services/system_archives/mii_database.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/system_archives/crc16.hpp"
#include "velmor-core/src/services/system_archives/mii_record.hpp"

namespace velmor::core::services::system_archives {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Takes exactly four bytes, the length of the block names, so the offset must be at least four
// below the buffer's size.
std::string text_at(const Buffer& b, std::size_t at) {
  return {b.begin() + static_cast<std::ptrdiff_t>(at),
          b.begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

// The range is half open: the byte at `to` is not looked at, so neighbouring blocks can share a
// bound.
bool all_zero(const Buffer& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// The offsets where two buffers of one size differ.
std::vector<std::size_t> differences(const Buffer& a, const Buffer& b) {
  std::vector<std::size_t> out;
  // The loop runs over the first buffer's size, so the second must be at least as long. Offsets
  // come out in ascending order.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) out.push_back(i);
  }
  return out;
}

TEST(BuildCflDb, Layout) {
  const Buffer db = build_cfl_db("Player");
  ASSERT_EQ(db.size(), 310'560u);
  EXPECT_EQ(text_at(db, 0x0000), "CFOG");
  EXPECT_EQ(base::load_le<std::uint32_t>(&db[0x0004]), 0x100u);
  const MiiRecord record = default_mii_record("Player");
  // The slot's 92 bytes are the record's first 0x5C, so what the record holds after that does not
  // appear in the database.
  EXPECT_EQ(Buffer(db.begin() + 0x08, db.begin() + 0x08 + 92),
            Buffer(record.begin(), record.begin() + 0x5C));
  EXPECT_TRUE(all_zero(db, 0x08 + 92, 0x23F8));  // slots 1-99
  EXPECT_EQ(text_at(db, 0x23F8), "CFHE");
  EXPECT_EQ(base::load_le<std::uint32_t>(&db[0x23FC]), 0xFFFFFFFFu);
  EXPECT_TRUE(all_zero(db, 0x2400, 0x240A));
  // Checks the first, the second and the last entry. The last starts at 0x240A + 2999 * 14 =
  // 0xC80C, which is 0xC81A - 14.
  for (std::size_t at : {std::size_t{0x240A}, std::size_t{0x240A + 14}, std::size_t{0xC81A - 14}}) {
    EXPECT_EQ(Buffer(db.begin() + static_cast<std::ptrdiff_t>(at),
                     db.begin() + static_cast<std::ptrdiff_t>(at + 14)),
              (Buffer{0xFF, 0x7F, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
        << at;
  }
  EXPECT_TRUE(all_zero(db, 0xC81A, 0xC81E));
  EXPECT_EQ(text_at(db, 0xC820), "CFRA");
  EXPECT_TRUE(all_zero(db, 0xC824, 0xE4BE));
  EXPECT_TRUE(all_zero(db, 0xE4C0, db.size()));
  // Both checksums high byte first, the values from an independent layout of the same file.
  EXPECT_EQ(base::load_be<std::uint16_t>(&db[0xC81E]), 0xD83C);
  // The fixed values would also reveal a mistake in crc16_xmodem itself, which the recomputation
  // on the next line would repeat unnoticed.
  EXPECT_EQ(base::load_be<std::uint16_t>(&db[0xE4BE]), 0x4F53);
  EXPECT_EQ(base::load_be<std::uint16_t>(&db[0xC81E]), crc16_xmodem(std::span(db).first(0xC81E)));
}

TEST(SeedDefaultMii, FillsOnlySlotZeroAndTheFirstChecksum) {
  Buffer empty = build_cfl_db("Player");
  // Wiping the table leaves the first checksum as it was for the "Player" table, so seeding has to
  // renew it.
  std::fill(empty.begin() + 0x08, empty.begin() + 0x23F8, 0);
  empty[0xE4BE] = 0x12;  // a stale second checksum must survive
  empty[0xE4BF] = 0x34;
  Buffer seeded = empty;
  ASSERT_TRUE(seed_default_mii(seeded, "Ann"));

  std::vector<std::size_t> expected;
  const MiiRecord record = default_mii_record("Ann");
  for (std::size_t i = 0; i < 0x5C; ++i) {
    // The table was all zeros, so only the record's non-zero bytes show up as differences. Its
    // 0x40 at 0x2E, for example, is expected at 0x36.
    if (record[i] != 0) expected.push_back(0x08 + i);
  }
  const std::uint16_t crc = crc16_xmodem(std::span(seeded).first(0xC81E));
  // The two checksum bytes are compared one by one, since either may happen to equal the old one.
  // They are added last to keep the list in ascending order, as differences() gives it.
  if ((crc >> 8) != empty[0xC81E]) expected.push_back(0xC81E);
  if ((crc & 0xFF) != empty[0xC81F]) expected.push_back(0xC81F);
  EXPECT_EQ(differences(empty, seeded), expected);
  EXPECT_EQ(base::load_be<std::uint16_t>(&seeded[0xC81E]), crc);
  EXPECT_EQ(Buffer(seeded.begin() + 0x08, seeded.begin() + 0x08 + 0x5C),
            Buffer(record.begin(), record.begin() + 0x5C));

  // Seeded once, it holds a Mii.
  EXPECT_FALSE(seed_default_mii(seeded, "Ann"));
}

TEST(SeedDefaultMii, LeavesWhatIsNoEmptyDatabase) {
  Buffer empty = build_cfl_db("Player");
  std::fill(empty.begin() + 0x08, empty.begin() + 0x23F8, 0);
  // Copies are made from a database that would be accepted, each changed in one respect, so a
  // refusal can only come from that change.
  Buffer short_db(empty.begin(), empty.end() - 1);
  Buffer long_db = empty;
  long_db.push_back(0);
  Buffer other_magic = empty;
  other_magic[3] = 'X';
  Buffer last_slot_used = empty;
  // 0x23F7 is the last byte of the table (0x08 + 9,200 - 1), so this case fails if the search for
  // a Mii stops early.
  last_slot_used[0x23F7] = 1;
  struct Case {
    const char* label;
    Buffer bytes;
  };
  // The first case is an empty buffer, for which the size has to be checked before the magic is
  // read.
  const Case cases[] = {{"nothing", {}},
                        {"one byte short", short_db},
                        {"one byte long", long_db},
                        {"another magic", other_magic},
                        {"a Mii in the last slot", last_slot_used},
                        {"a fresh database", build_cfl_db("Player")}};
  for (const auto& c : cases) {
    // Works on a copy, so the bytes after the call can be compared with the untouched case.
    Buffer bytes = c.bytes;
    EXPECT_FALSE(seed_default_mii(bytes, "Ann")) << c.label;
    EXPECT_EQ(bytes, c.bytes) << c.label;
  }
}

TEST(BuildGamecoin, Bytes) {
  const auto coin = build_gamecoin();
  EXPECT_EQ(
      Buffer(coin.begin(), coin.end()),
      (Buffer{0x00, 0x4F, 0x00, 0x00, 42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xDE, 0x07, 12, 29}));
}

}  // namespace
}  // namespace velmor::core::services::system_archives
