// Guest memory for tests that run compiled code: a code page and three mapped data pages behind
// host page tables, then a page only the host callbacks reach; the callbacks count their calls.
#pragma once

#include <cstdint>
#include <vector>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-aot/src/compiler_x64/guest_access.hpp"
#include "velmor-aot/src/compiler_x64/translator_state.hpp"
#include "velmor-aot/testing/x64/stub_test_support.hpp"

namespace velmor::aot::compiler_x64::testing {

constexpr std::uint32_t A = 0x00100000;          // the code page
constexpr std::uint32_t DATA = 0x00101000;       // pages 0x101 to 0x103: mapped
constexpr std::uint32_t HOST_PAGE = 0x00104000;  // no host pointer: the callbacks
constexpr std::uint32_t SIZE = 0x5000;
constexpr std::uint32_t OUTSIDE = 0x00300000;  // no code there
constexpr std::uint32_t SVC0 = 0xEF000000;
constexpr std::uint32_t C_FLAG = 2;  // the NZCV nibble's C
constexpr std::uint32_t NO_EXIT = 0xFFFFFFFF;

using Ram = std::vector<std::uint8_t>;

// What the host callbacks see: the same bytes as the page tables, and how often they ran. With
// `sets_register` below 16, every access also sets that guest register to `sets_value`.
struct HostSide {
  Ram* ram = nullptr;
  std::uint32_t accesses = 0;
  std::vector<std::uint32_t> interpreted;
  std::uint32_t sets_register = 16;
  std::uint32_t sets_value = 0;
};

inline HostSide& side(castforge::abi::Context* ctx) {
  return *static_cast<HostSide*>(ctx->user);
}

inline std::uint32_t host_read(castforge::abi::Context* ctx, std::uint32_t address,
                               std::uint32_t size) {
  HostSide& s = side(ctx);
  ++s.accesses;
  if (s.sets_register < 16) ctx->r[s.sets_register] = s.sets_value;
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint32_t at = address + i - A;
    if (at < s.ram->size()) value |= std::uint32_t{(*s.ram)[at]} << (8 * i);
  }
  return value;
}

inline void host_write(castforge::abi::Context* ctx, std::uint32_t address, std::uint32_t value,
                       std::uint32_t size) {
  HostSide& s = side(ctx);
  ++s.accesses;
  if (s.sets_register < 16) ctx->r[s.sets_register] = s.sets_value;
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint32_t at = address + i - A;
    if (at < s.ram->size()) (*s.ram)[at] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

inline const castforge::abi::Host HOST = {
    [](castforge::abi::Context* c, std::uint32_t a) {
      return static_cast<std::uint8_t>(host_read(c, a, 1));
    },
    [](castforge::abi::Context* c, std::uint32_t a) {
      return static_cast<std::uint16_t>(host_read(c, a, 2));
    },
    [](castforge::abi::Context* c, std::uint32_t a) { return host_read(c, a, 4); },
    [](castforge::abi::Context* c, std::uint32_t a, std::uint8_t v) { host_write(c, a, v, 1); },
    [](castforge::abi::Context* c, std::uint32_t a, std::uint16_t v) { host_write(c, a, v, 2); },
    [](castforge::abi::Context* c, std::uint32_t a, std::uint32_t v) { host_write(c, a, v, 4); },
    [](castforge::abi::Context* c, std::uint32_t, std::uint32_t opcode) {
      side(c).interpreted.push_back(opcode);
    },
    nullptr,
};

// Host pointers for the pages below HOST_PAGE, into `ram` (which starts at A).
inline std::vector<std::uint8_t*> page_table(Ram& ram) {
  std::vector<std::uint8_t*> pages(1u << 20, nullptr);
  for (std::uint32_t page = A >> 12; page < HOST_PAGE >> 12; ++page) {
    pages[page] = ram.data() + ((page << 12) - A);
  }
  return pages;
}

// The page tables and the host side of `ram`, set into a Context by `attach`.
struct MemoryView {
  explicit MemoryView(Ram& ram) : pages(page_table(ram)), host{&ram, 0, {}, 16, 0} {}
  void attach(castforge::abi::Context& ctx) {
    ctx.user = &host;
    ctx.read_pages = pages.data();
    ctx.write_pages = pages.data();
  }
  std::vector<std::uint8_t*> pages;
  HostSide host;
};

// Runs the code emitted into `state` (its stub fix-ups bound) behind the real stubs, with
// `ram` attached to `guest`; the host callbacks' count.
inline std::uint32_t run_emitted(TranslatorState& state, x64::testing::GuestState& guest,
                                 Ram& ram) {
  // The accesses' slow paths after the code, which jumps over them.
  const std::size_t over = x64::emit_jmp_rel32(state.code);
  emit_slow_paths(state);
  x64::patch_rel32(state.code, over, state.code.size());
  x64::testing::StubImage image;
  std::size_t base = 0;
  const std::size_t entry = image.snippet([&](x64::CodeBuffer& c) {
    base = c.size();
    c.append(state.code.bytes());
  });
  for (const x64::Fixup& x : state.fixups) {
    x64::patch_rel32(image.code(), base + x.position, image.stubs().of(x.stub));
  }
  runtime::AotRuntime runtime = image.load();
  MemoryView view(ram);
  view.attach(guest.ctx);
  guest.ctx.budget = 10;
  runtime.run(guest.ctx, x64::testing::at(runtime, entry));
  EXPECT_EQ(guest.ctx.exit, 0u);
  return view.host.accesses;
}

}  // namespace velmor::aot::compiler_x64::testing
