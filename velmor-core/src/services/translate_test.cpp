/*
 * Checks the descriptor helpers and read_translate against request words written into mapped guest
 * memory. The fixture maps one page and lays a CommandBuffer over it; put() fills that buffer from
 * word 0, and the reader then takes its limits from the header passed to it. Accepted requests are
 * compared parameter by parameter, refused ones by their exact message.
 */
#include "velmor-core/src/services/translate.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services {
namespace {

constexpr std::uint32_t PAGE = 0x00200000;

class Translate : public ::testing::Test {
 protected:
  memory::GuestMemory mem{0, 0x4000000};
  CommandBuffer buffer{mem, PAGE};

  void SetUp() override {
    // The page has to be mapped before put() runs, because the buffer's words live at PAGE in
    // guest memory.
    const auto page = mem.physical().alloc(memory::MemoryRegion::Base, 0x1000);
    mem.map(PAGE, page->phys, 0x1000, 3, memory::MemoryKind::Private);
  }
  void put(std::initializer_list<std::uint32_t> words) {
    std::uint32_t i = 0;
    for (const std::uint32_t word : words) buffer.write(i++, word);
  }
};

TEST_F(Translate, DescriptorWords) {
  EXPECT_EQ(copy_handles_descriptor(1), COPY_HANDLE_DESCRIPTOR);
  EXPECT_EQ(copy_handles_descriptor(2), COPY_TWO_HANDLES_DESCRIPTOR);
  EXPECT_EQ(move_handles_descriptor(1), MOVE_HANDLE_DESCRIPTOR);
  EXPECT_EQ(static_buffer_descriptor(0x200), (0x200u << 14) + 2);
  // The size gives 0x10 << 14 = 0x40000, the index 1 << 10 = 0x400, and the kind adds 2.
  EXPECT_EQ(static_buffer_descriptor(0x10, 1), 0x00040402u);
}

TEST_F(Translate, ReadsEachKindInOrder) {
  // One normal word, then: two copied handles, a moved handle, static buffer 1, the process ID.
  put({0x00010049, 0xAB, 0x04000000, 0x10001, 0x10002, 0x10, 0x10003, 0x00040402, 0x08000000, 0x20,
       0x22});
  const auto parameters = read_translate(buffer, 0x00010049);
  ASSERT_TRUE(parameters) << parameters.error().message;
  ASSERT_EQ(parameters->size(), 4u);
  EXPECT_EQ(std::get<HandleParameter>((*parameters)[0]),
            (HandleParameter{false, {0x10001, 0x10002}}));
  EXPECT_EQ(std::get<HandleParameter>((*parameters)[1]), (HandleParameter{true, {0x10003}}));
  EXPECT_EQ(std::get<StaticBufferParameter>((*parameters)[2]),
            (StaticBufferParameter{1, 0x10, 0x08000000}));
  EXPECT_EQ(std::get<ProcessIdParameter>((*parameters)[3]), (ProcessIdParameter{0x22}));
  // This header has one normal word and no translate words. The result is empty although
  // descriptors still follow in the buffer.
  EXPECT_TRUE(read_translate(buffer, 0x00010040)->empty());
}

TEST_F(Translate, RefusesWhatDoesNotDescribeItself) {
  const struct {
    std::uint32_t header;
    std::uint32_t descriptor;
    const char* message;
  } cases[] = {
      {0x00010002, 0x04000000,
       "translate descriptor 0x04000000 at word 1 runs past the request's 2 translate words"},
      {0x00010001, 0x00000002,
       "translate descriptor 0x00000002 at word 1 runs past the request's 1 translate words"},
      {0x00010002, 0x0000000A,
       "translate descriptor 0x0000000A at word 1 is of a kind no service takes"},
      {0x00010002, 0x00000030,
       "translate descriptor 0x00000030 at word 1 is of a kind no service takes"},
  };
  for (const auto& c : cases) {
    // Both handle words are really in the buffer, so the refusals rest on the header's count. In
    // the first case end is 3, and a descriptor at word 1 with two handles would reach word 3.
    put({c.header, c.descriptor, 0x10001, 0x10002});
    const auto parameters = read_translate(buffer, c.header);
    ASSERT_FALSE(parameters) << c.message;
    EXPECT_EQ(parameters.error().message, c.message);
  }
}

}  // namespace
}  // namespace velmor::core::services
