// The miscellaneous ports: replies by exact name and command, the random bytes of ssl:C, the
// ptm zero fill, and am:app over downloadable content built as a CIA.
#include "velmor-core/src/services/misc/misc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/fixtures/title_writer.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-fs/src/cia.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t MEM = 0x08000000;
// Leaves 0x2000 bytes beyond the 0x100000 random-byte cap, so a test can look at the byte just
// after a capped write.
constexpr std::uint32_t MEM_SIZE = 0x102000;
constexpr std::uint64_t DLC_ID = 0x0004008C000F7E00;
constexpr std::uint32_t NOT_FOUND = 0xD8A083FA;

// Adds a mapped scratch region and the am:app helpers to the service fixture. The tests take 0xEE
// in that region as the mark of a byte that nothing has written.
class MiscTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    map_scratch(MEM, MEM_SIZE);
  }
  // Mounts a DLC title of three contents (index 0, 2 and 5; 5 not in the file), version 0x0410.
  void mount_dlc() {
    velmor::testing::CiaFields fields;
    fields.title_id = DLC_ID;
    fields.title_version = 0x0410;
    fields.contents = {{0, 0, 0x10, Bytes(0x40, 1), true},
                       {2, 0x4000, 0x12, Bytes(0x80, 2), true},
                       {5, 0, 0x15, Bytes(0x20, 3), false}};
    const velmor::testing::CiaImage cia = velmor::testing::cia_image(fields);
    auto parsed = velmor::fs::Cia::parse(cia.bytes);
    ASSERT_TRUE(parsed.has_value());
    system->dlc.push_back({parsed->contents, velmor::fs::RomImage::from_bytes(cia.bytes),
                           parsed->title_id, parsed->title_version});
  }
  // Builds the 24-byte record expected in guest memory. The parameter types set the layout, since
  // store_le writes as many bytes as its argument has: 2, 2, 4 and 8. Byte 16 is 3 for a content
  // in the file and 2 for one that is not, and the last seven bytes stay zero.
  Bytes content_record(std::uint16_t index, std::uint16_t type, std::uint32_t id,
                       std::uint64_t size, bool present) {
    Bytes r(24, 0);
    base::store_le(r.data(), index);
    base::store_le(r.data() + 2, type);
    base::store_le(r.data() + 4, id);
    base::store_le(r.data() + 8, size);
    r[16] = present ? 3 : 2;
    return r;
  }
};

TEST_F(MiscTest, RepliesByExactNameAndCommand) {
  struct Case {
    std::string port;
    std::uint16_t id;
    Words reply;
  };
  // The trailing FILL in each reply shows that nothing was written past its end. A header such as
  // 0x00050080 announces two words, the result and a value, while 0x00050040 announces the result
  // alone. The declined commands show the dispatcher's two answers: the not-connected result on a
  // network port such as ac:u, and a zeroed reply on ptm:u or the unknown ptm:x.
  const std::vector<Case> cases = {
      {"ac:u", 5, {0x00050040, 0, FILL}},
      {"ac:i", 13, {0x000D0080, 0, 0, FILL}},
      {"ac:u", 3, {0x00030040, 0xC8809C0C, FILL}},
      {"ptm:u", 5, {0x00050080, 0, 1, FILL}},
      {"ptm:play", 7, {0x00070080, 0, 5, FILL}},
      {"ptm:sysm", 12, {0x000C0080, 0, 0, FILL}},
      {"ptm:u", 3, {0x00030040, 0, 0, 0, 0, 0, 0, 0, FILL}},
      {"ptm:x", 5, {0x00050040, 0, 0, 0, 0, 0, 0, 0, FILL}},
      {"ssl:C", 1, {0x00010040, 0, FILL}},
      {"ssl:C", 2, {0x00020040, 0xC8809C0C, FILL}},
      {"ndm:u", 20, {0x00140040, 0, FILL}},
      {"ndm:u", 3, {0x00030040, 0, 0, 0, 0, 0, 0, 0, FILL}},
      {"act:a", 1, {0x00010040, 0, FILL}},
      {"act:u", 2, {0x00020040, 0xC8809C0C, FILL}},
      {"http:C", 1, {0x00010040, 0, FILL}},
      {"am:app", 0x1006, {0x10060040, NOT_FOUND, FILL}},
      {"am:app", 0x1009, {0x10090040, NOT_FOUND, FILL}},
  };
  for (const Case& c : cases) {
    // The request is a bare header, with the ID in the upper half and both parameter counts zero.
    send(c.port, {std::uint32_t{c.id} << 16});
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply) << c.port << " " << c.id;
  }
}

TEST_F(MiscTest, SslRandomBytesAreSplitMixOfTheTickCapped) {
  // The tick count is the seed, so zero gives the known first output of SplitMix64. Five bytes are
  // asked for and the sixth must still be 0xEE.
  system->cpu.ticks = 0;
  send("ssl:C", {0x00110042, 5, 0x0000005C, MEM});
  EXPECT_EQ(words(4), (Words{0x00110042, 0, 0x5C, MEM}));
  EXPECT_EQ(guest_bytes(MEM, 6), (Bytes{0xAF, 0xCD, 0x1D, 0x7B, 0x39, 0xEE}));

  system->cpu.ticks = 77;
  // Asks for twice the cap, so only 0x100000 bytes may be written.
  send("ssl:C", {0x00110042, 0x200000, 0x0200000C, MEM});
  EXPECT_EQ(words(4), (Words{0x00110042, 0, 0x0200000C, MEM}));
  Bytes expected(0x100000);
  std::uint64_t state = 77;
  // One fill over the whole length must match what the service wrote in pieces of 0x1000, which
  // proves that the state carries over between pieces.
  splitmix64_fill(state, expected);
  EXPECT_EQ(guest_bytes(MEM, 0x100000), expected);
  EXPECT_EQ(guest_bytes(MEM + 0x100000, 1)[0], 0xEE);
  // The same tick gives the same bytes.
  send("ssl:C", {0x00110042, 16, 0, MEM + 0x100000});
  EXPECT_EQ(guest_bytes(MEM + 0x100000, 16), Bytes(expected.begin(), expected.begin() + 16));
}

TEST(SplitMix64, FirstOutputOfSeedZero) {
  std::uint64_t state = 0;
  // Nine bytes force a second step, which the state check sees as two additions of the constant,
  // wrapping at 64 bits. The ninth byte is compared with itself, so only the first eight are
  // pinned.
  Bytes out(9);
  splitmix64_fill(state, out);
  EXPECT_EQ(out, (Bytes{0xAF, 0xCD, 0x1D, 0x7B, 0x39, 0xA8, 0x20, 0xE2, out[8]}));
  EXPECT_EQ(state, 2 * 0x9E3779B97F4A7C15);
}

TEST_F(MiscTest, PtmZeroFillIsCapped) {
  // Word 1 holds the unit count and word 5 the address. Three units clear six bytes and leave the
  // seventh at 0xEE.
  send("ptm:u", {0x000B0000, 3, 0, 0, 0, MEM});
  EXPECT_EQ(words(2), (Words{0x000B0040, 0}));
  EXPECT_EQ(guest_bytes(MEM, 7), (Bytes{0, 0, 0, 0, 0, 0, 0xEE}));
  send("ptm:s", {0x000B0000, 0xFFFFFFFF, 0, 0, 0, MEM});
  // The capped fill is 0x10000 bytes long, so its last zero is at offset 0xFFFF.
  EXPECT_EQ(guest_bytes(MEM + 0xFFFF, 2), (Bytes{0, 0xEE}));
}

TEST_F(MiscTest, AmAppReportsTheMountedDlc) {
  mount_dlc();
  const auto lo = static_cast<std::uint32_t>(DLC_ID);
  const auto hi = static_cast<std::uint32_t>(DLC_ID >> 32);
  // The title ID travels as two words, low half first.
  send("am:app", {0x10010000, 0, lo, hi});
  EXPECT_EQ(words(3), (Words{0x10010080, 0, 3}));
  send("am:app", {0x10010000, 0, lo + 1, hi});
  EXPECT_EQ(words(2), (Words{0x10010040, NOT_FOUND}));

  // By index: 5, 1 (none), 0.
  system->memory->write_u16(MEM, 5);
  system->memory->write_u16(MEM + 2, 1);
  system->memory->write_u16(MEM + 4, 0);
  // Three indices are read from MEM and the records go to MEM + 0x100. A record keeps the slot of
  // its index in the request: the unknown index 1 leaves the second slot untouched, and index 0
  // still lands in the third, at 0x130.
  send("am:app", {0x10020000, 0, lo, hi, 3, 0, MEM, 0, MEM + 0x100});
  EXPECT_EQ(words(2), (Words{0x10020040, 0}));
  EXPECT_EQ(guest_bytes(MEM + 0x100, 24), content_record(5, 0x15, 0, 0x20, false));
  EXPECT_EQ(guest_bytes(MEM + 0x118, 24), Bytes(24, 0xEE));
  EXPECT_EQ(guest_bytes(MEM + 0x130, 24), content_record(0, 0x10, 0, 0x40, true));

  // By position: from 1, asking for 5, two exist.
  send("am:app", {0x10030000, 5, 0, lo, hi, 1, 0, MEM + 0x200});
  EXPECT_EQ(words(3), (Words{0x10030080, 0, 2}));
  EXPECT_EQ(guest_bytes(MEM + 0x200, 24), content_record(2, 0x12, 0x4000, 0x80, true));
  EXPECT_EQ(guest_bytes(MEM + 0x218, 24), content_record(5, 0x15, 0, 0x20, false));
  // Starting at 3, the number of contents, is not an error: the reply is success with a count of
  // zero.
  send("am:app", {0x10030000, 5, 0, lo, hi, 3, 0, MEM + 0x200});
  EXPECT_EQ(words(3), (Words{0x10030080, 0, 0}));
}

TEST_F(MiscTest, AmAppTitleAndTicketRecords) {
  mount_dlc();
  system->memory->write_u32(MEM, 0x12345678);  // no such title
  system->memory->write_u32(MEM + 4, 0x00040000);
  system->memory->write_u32(MEM + 8, static_cast<std::uint32_t>(DLC_ID));
  system->memory->write_u32(MEM + 12, static_cast<std::uint32_t>(DLC_ID >> 32));
  // Both titles are processed although the first is unknown. The reply reports the failure, yet
  // the DLC's record is written in the second slot, at 0x118.
  send("am:app", {0x10050000, 0, 2, 0, MEM, 0, MEM + 0x100});
  EXPECT_EQ(words(2), (Words{0x10050040, NOT_FOUND}));
  EXPECT_EQ(guest_bytes(MEM + 0x100, 24), Bytes(24, 0xEE));
  // The expected title record: the ID in the first 8 bytes and version 0x0410 in little-endian
  // order at bytes 16 and 17.
  Bytes title(24, 0);
  base::store_le(title.data(), DLC_ID);
  title[16] = 0x10;
  title[17] = 0x04;
  title[20] = 0x40;
  EXPECT_EQ(guest_bytes(MEM + 0x118, 24), title);
  send("am:app", {0x10050000, 0, 1, 0, MEM + 8, 0, MEM + 0x200});
  EXPECT_EQ(words(2), (Words{0x10050040, 0}));
  // A count of zero succeeds, even though the first ID at MEM matches no title.
  send("am:app", {0x10050000, 0, 0, 0, MEM, 0, MEM + 0x200});
  EXPECT_EQ(words(2), (Words{0x10050040, 0}));
  // No game image, so no update.
  send("am:app", {0x100D0000, 0, 1, 0, MEM + 8, 0, MEM + 0x300});
  EXPECT_EQ(words(2), (Words{0x100D0040, NOT_FOUND}));

  const auto lo = static_cast<std::uint32_t>(DLC_ID);
  const auto hi = static_cast<std::uint32_t>(DLC_ID >> 32);
  // Word 4 is the position to start from. There is one record, so starting at 1 returns none and
  // starting at 0 returns it.
  send("am:app", {0x10070000, 1, lo, hi, 1, 0, MEM + 0x400});
  EXPECT_EQ(words(3), (Words{0x10070080, 0, 0}));
  EXPECT_EQ(guest_bytes(MEM + 0x400, 24), Bytes(24, 0xEE));
  send("am:app", {0x10070000, 1, lo, hi, 0, 0, MEM + 0x400});
  EXPECT_EQ(words(3), (Words{0x10070080, 0, 1}));
  // The record from command 0x1007 matches the title record except for byte 20, which is zero
  // here.
  title[20] = 0;
  EXPECT_EQ(guest_bytes(MEM + 0x400, 24), title);
}

// Guest-sized counts: the arrays must lie whole in mapped memory, or nothing is written.
TEST_F(MiscTest, AmAppRecordArraysStayInsideTheMemoryTheGuestHolds) {
  mount_dlc();
  const auto lo = static_cast<std::uint32_t>(DLC_ID);
  const auto hi = static_cast<std::uint32_t>(DLC_ID >> 32);
  constexpr std::uint32_t END = MEM + MEM_SIZE;
  constexpr std::uint32_t INVALID_POINTER = 0xD8E007F6;
  // The huge counts guard against 32-bit wrapping: 0x80000000 IDs of 8 bytes, or as many records
  // of 24, come to 0 modulo 2^32 and would seem to fit. At END - 24 there is room for exactly one
  // record, so a count of 1 passes and 2 is refused whole. The last two rows show that the size is
  // judged by the contents that remain, not by the 5 asked for: from position 0 three remain and
  // do not fit, from position 2 one remains and does.
  const struct {
    Words request;
    Words reply;
    std::uint32_t output;
    std::uint32_t records;  // written from the output address
  } cases[] = {
      {{0x10050000, 0, 0xFFFFFFFF, 0, MEM, 0, MEM + 0x100},
       {0x10050040, INVALID_POINTER},
       MEM + 0x100,
       0},
      {{0x100D0000, 0, 0x80000000, 0, MEM, 0, MEM + 0x100},
       {0x100D0040, INVALID_POINTER},
       MEM + 0x100,
       0},
      {{0x10050000, 0, 2, 0, END - 8, 0, MEM + 0x100},
       {0x10050040, INVALID_POINTER},
       MEM + 0x100,
       0},  // the second title ID lies past the mapping
      {{0x10050000, 0, 1, 0, MEM, 0, END - 24}, {0x10050040, 0}, END - 24, 1},
      {{0x10050000, 0, 2, 0, MEM, 0, END - 24}, {0x10050040, INVALID_POINTER}, END - 24, 0},
      {{0x10020000, 0, lo, hi, 0xFFFFFFFF, 0, MEM + 0x800, 0, MEM + 0x100},
       {0x10020040, INVALID_POINTER},
       MEM + 0x100,
       0},
      {{0x10030000, 5, 0, lo, hi, 0, 0, END - 24}, {0x10030040, INVALID_POINTER}, END - 24, 0},
      {{0x10030000, 5, 0, lo, hi, 2, 0, END - 24}, {0x10030080, 0, 1}, END - 24, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.request[0] << " " << c.request[2]);
    // The cases share this memory, so each one starts from a fresh fill; otherwise records left by
    // an earlier case would be counted as written.
    system->memory->write_bytes(MEM, Bytes(MEM_SIZE, 0xEE));
    system->memory->write_u32(MEM, lo);  // the title IDs: the DLC's, then another
    system->memory->write_u32(MEM + 4, hi);
    system->memory->write_u32(MEM + 0x800, 0);  // content indices 0 and 0
    for (std::uint32_t i = 0; i < WORDS; ++i) buffer().write(i, FILL);
    for (std::uint32_t i = 0; i < c.request.size(); ++i) buffer().write(i, c.request[i]);
    dispatch(*system, SessionTarget{"am:app", 0});
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply);
    // Three slots are enough for any case here. The limit at END keeps the test itself from
    // reading past the mapping, as at END - 24, where only one slot is left.
    const std::uint32_t span = std::min(END - c.output, 3 * 24u);
    const Bytes after = guest_bytes(c.output, span);
    std::uint32_t written = 0;
    // Counts slots from the start that differ from the fill, and stops at the first untouched one.
    while (24 * (written + 1) <= span &&
           Bytes(after.begin() + 24 * written, after.begin() + 24 * (written + 1)) !=
               Bytes(24, 0xEE)) {
      ++written;
    }
    EXPECT_EQ(written, c.records);
  }
}

}  // namespace
}  // namespace velmor::core::services
