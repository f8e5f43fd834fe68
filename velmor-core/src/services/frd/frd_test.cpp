// frd:u and frd:a: the fixed answers by ID, the profile, screen name and Mii, and the network
// answer for what is not listed.
#include "velmor-core/src/services/frd/frd.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "velmor-core/src/services/system_archives/mii_record.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;

// Checks the reply words against fixed tables and against the Mii record built directly from the
// same nickname. FILL marks words a reply must leave alone, so a FILL after the last expected word
// catches a reply that writes too far. The config is set before each send that depends on it.
class FrdTest : public ServiceFixture {};

TEST_F(FrdTest, RepliesByCommand) {
  struct Case {
    std::uint16_t id;
    Words reply;
  };
  // Different values for region and language show up in separate bytes of the profile word,
  // 0x03006E02.
  system->config.region = 2;
  system->config.language = 3;
  // IDs 3, 28 and 51 are declined by the handler and get the error in word 1. ID 35 is answered by
  // it and carries the same code in word 2, after a success.
  const std::vector<Case> cases = {
      {1, {0x00010080, 0, 0, FILL}},
      {3, {0x00030040, 0xC8809C0C, FILL}},
      {4, {0x00040040, 0, FILL}},
      {5, {0x00050140, 0, 0, 0, 0, 0, FILL}},
      {6, {0x00060100, 0, 0, 0, 0, FILL}},
      {7, {0x000700C0, 0, 0x03006E02, 2, FILL}},
      {11, {0x000B0080, 0, 1, FILL}},
      {13, {0x000D0140, 0, 0, 0, 0, 0, FILL}},
      {15, {0x000F0280, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, FILL}},
      {18, {0x00120040, 0, FILL}},
      {26, {0x001A0040, 0, FILL}},
      {28, {0x001C0040, 0xC8809C0C, FILL}},
      {35, {0x00230080, 0, 0xC8809C0C, FILL}},
      {39, {0x00270080, 0, 0, FILL}},
      {50, {0x00320040, 0, FILL}},
      {51, {0x00330040, 0xC8809C0C, FILL}},
  };
  for (const Case& c : cases) {
    // The FILL words after the header make sure that zeros in the reply were written and not left
    // over.
    send("frd:a", {std::uint32_t{c.id} << 16, FILL, FILL});
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply) << c.id;
  }
}

TEST_F(FrdTest, ScreenNameIsTheTrimmedNicknameOrPlayer) {
  struct Case {
    std::string nickname;
    std::u16string expected;
  };
  // Blanks alone fall back to "Player", and twelve letters are cut to ten.
  const std::vector<Case> cases = {
      {"   \t", u"Player"}, {"  Robin ", u"Robin"}, {"Abcdefghijkl", u"Abcdefghij"}};
  for (const Case& c : cases) {
    system->config.nickname = c.nickname;
    send("frd:u", {0x00090000});
    ASSERT_EQ(word(0), 0x000901C0u);
    ASSERT_EQ(word(1), 0u);
    std::u16string got;
    for (std::uint32_t i = 0; i < 12; ++i) {
      const std::uint32_t w = word(2 + i / 2);
      // Two units share a word, the even one in the low half: unit 3 is the upper half of word 3.
      got.push_back(static_cast<char16_t>(i % 2 == 0 ? w & 0xFFFF : w >> 16));
    }
    std::u16string want = c.expected;
    // Pads to the full twelve units, so the unused ones must be zero as well.
    want.resize(12, u'\0');
    EXPECT_EQ(got, want) << c.nickname;
    EXPECT_EQ(word(8), FILL);
  }
}

TEST_F(FrdTest, MiiIsTheDefaultRecordInWords2To25) {
  system->config.nickname = "Robin";
  send("frd:u", {0x000A0000});
  // 0x640 is 25 << 6: the result word and the 24 words of the record.
  EXPECT_EQ(word(0), 0x000A0640u);
  EXPECT_EQ(word(1), 0u);
  const system_archives::MiiRecord record = system_archives::default_mii_record("Robin");
  for (std::uint32_t i = 0; i < 24; ++i) {
    EXPECT_EQ(word(2 + i), base::load_le<std::uint32_t>(record.data() + 4 * i)) << i;
  }
  EXPECT_EQ(word(26), FILL);
}

}  // namespace
}  // namespace velmor::core::services
