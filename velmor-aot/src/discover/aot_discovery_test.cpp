// The compiler's discovery: roots to origins, and the guest kernels' real ARM and Thumb code.
#include "velmor-aot/src/discover/aot_discovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/guest/guest_programs.hpp"
#include "testing/guest/large_image.hpp"
#include "velmor-aot/testing/discover/code_builder.hpp"

namespace velmor::aot::discover {
namespace {

constexpr std::uint32_t AOT_BASE = 0x00100000;

TEST(AotDiscovery, RootsKeepTheirOriginsAndFindsTakeTheCompilersOwn) {
  fixture::CodeBuilder c(AOT_BASE);
  c.bl(AOT_BASE + 0x10);  // entry
  c.ldr_literal(AOT_BASE + 0x30);
  c.word(fixture::BX_LR);
  c.word(0xF0000000);
  c.word(fixture::BX_LR);       // 0x10: called
  c.word(fixture::PUSH_R4_LR);  // 0x14: gap
  c.word(fixture::POP_R4_PC);
  c.word(fixture::BX_LR);  // 0x1C: override
  c.word(fixture::BX_LR);  // 0x20: hint
  c.word(0xF0000000);
  c.word(fixture::BX_LR);  // 0x28: read from data
  c.word(0xF0000000);
  c.word(AOT_BASE + 0x38);  // 0x30: literal
  c.word(0xF0000000);
  c.word(fixture::BX_LR);  // 0x38: from the literal
  DiscoveryInput input{{c.bytes(), AOT_BASE},
                       {{AOT_BASE, FunctionOrigin::Entry},
                        {AOT_BASE + 0x1C, FunctionOrigin::Override},
                        {AOT_BASE + 0x20, FunctionOrigin::Hint},
                        {AOT_BASE + 0x28, FunctionOrigin::DataPointer}}};
  const auto functions = discover_aot_functions(input);
  const std::vector<std::pair<std::uint32_t, FunctionOrigin>> want = {
      {AOT_BASE, FunctionOrigin::Entry},
      {AOT_BASE + 0x10, FunctionOrigin::Call},
      {AOT_BASE + 0x14, FunctionOrigin::GapScan},
      {AOT_BASE + 0x1C, FunctionOrigin::Override},
      {AOT_BASE + 0x20, FunctionOrigin::Hint},
      {AOT_BASE + 0x28, FunctionOrigin::DataPointer},
      {AOT_BASE + 0x38, FunctionOrigin::DataPointer}};
  std::vector<std::pair<std::uint32_t, FunctionOrigin>> got;
  for (const DiscoveredFunction& f : functions) got.emplace_back(f.start, f.origin);
  EXPECT_EQ(got, want);
}

// Every function of real compiled code: instructions ascending and unique, its blocks among
// them and holding its start, each instruction inside the image; with the image's pointers as
// roots the Thumb build gives Thumb functions (its switch helpers hide the rest).
TEST(AotDiscovery, GuestKernelsGiveWellFormedFunctions) {
  using testing::guest::Isa;
  for (const Isa isa : {Isa::Arm, Isa::Thumb, Isa::Vfp}) {
    SCOPED_TRACE(testing::guest::isa_name(isa));
    const base::Bytes image = testing::guest::image(isa);
    // The image is one flat region: its words that point into it are read as data too.
    const CodeSegment whole{{image.begin(), image.end()}, testing::guest::LOAD_ADDRESS};
    const DiscoveryInput input = collect_discovery_roots({whole, whole, {}}, {}, {});
    const auto functions = discover_aot_functions(input);
    EXPECT_GT(functions.size(), 10u);
    std::size_t thumb = 0;
    for (const DiscoveredFunction& f : functions) {
      SCOPED_TRACE(f.start);
      ASSERT_FALSE(f.instructions.empty());
      EXPECT_TRUE(std::is_sorted(f.instructions.begin(), f.instructions.end()));
      EXPECT_EQ(std::adjacent_find(f.instructions.begin(), f.instructions.end()),
                f.instructions.end());
      EXPECT_TRUE(std::ranges::binary_search(f.blocks, f.start));
      EXPECT_TRUE(std::ranges::adjacent_find(f.blocks, std::greater_equal{}) == f.blocks.end());
      for (const std::uint32_t block : f.blocks) {
        EXPECT_TRUE(std::binary_search(f.instructions.begin(), f.instructions.end(), block));
      }
      EXPECT_GE(f.instructions.front(), testing::guest::LOAD_ADDRESS);
      EXPECT_LT(f.instructions.back(), testing::guest::LOAD_ADDRESS + image.size());
      thumb += f.thumb;
    }
    if (isa == Isa::Thumb) {
      EXPECT_GT(thumb, 0u);
    }
  }
}

// Each FUNC symbol of a kernel image (one flat text from the load address, the entry as its only
// root) is a discovered start in its instruction set. The kernels themselves are reached only
// through a jump table of tail calls (ARM) or a computed jump (Thumb), so they come as hints, as
// the compiler's hints supply such starts. Exceptions: the division-by-zero handler, reached by
// a branch only; in the Thumb build memcpy and memset (never called), the ARM-state helpers that
// Thumb code reaches only through BX PC veneers, the veneer from ARM reached by a branch, and a
// veneer whose first word the gap sweep takes for ARM code.
TEST(AotDiscovery, GuestKernelSymbolsAreDiscoveredStarts) {
  using testing::guest::Isa;
  const std::set<std::string_view> unreached = {"__aeabi_idiv0", "__aeabi_ldiv0"};
  const std::set<std::string_view> unreached_thumb = {
      "memcpy", "memset", "____aeabi_ldiv0_from_arm", "____clzdi2_from_thumb"};
  for (const Isa isa : {Isa::Arm, Isa::Thumb, Isa::Vfp}) {
    SCOPED_TRACE(testing::guest::isa_name(isa));
    const auto excepted = [&](const testing::guest::FunctionSymbol& symbol) {
      if (unreached.contains(symbol.name)) return true;
      return isa == Isa::Thumb &&
             (unreached_thumb.contains(symbol.name) || (symbol.value & 1) == 0);
    };
    const base::Bytes image = testing::guest::image(isa);
    std::vector<std::uint32_t> hints;
    for (const testing::guest::FunctionSymbol& symbol : testing::guest::function_symbols(isa)) {
      if (symbol.name.starts_with("guest_") && symbol.name != "guest_run_kernel") {
        hints.push_back(symbol.value);
      }
    }
    const CodeSegment text{{image.begin(), image.end()}, testing::guest::LOAD_ADDRESS};
    const auto functions =
        discover_aot_functions(collect_discovery_roots({text, {}, {}}, {}, hints));
    std::vector<std::string> missed;
    for (const testing::guest::FunctionSymbol& symbol : testing::guest::function_symbols(isa)) {
      if (excepted(symbol)) continue;
      const DiscoveredFunction* found = find_discovered(functions, symbol.value & ~1u);
      if (found == nullptr || found->thumb != (symbol.value & 1)) {
        missed.push_back(fmt::format("{} {:#x}{}", symbol.name, symbol.value,
                                     found == nullptr ? "" : " in the other set"));
      }
    }
    EXPECT_EQ(missed, std::vector<std::string>{});
  }
}

// The generated image: every function found from the entry alone, in its own instruction set,
// with its literal kept out of the code.
TEST(AotDiscovery, LargeGeneratedImage) {
  const testing::guest::LargeImage image = testing::guest::large_image(4096);
  const DiscoveryInput input{{image.code, testing::guest::LOAD_ADDRESS},
                             {{testing::guest::LOAD_ADDRESS, FunctionOrigin::Entry}}};
  const auto functions = discover_aot_functions(input);
  ASSERT_EQ(functions.size(), image.starts.size() + 1);
  EXPECT_TRUE(std::ranges::adjacent_find(functions, std::greater_equal{},
                                         &DiscoveredFunction::start) == functions.end());
  for (const std::uint32_t start : image.starts) {
    const DiscoveredFunction* found = find_discovered(functions, start & ~1u);
    ASSERT_NE(found, nullptr) << start;
    EXPECT_EQ(found->thumb, start & 1) << start;
    EXPECT_EQ(found->origin, FunctionOrigin::Call);
    // The last one's call is a NOP: two in Thumb code.
    const bool last_thumb = start == image.starts.back() && (start & 1) != 0;
    EXPECT_EQ(found->instructions.size(), last_thumb ? 9u : 8u) << start;
  }
  // Only a start finds a function.
  EXPECT_EQ(find_discovered(functions, (image.starts[1] & ~1u) + 4), nullptr);
  EXPECT_EQ(find_discovered(functions, functions.back().start + 4), nullptr);
  EXPECT_EQ(find_discovered(functions, testing::guest::LOAD_ADDRESS - 4), nullptr);
  EXPECT_EQ(find_discovered({}, testing::guest::LOAD_ADDRESS), nullptr);
}

}  // namespace
}  // namespace velmor::aot::discover
