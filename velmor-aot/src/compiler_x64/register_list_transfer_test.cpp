// Register lists of core, constant and VFP items run behind the real stubs: the one-page fast
// path, the word-by-word path when the list leaves the page, and what lands where.
#include "velmor-aot/src/compiler_x64/register_list_transfer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/testing/compiler_x64/guest_memory_test_support.hpp"
#include "velmor-aot/testing/x64/stub_test_support.hpp"

namespace velmor::aot::compiler_x64::register_list {
namespace {

using testing::A;
using testing::DATA;
using testing::HOST;
using testing::HOST_PAGE;
using testing::Ram;
using testing::run_emitted;
using testing::SIZE;

// Holds the end state of one run in a form the tests can index. The memory is the copy the emitted
// code worked on, so a load is checked against the pattern and a store against the bytes it left.
struct ListRun {
  std::uint32_t host_accesses = 0;
  std::array<std::uint32_t, 16> r{};
  std::array<std::uint32_t, 64> vfp{};
  Ram ram;
};

// Turns a guest address into an index by subtracting A, so the address and the three bytes after
// it must lie inside the memory. The copy works for unaligned addresses such as DATA + 0xFFE.
std::uint32_t word_at(const Ram& ram, std::uint32_t address) {
  std::uint32_t value = 0;
  std::memcpy(&value, ram.data() + (address - A), 4);
  return value;
}

// Compiles one transfer and runs it on a fresh guest. The address goes into r8 before the transfer
// is emitted, since that is where the emitted list code finds the first word.
ListRun run_list(bool load, const std::vector<TransferItem>& items, std::uint32_t address) {
  const discover::CodeSegment text{{}, A};
  const std::set<std::uint32_t> none;
  TranslatorState state(text, {}, none);
  x64::emit_mov_ri32(state.code, x64::R8, address);
  emit_item_list_transfer(state, load, items);

  ListRun run;
  run.ram.resize(SIZE);
  // Since 13 is odd, any 256 neighbouring bytes all differ, so a word loaded from a nearby wrong
  // offset shows up. The first four bytes are 5, 18, 31 and 44.
  for (std::size_t i = 0; i < run.ram.size(); ++i) {
    run.ram[i] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  x64::testing::GuestState guest(&HOST);
  castforge::abi::Context& ctx = guest.ctx;
  // Every register starts with a value that names it: r1 holds 0x1011, r14 holds 0xE011, and VFP
  // register 5 holds 0xF0000005. The store test relies on these numbers.
  for (std::uint32_t i = 0; i < 15; ++i) ctx.r[i] = 0x1000 * i + 0x11;
  for (std::uint32_t i = 0; i < 32; ++i) guest.vfp[i] = 0xF0000000 | i;
  run.host_accesses = run_emitted(state, guest, run.ram);
  std::copy(ctx.r, ctx.r + 16, run.r.begin());
  run.vfp = guest.vfp;
  return run;
}

TransferItem core(std::uint8_t reg) {
  return {TransferKind::Core, reg, 0};
}
TransferItem single(std::uint8_t reg) {
  return {TransferKind::Single, reg, 0};
}

TEST(RegisterListTransfer, ItemsFromTheMask) {
  // 0x8011 has bits 0, 4 and 15 set. In the next mask, 0x80FF, bits 0-3 and 15 fall outside the
  // range 4 up to 8.
  EXPECT_EQ(list_register_items(0x8011, 0, 16),
            (std::vector<TransferItem>{core(0), core(4), core(15)}));
  EXPECT_EQ(list_register_items(0x80FF, 4, 8),
            (std::vector<TransferItem>{core(4), core(5), core(6), core(7)}));
  EXPECT_TRUE(list_register_items(0x00FF, 8, 16).empty());
}

TEST(RegisterListTransfer, LoadsOnOnePageOrWordByWord) {
  // The start of the page just before the host's page. Two words at offset 0xFF8 end exactly at
  // 0x1000; at 0xFFC the second word is already on the next page.
  const std::uint32_t last = HOST_PAGE - 0x1000;
  const struct {
    const char* name;
    std::uint32_t address;
    std::uint32_t host_accesses;
  } cases[] = {
      {"two words ending the page: one lookup", last + 0xFF8, 0},
      {"the second word on the host's page", last + 0xFFC, 1},
      {"the first word crossing into a mapped page: its own stub", DATA + 0xFFE, 1},
      {"all on the host's page", HOST_PAGE + 0x10, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ListRun run = run_list(true, {core(2), single(31)}, c.address);
    EXPECT_EQ(run.host_accesses, c.host_accesses);
    EXPECT_EQ(run.r[2], word_at(run.ram, c.address));
    EXPECT_EQ(run.vfp[31], word_at(run.ram, c.address + 4));
    // r3 is not in the list and must keep its starting value.
    EXPECT_EQ(run.r[3], 0x3011u);
  }
  const ListRun one = run_list(true, {core(15)}, HOST_PAGE + 0x20);
  EXPECT_EQ(one.host_accesses, 1u);
  EXPECT_EQ(one.r[15], word_at(one.ram, HOST_PAGE + 0x20));
}

TEST(RegisterListTransfer, StoresCoreConstantAndSingleWords) {
  const std::vector<TransferItem> items = {
      core(1), {TransferKind::Constant, 0, 0xDEADBEEF}, single(5), core(14)};
  // The four words lie wholly on a mapped page, two on each side of the border, and wholly on the
  // host's page, which gives 0, 2 and 4 host accesses.
  for (const std::uint32_t address : {DATA + 0x20, HOST_PAGE - 8, HOST_PAGE + 0x40}) {
    SCOPED_TRACE(address);
    const ListRun run = run_list(false, items, address);
    EXPECT_EQ(word_at(run.ram, address), 0x1011u);
    EXPECT_EQ(word_at(run.ram, address + 4), 0xDEADBEEFu);
    EXPECT_EQ(word_at(run.ram, address + 8), 0xF0000005u);
    EXPECT_EQ(word_at(run.ram, address + 12), 0xE011u);
    EXPECT_EQ(run.host_accesses, address < HOST_PAGE - 8 ? 0u : address < HOST_PAGE ? 2u : 4u);
  }
}

}  // namespace
}  // namespace velmor::aot::compiler_x64::register_list
