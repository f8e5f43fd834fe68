// boss: registered task IDs and the two properties that list them, the kept translate words,
// and the fixed answers.
#include "velmor-core/src/services/boss/boss.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

// The scratch range mapped in SetUp is 0x3000 bytes long, so it holds the names here and the
// property output 0x1000 above.
constexpr std::uint32_t NAMES = 0x08000000;
constexpr std::uint32_t BOSS_OUT = 0x08001000;

class BossTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    map_scratch(NAMES, 0x3000);
  }
  // Writes the characters without a terminating zero, so the size given on registration alone
  // decides where a name ends.
  void put_name(std::uint32_t at, const std::string& name) const {
    system->memory->write_bytes(
        at, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  }
  // Registers size bytes at the address; the reply keeps the two translate words.
  void register_task(std::uint32_t size, std::uint32_t address) {
    // The descriptor carries the size above its low four bits: 11 bytes give (11 << 4) | 0xA =
    // 0xBA.
    send("boss:U", {0x000B00C2, size, 0, 0, 0x00000000 | (size << 4) | 0xA, address});
    EXPECT_EQ(words(4), (Words{0x000B0042, 0, (size << 4) | 0xA, address}));
  }
  Bytes property(std::uint16_t id, std::uint32_t size) {
    send("boss:U", {0x00160082, id, size, (size << 4) | 0xC, BOSS_OUT});
    EXPECT_EQ(words(5), (Words{0x00160082, 0, size, (size << 4) | 0xC, BOSS_OUT}));
    // At most 0x40 bytes are read back, however large the requested size is.
    return guest_bytes(BOSS_OUT, std::min<std::uint32_t>(size, 0x40));
  }
};

TEST_F(BossTest, TaskIdsAreKeptOnceAndListedInOrder) {
  put_name(NAMES, "tasknameXYZ");
  put_name(NAMES + 0x10, "ab");
  put_name(NAMES + 0x20, "third");
  register_task(11, NAMES);
  register_task(8, NAMES);  // the same first eight bytes
  register_task(2, NAMES + 0x10);
  register_task(5, NAMES + 0x20);
  // Address 0 is outside the scratch range. The registration still succeeds and adds an ID of
  // value 0, the fourth entry below.
  register_task(16, 0);
  // The first character lands in the lowest byte: "ab" is 0x61, 0x62 and becomes 0x6261. The
  // 11-byte and 8-byte names share "taskname", so they make one entry.
  EXPECT_EQ(system->service_states.boss.tasks,
            (std::vector<std::uint64_t>{0x656D616E6B736174, 0x6261, 0x6472696874, 0}));
  // Unregistering from address 0 also yields the value 0, which removes that entry and leaves
  // three.
  send("boss:U", {0x000C0082, 8, 0, 0x8A, 0});
  EXPECT_EQ(system->service_states.boss.tasks.size(), 3u);

  // Property 0x35 is the number of tasks, little-endian and cut to the requested size, so one byte
  // is enough for 3.
  EXPECT_EQ(property(0x35, 4), (Bytes{3, 0, 0, 0}));
  EXPECT_EQ(property(0x35, 1), (Bytes{3}));
  const Bytes ids = property(0x36, 16);
  EXPECT_EQ(ids, (Bytes{'t', 'a', 's', 'k', 'n', 'a', 'm', 'e', 'a', 'b', 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(guest_bytes(BOSS_OUT + 16, 8), Bytes(8, 0xEE));  // the third ID does not fit

  // BOSS_OUT still holds the IDs from the previous call, so six zeros show that a property outside
  // the two lists is really written as zeros.
  const Bytes other = property(0x20, 6);
  EXPECT_EQ(other, Bytes(6, 0));
  // A size past the cap is answered as asked; only 0x10000 bytes are written.
  send("boss:U", {0x00160082, 0x35, 0x20000, 0, 0});
  EXPECT_EQ(word(2), 0x20000u);
}

TEST_F(BossTest, UnregisterRemovesTheEqualValue) {
  put_name(NAMES, "one");
  put_name(NAMES + 0x10, "two");
  register_task(3, NAMES);
  register_task(3, NAMES + 0x10);
  // The tasks were registered through boss:U and one is removed through boss:P, so both names must
  // work on the same state.
  send("boss:P", {0x000C0082, 3, 0, 0x3A, NAMES});
  EXPECT_EQ(words(4), (Words{0x000C0042, 0, 0x3A, NAMES}));
  EXPECT_EQ(system->service_states.boss.tasks, (std::vector<std::uint64_t>{0x6F7774}));
  EXPECT_EQ(property(0x35, 2), (Bytes{1, 0}));
}

TEST_F(BossTest, FixedAnswersByCommand) {
  struct Case {
    std::uint32_t header;
    Words reply;
  };
  // Words 1-2 are 8 and 9, the rest 7: a keep reply hands back the request's translate words.
  const std::vector<Case> cases = {
      {0x00010082, {0x00010040, 0, 9}},          {0x00040000, {0x00040080, 0, 0, 7}},
      {0x00050042, {0x00050042, 0, 9, 7}},       {0x00100042, {0x001000C2, 0, 0, 0, 9, 7}},
      {0x00190000, {0x00190080, 0, 0, 7}},       {0x00200042, {0x00200102, 0, 0, 0, 0, 9, 7}},
      {0x00270000, {0x00270040, 0xC8A0F843, 9}}, {0x002D0000, {0x002D0040, 0xC8A0F843, 9}},
      {0x00300000, {0x003000C0, 0, 0, 0, 7}},    {0x00320000, {0x00320140, 0, 0, 0, 0, 0, 7}},
  };
  for (const Case& c : cases) {
    // Distinct request words show where each reply word came from. For 0x00100042 the 9 and 7 move
    // from words 2-3 to words 4-5, while the 9 after the reply 0x00010040 is simply word 2 left
    // untouched.
    send("boss:U", {c.header, 8, 9, 7, 7, 7, 7, 7});
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply) << std::hex << c.header;
  }
  // Only the low byte is kept: 0x1234 is stored and command 0x000A returns 0x34.
  send("boss:U", {0x00090040, 0x1234});
  send("boss:U", {0x000A0000});
  EXPECT_EQ(words(3), (Words{0x000A0080, 0, 0x34}));
  send("boss:U", {0x00380000});
  EXPECT_EQ(words(2), (Words{0x00380040, 0}));
  EXPECT_EQ(word(7), 0u);  // the dispatcher's empty success
}

TEST_F(BossTest, TaskFinishEventIsMadeOnce) {
  send("boss:U", {0x001F0000});
  EXPECT_EQ(words(3), (Words{0x001F0042, 0, 0}));
  const std::uint32_t first = word(3);
  send("boss:P", {0x001F0000});
  const std::uint32_t second = word(3);
  // Each request hands out a new handle, but both handles must lead to the same kernel event.
  EXPECT_NE(first, second);
  kernel::Kernel& k = *system->kernel;
  EXPECT_EQ(k.handles.get(first), k.handles.get(second));
  EXPECT_EQ(k.handles.name_of(first), "BOSS:task finish");
  EXPECT_EQ(k.objects.as<kernel::Event>(*k.handles.get(first))->name, "BOSS:task finish");
}

}  // namespace
}  // namespace velmor::core::services
