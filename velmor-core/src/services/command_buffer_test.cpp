/*
 * Checks how command buffer words map to guest bytes, and the exact reply words each reply form
 * leaves. The fixture maps pages at a fixed address, a test lays a buffer over them, writes a
 * request or calls a reply, then reads the words back. The later tests place buffers across a page
 * edge or on unmapped memory, where the words and the memory's record of unmapped accesses must
 * agree.
 */
#include "velmor-core/src/services/command_buffer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;
constexpr std::uint32_t PAGE = 0x00200000;

class CommandBufferTest : public ::testing::Test {
 protected:
  memory::GuestMemory mem{0, 0x4000000};

  // Two pages at PAGE, on physical pages that are not neighbours, so a word across the edge
  // only comes out right when it is put together from both.
  void map_two_pages(bool second = true) {
    const auto first_page = mem.physical().alloc(memory::MemoryRegion::Base, 0x1000);
    (void)mem.physical().alloc(memory::MemoryRegion::Base, 0x1000);
    const auto second_page = mem.physical().alloc(memory::MemoryRegion::Base, 0x1000);
    mem.map(PAGE, first_page->phys, 0x1000, 3, memory::MemoryKind::Private);
    // Without the second mapping, PAGE + 0x1000 stays unmapped although its physical page was
    // allocated.
    if (second) mem.map(PAGE + 0x1000, second_page->phys, 0x1000, 3, memory::MemoryKind::Private);
  }
  Words words(const CommandBuffer& b, std::uint32_t count) const {
    Words out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(b.read(i));
    return out;
  }
};

TEST_F(CommandBufferTest, ReplyForms) {
  map_two_pages();
  const CommandBuffer b(mem, PAGE);
  // The low half of a reply header holds the normal word count from bit 6 up and the translate
  // count below it: 0x40 is one normal word, the result, and 0x42 adds two translate words.
  b.reply_result(0x0012, kernel::ResultCode{0xD8E007F7});
  EXPECT_EQ(words(b, 2), (Words{0x00120040, 0xD8E007F7}));
  b.reply_handle(0x0005, 0x10003);
  EXPECT_EQ(words(b, 4), (Words{0x00050042, 0, 0x10, 0x10003}));
  b.reply_words(0x000B, {});
  EXPECT_EQ(words(b, 2), (Words{0x000B0040, 0}));
  // The result counts as a normal word, so three values make four: 4 << 6 is 0x100.
  b.reply_words(0x000E, {1, 2, 3});
  EXPECT_EQ(words(b, 5), (Words{0x000E0100, 0, 1, 2, 3}));
}

TEST_F(CommandBufferTest, KeepTranslateHandsTheRequestsTranslateWordsBack) {
  map_two_pages();
  const CommandBuffer b(mem, PAGE);
  // Two normal words, two translate words (a copied handle).
  const std::array<std::uint32_t, 5> request{0x00110082, 0x111, 0x222, 0x0, 0x10042};
  for (std::uint32_t i = 0; i < request.size(); ++i) b.write(i, request[i]);
  b.reply_words_keep_translate(0x00110082, {});
  EXPECT_EQ(words(b, 4), (Words{0x00110042, 0, 0x0, 0x10042}));

  // With values the translate words come after them, read before they were overwritten.
  for (std::uint32_t i = 0; i < request.size(); ++i) b.write(i, request[i]);
  // Three values fill words 2 to 4, and the request's translate words sat in 3 and 4. They move to
  // 5 and 6, and the count becomes (4 << 6) | 2 = 0x102.
  const std::array<std::uint32_t, 3> values{7, 8, 9};
  b.reply_words_keep_translate(0x00110082, values);
  EXPECT_EQ(words(b, 7), (Words{0x00110102, 0, 7, 8, 9, 0x0, 0x10042}));
}

TEST_F(CommandBufferTest, WordsAtThePageEdge) {
  map_two_pages();
  // 0xFFC is the last word wholly inside the page; 0xFFD-0xFFF cross into the next one.
  for (std::uint32_t offset = 0xFF8; offset <= 0xFFF; ++offset) {
    SCOPED_TRACE(offset);
    // Clears 0xFF8 to 0x1003, which covers the furthest word, 0xFFF to 0x1002, so no bytes of an
    // earlier offset can satisfy the checks.
    std::array<std::uint8_t, 12> zeros{};
    mem.write_bytes(PAGE + 0xFF8, zeros);
    const CommandBuffer b(mem, PAGE + offset);
    b.write(0, 0x44332211);
    EXPECT_EQ(b.read(0), 0x44332211u);
    std::array<std::uint8_t, 4> bytes{};
    // Reading the bytes past the buffer class proves their little-endian order; a split that was
    // wrong the same way in write and read would pass the check above.
    mem.read_bytes(PAGE + offset, bytes);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
  }
  EXPECT_TRUE(mem.unmapped_counts().empty());
}

TEST_F(CommandBufferTest, AWordHalfOnAnUnmappedPageKeepsItsMappedHalf) {
  map_two_pages(false);
  // Bytes 0x11 and 0x22 land at 0xFFE and 0xFFF; 0x33 and 0x44 fall on the unmapped page and read
  // back as zero.
  const CommandBuffer b(mem, PAGE + 0xFFE);
  b.write(0, 0x44332211);
  EXPECT_EQ(b.read(0), 0x2211u);
  EXPECT_TRUE(mem.unmapped_counts().contains(PAGE + 0x1000));
}

TEST_F(CommandBufferTest, UnmappedWordsReadZeroExceptTheMailbox) {
  const CommandBuffer mailbox(mem, memory::HOST_MAILBOX_VADDR);
  mailbox.write(3, 0x1234);
  EXPECT_EQ(mem.mailbox()[3], 0x1234u);
  EXPECT_EQ(mailbox.read(3), 0x1234u);

  const CommandBuffer nowhere(mem, 0x30000000);
  nowhere.write(0, 5);
  EXPECT_EQ(nowhere.read(0), 0u);
  EXPECT_TRUE(mem.unmapped_counts().contains(0x30000000));
}

TEST_F(CommandBufferTest, StaticBufferDescriptorsOfTheThread) {
  map_two_pages();
  const std::uint32_t tls = PAGE + 0x200;
  // Descriptors are word pairs from tls + 0x180, so index 1 starts 8 bytes in. The first word
  // carries the size from bit 14 up, the second the address.
  mem.write_u32(tls + 0x180 + 8, (0x100u << 14) | 2);
  mem.write_u32(tls + 0x184 + 8, 0x08001000);
  EXPECT_EQ(read_static_buffer(mem, tls, 1), (StaticBuffer{0x08001000, 0x100}));
  EXPECT_EQ(read_static_buffer(mem, tls, 0), (StaticBuffer{0, 0}));
  EXPECT_EQ(command_buffer_of(mem, tls).address(), tls + 0x80);
}

TEST_F(CommandBufferTest, RequestWordsAsBytes) {
  map_two_pages();
  const CommandBuffer b(mem, PAGE);
  b.write(1, 0x44332211);
  b.write(2, 0x88776655);
  b.write(3, 0xCCBBAA99);
  using ByteList = std::vector<std::uint8_t>;
  struct Case {
    std::uint32_t first, count;
    std::size_t most;
    ByteList bytes;
  };
  // The length is four bytes per word, capped by `most`: a cap of 9 cuts the third word after one
  // byte, and a cap of 40 adds nothing to a single word.
  const std::array<Case, 4> cases{{
      {1, 3, 12, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}},
      {1, 3, 9, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}},
      {2, 1, 40, {0x55, 0x66, 0x77, 0x88}},
      {3, 0, 8, {}},
  }};
  for (const Case& c : cases) {
    EXPECT_EQ(b.read_bytes(c.first, c.count, c.most), c.bytes) << c.first << " " << c.count;
  }
}

}  // namespace
}  // namespace velmor::core::services
