// The configuration service: replies by command, block contents by size, and the region of a
// product code.
#include "velmor-core/src/services/cfg/cfg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

// Sends configuration requests through the service fixture and compares the reply words and guest
// memory with literal values. The block helper and the refusal test refill the scratch range at
// OUT with 0xEE before a request, so a byte the service left alone can be told from a zero it
// wrote. Values a test sets in system->config decide its later replies, so they must be in place
// before the request is sent.
constexpr std::uint32_t OUT = 0x08000000;
constexpr std::uint32_t SCRATCH = 0x2000;

class CfgTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // Twelve characters, two more than the nickname block takes, so the tests also see the cut
    // after the tenth.
    system->config.nickname = "Abcdefghijkl";
    map_scratch(OUT, SCRATCH);
  }
  // The size bytes written for the block, and one byte past them that must stay as it was.
  std::vector<std::uint8_t> block(std::uint32_t id, std::uint32_t size) {
    system->memory->write_bytes(OUT, std::vector<std::uint8_t>(SCRATCH, 0xEE));
    send("cfg:u", {0x00010082, size, id, 0, OUT});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00010040, 0}));
    // This guard byte must be mapped too, so size has to stay below SCRATCH.
    EXPECT_EQ(guest_bytes(OUT + size, 1)[0], 0xEE) << "past the block";
    return guest_bytes(OUT, size);
  }
};

using Bytes = std::vector<std::uint8_t>;

TEST_F(CfgTest, BlocksFillTheirSizeWithContentThenZeros) {
  struct Case {
    std::uint32_t id;
    std::uint32_t size;
    Bytes expected;
  };
  Bytes name(0x1C, 0);
  // UTF-16 units with a zero high byte: 'A' at 0, then lower case, 'b' at 2 up to 'j' at 18. Bytes
  // 20 to 27 stay zero.
  for (std::size_t i = 0; i < 10; ++i)
    name[2 * i] = static_cast<std::uint8_t>('A' + (i ? 0x20 : 0) + i);
  // The odd sizes pin what happens to an element that does not fit. Five bytes hold two name
  // units, as a third would need six. Seven bytes hold one float, since 1 + (7 - 4) / 4 is 1, and
  // three hold none.
  const std::vector<Case> cases = {
      {0x000A0000, 0x1C, name},
      {0x000A0000, 5, {'A', 0, 'b', 0, 0}},
      {0x00050005, 8, {0, 0, 0x78, 0x42, 0, 0x80, 0x90, 0x43}},
      {0x00050005, 3, {0, 0, 0}},
      {0x00050005, 7, {0, 0, 0x78, 0x42, 0, 0, 0}},
      {0x000B0000, 4, {0, 0, 0, 110}},
      {0x000B0001, 6, {0, 0, 0, 110, 0, 0}},
      {0x00090000, 4, {0x01, 0, 0, 0}},
      {0x00090000, 10, {0x01, 0, 0, 0, 0, 0, 0x4D, 0x56, 0, 0}},
      {0x00070001, 2, {1, 0}},
      {0x000A0001, 1, {0}},
      {0x000A0001, 2, {1, 1}},
      {0x000A0002, 1, {1}},
      {0x000D0000, 3, {1, 1, 0}},
      {0x00020000, 40, Bytes(40, 0)},
      {0x000C0000, 0, {}},
  };
  // Region 2 makes the country byte 110 in the cases that expect it.
  system->config.region = 2;
  for (const Case& c : cases) {
    EXPECT_EQ(block(c.id, c.size), c.expected) << std::hex << c.id << " size " << c.size;
  }
}

TEST_F(CfgTest, AllEightStereoFloatsAndTheRegionOneCountry) {
  const Bytes floats = block(0x00050005, 0x20);
  // Offset 28 is the eighth and last float, and 16 the fifth.
  EXPECT_EQ(base::load_le<std::uint32_t>(floats.data() + 28), 0x41AC8F5Cu);
  EXPECT_EQ(base::load_le<std::uint32_t>(floats.data() + 16), 0x41200000u);
  EXPECT_EQ(block(0x000B0000, 4), (Bytes{0, 0, 0, 49}));
}

TEST_F(CfgTest, ALargeBlockIsZeroedPastItsContentInPieces) {
  // Large enough to need two zero pieces after the 32 content bytes: 0x1000, then the remaining
  // 0x7E0.
  const Bytes bytes = block(0x000A0000, 0x1800);
  EXPECT_EQ(bytes[0], 'A');
  EXPECT_EQ(bytes[18], 'j');
  EXPECT_EQ(std::count(bytes.begin() + 20, bytes.end(), 0), 0x1800 - 20);
}

// A block that would not fit in writable memory, or wrap, is refused before any byte is written.
TEST_F(CfgTest, ABlockOutsideMappedMemoryIsRefusedWhole) {
  // The first two cases sit on either side of the limit: SCRATCH bytes fit exactly and one more
  // does not. The fourth starts four bytes before the end and needs eight, and the last wraps past
  // the top of the address space.
  const struct {
    std::uint32_t address;
    std::uint32_t size;
    std::uint32_t result;
  } cases[] = {
      {OUT, SCRATCH, 0},
      {OUT, SCRATCH + 1, 0xD8E007F6},
      {OUT, 0xFFFFFFFF, 0xD8E007F6},  // 4 GiB from the scratch: past everything, and wrapping
      {OUT + SCRATCH - 4, 8, 0xD8E007F6},
      {0xFFFFFFF0, 0x20, 0xD8E007F6},
  };
  for (const auto& c : cases) {
    system->memory->write_bytes(OUT, std::vector<std::uint8_t>(SCRATCH, 0xEE));
    request({0x00010082, c.size, 0x000A0000, 0, c.address});
    dispatch(*system, SessionTarget{"cfg:u", 0});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x00010040, c.result})) << std::hex << c.size;
    const Bytes after = guest_bytes(OUT, SCRATCH);
    const auto untouched = std::count(after.begin(), after.end(), std::uint8_t{0xEE});
    // An accepted request overwrites the whole range with content and zeros, so no 0xEE is left; a
    // refused one must leave all of them.
    EXPECT_EQ(untouched, c.result == 0 ? 0 : SCRATCH) << std::hex << c.size;
  }
}

TEST_F(CfgTest, CommandsAnswerFromTheConfig) {
  struct Case {
    std::uint32_t header;
    std::vector<std::uint32_t> reply;
  };
  system->config.region = 1;
  system->config.new_3ds_reported = 1;
  const std::vector<Case> cases = {
      {0x00020000, {0x00020080, 0, 1}}, {0x00030040, {0x000300C0, 0, 0x33415A55, 0x00005255}},
      {0x00040000, {0x00040080, 0, 1}}, {0x00050000, {0x00050080, 0, 3}},
      {0x00060000, {0x00060080, 0, 1}},
  };
  for (const Case& c : cases) {
    send("cfg:s", {c.header});
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply) << std::hex << c.header;
  }
  // The other outcome of the two commands whose answers depend on the config.
  system->config.region = 0;
  system->config.new_3ds_reported = 0;
  send("cfg:i", {0x00040000});
  EXPECT_EQ(word(2), 0u);
  send("cfg:i", {0x00050000});
  EXPECT_EQ(word(2), 0u);
}

TEST_F(CfgTest, OtherIdsAreDeclinedAndWriteNoBlock) {
  // Cfg declines both ids, yet the title still gets a one-word reply with result 0, and the output
  // address is left unwritten.
  send("cfg:u", {0x00070082, 4, 0x000A0000, 0, OUT});
  EXPECT_EQ(word(0), 0x00070040u);
  EXPECT_EQ(word(1), 0u);
  send("cfg:s", {0x04010082, 4, 0x000A0000, 0, OUT});
  EXPECT_EQ(word(0), 0x04010040u);
  EXPECT_EQ(guest_bytes(OUT, 4), Bytes(4, 0xEE));
}

TEST(RegionFromProductCode, LastCharacterThatIsNotBlankDecides) {
  struct Case {
    std::string code;
    std::uint8_t region;
  };
  // The explicit lengths keep the embedded NULs, which a plain literal would end at. Lower case
  // "j" is not 'J', so it falls to region 1.
  const std::vector<Case> cases = {
      {"CTR-P-QVNE", 1},
      {"CTR-P-QVNJ", 0},
      {"CTR-P-QVNP", 2},
      {std::string("CTR-P-QVNJ \0\0 ", 14), 0},
      {std::string("CTR-P-QVNP\0\0\0\0", 14), 2},
      {"", 1},
      {std::string("  \0 ", 4), 1},
      {"j", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(region_from_product_code(c.code), c.region) << c.code;
}

}  // namespace
}  // namespace velmor::core::services
