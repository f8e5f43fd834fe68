// The Host table of native code: memory accesses the inline fast path leaves to the host, one
// interpreted instruction, and library lookups through the code source's cache.
#include "velmor-core/src/native_code/host_callbacks.hpp"

#include <array>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-core/src/native_code/code_source.hpp"
#include "velmor-core/src/native_code/host_fp_mode.hpp"
#include "velmor-core/src/system/fetch_and_execute.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::native_code {

namespace {

using castforge::abi::Context;

// Stops through base::fatal when the record, its memory or its Cpu is null, so the callbacks
// dereference those without asking again. The code source may be null and is not checked here;
// host_interpret and host_lookup test it themselves.
ContextUser& user_of(const Context* ctx) {
  auto* user = static_cast<ContextUser*>(ctx->user);
  if (user == nullptr || user->memory == nullptr || user->cpu == nullptr) [[unlikely]] {
    base::fatal("native code called the host with no ContextUser in its Context");
  }
  return *user;
}

// Tries the fast table's entry for the 4 KiB page first and takes the slow path only when that
// entry is null. The result points to the start of the page, so callers add a & 0xFFF, and they
// must have ruled out an access that runs into the next page. Null means that neither path gave a
// page.
memory::HostPage read_page(memory::GuestMemory& mem, std::uint32_t a, std::uint32_t len) {
  memory::HostPage page = mem.fast_read_entry(a >> 12);
  if (page == nullptr) page = mem.read_page_slow(a, len).page;
  return page;
}

memory::HostPage write_page(memory::GuestMemory& mem, std::uint32_t a, std::uint32_t len) {
  memory::HostPage page = mem.fast_write_entry(a >> 12);
  if (page == nullptr) page = mem.write_page_slow(a, len).page;
  return page;
}

// For a value whose bytes lie on two pages, where one page pointer cannot reach them all. A 32-bit
// read at 0x100FFD takes three bytes from the first page and one from the next, and load_le joins
// them with the lowest address as the lowest byte.
template <std::unsigned_integral T>
T read_across(memory::GuestMemory& mem, std::uint32_t a) {
  mem.settle_read(a, sizeof(T));
  std::array<std::uint8_t, sizeof(T)> bytes{};
  mem.read_bytes(a, bytes);
  return base::load_le<T>(bytes.data());
}

template <std::unsigned_integral T>
void write_across(memory::GuestMemory& mem, std::uint32_t a, T value) {
  mem.settle_write(a, sizeof(T));
  std::array<std::uint8_t, sizeof(T)> bytes{};
  base::store_le(bytes.data(), value);
  mem.write_bytes(a, bytes);
}

// The callbacks call this before they look for a page, so a write that is dropped afterwards has
// been passed to the log too. Without an installed log it does nothing.
void log_write(memory::GuestMemory& mem, std::uint32_t a, std::uint32_t len) {
  if (mem.write_log() != nullptr) [[unlikely]]
    mem.log_write(a, len);
}

// The Context's registers and flags into the Cpu, and back.
void context_to_cpu(const Context& ctx, cpu::Cpu& cpu) {
  // Flags in the Context count as set for any nonzero byte, while the Cpu gets exactly 0 or 1. The
  // thread-ID register is not taken back from the Context, and the VFP registers need no copy in a
  // bridge call, where ctx.vfp points into the Cpu.
  for (std::size_t i = 0; i < 16; ++i) cpu.r[i] = ctx.r[i];
  cpu.cpsr.n = ctx.n != 0 ? 1 : 0;
  cpu.cpsr.z = ctx.z != 0 ? 1 : 0;
  cpu.cpsr.c = ctx.c != 0 ? 1 : 0;
  cpu.cpsr.v = ctx.v != 0 ? 1 : 0;
  cpu.cpsr.q = ctx.q != 0 ? 1 : 0;
  cpu.cpsr.ge = ctx.ge;
  cpu.cpsr.t = ctx.thumb != 0 ? 1 : 0;
  cpu.exclusive = ctx.exclusive != 0 ? 1 : 0;
  cpu.exclusive_address = ctx.exclusive != 0 ? ctx.exclusive_address : 0;
}

}  // namespace

extern "C" {

std::uint8_t host_read8(Context* ctx, std::uint32_t a) noexcept {
  memory::GuestMemory& mem = *user_of(ctx).memory;
  const memory::HostPage page = read_page(mem, a, 1);
  if (page == nullptr) {
    mem.note_unmapped(a);
    return 0;
  }
  return page[a & 0xFFF];
}

std::uint16_t host_read16(Context* ctx, std::uint32_t a) noexcept {
  memory::GuestMemory& mem = *user_of(ctx).memory;
  // Offset 0xFFF is the only one at which two bytes leave the page.
  if ((a & 0xFFF) == 0xFFF) return read_across<std::uint16_t>(mem, a);
  const memory::HostPage page = read_page(mem, a, 2);
  if (page == nullptr) {
    mem.note_unmapped(a);
    return 0;
  }
  return base::load_le<std::uint16_t>(page + (a & 0xFFF));
}

std::uint32_t host_read32(Context* ctx, std::uint32_t a) noexcept {
  memory::GuestMemory& mem = *user_of(ctx).memory;
  // Four bytes still fit at offset 0xFFC; 0xFFD to 0xFFF spill into the next page.
  if ((a & 0xFFF) > 0xFFC) return read_across<std::uint32_t>(mem, a);
  const memory::HostPage page = read_page(mem, a, 4);
  if (page != nullptr) return base::load_le<std::uint32_t>(page + (a & 0xFFF));
  // Asked only once no page was found, so a page mapped over the mailbox hides it. Words are
  // indexed by byte distance: 8 bytes past the start is word 2.
  if (memory::GuestMemory::is_mailbox_address(a)) {
    return mem.mailbox()[(a - memory::HOST_MAILBOX_VADDR) / 4];
  }
  mem.note_unmapped(a);
  return 0;
}

void host_write8(Context* ctx, std::uint32_t a, std::uint8_t value) noexcept {
  memory::GuestMemory& mem = *user_of(ctx).memory;
  log_write(mem, a, 1);
  const memory::HostPage page = write_page(mem, a, 1);
  if (page == nullptr) {
    mem.note_unmapped(a);
    return;
  }
  page[a & 0xFFF] = value;
}

void host_write16(Context* ctx, std::uint32_t a, std::uint16_t value) noexcept {
  memory::GuestMemory& mem = *user_of(ctx).memory;
  log_write(mem, a, 2);
  if ((a & 0xFFF) == 0xFFF) {
    write_across(mem, a, value);
    return;
  }
  const memory::HostPage page = write_page(mem, a, 2);
  if (page == nullptr) {
    mem.note_unmapped(a);
    return;
  }
  base::store_le(page + (a & 0xFFF), value);
}

void host_write32(Context* ctx, std::uint32_t a, std::uint32_t value) noexcept {
  memory::GuestMemory& mem = *user_of(ctx).memory;
  log_write(mem, a, 4);
  if ((a & 0xFFF) > 0xFFC) {
    write_across(mem, a, value);
    return;
  }
  const memory::HostPage page = write_page(mem, a, 4);
  if (page != nullptr) {
    base::store_le(page + (a & 0xFFF), value);
  } else if (memory::GuestMemory::is_mailbox_address(a)) {
    mem.mailbox()[(a - memory::HOST_MAILBOX_VADDR) / 4] = value;
  } else {
    mem.note_unmapped(a);
  }
}

// Runs one instruction on the Cpu between two copies of the state, then decides whether native
// code may carry on after it. If not, it sets EXIT_UNWIND and leaves any interpreter exit in
// pending_exit for the bridge's take_pending.
void host_interpret(Context* ctx, std::uint32_t address, std::uint32_t /*opcode*/) noexcept {
  ContextUser& user = user_of(ctx);
  if (user.code_source != nullptr) user.code_source->count_interpreted();
  cpu::Cpu& cpu = *user.cpu;
  context_to_cpu(*ctx, cpu);
  // Taken before the step, because the instruction itself may switch between ARM and Thumb.
  const bool thumb = cpu.cpsr.t != 0;
  // What is in guest memory now runs, not the opcode the code was made from.
  cpu.r[15] = address;
  cpu::CpuExit exit;
  bool exited = false;
  {
    // The inner scope puts the native code's MXCSR back before control returns to it.
    const ScopedMxcsr mode(user.host_mxcsr);
    exited = fetch_and_execute(*user.memory, cpu, exit);
  }
  cpu_to_context(cpu, *ctx);
  const std::uint32_t next = address + (thumb ? 2 : 4);
  // Native code goes on only when nothing exited, the state is the same and r15 is at the
  // following instruction: 0x100004 after ARM code at 0x100000, 0x100202 after Thumb code at
  // 0x100200.
  if (!exited && (cpu.cpsr.t != 0) == thumb && cpu.r[15] == next) return;
  // A plain branch stores kind -1. The bridge then sees no stop and looks up code for the new r15.
  user.pending_exit =
      exited ? PendingExit{static_cast<std::int32_t>(exit.kind), exit.word0, exit.word1}
             : PendingExit{};
  ctx->exit = castforge::abi::EXIT_UNWIND;
}

castforge::abi::Code host_lookup(Context* ctx, std::uint32_t key) noexcept {
  ContextUser& user = user_of(ctx);
  if (user.code_source == nullptr) return nullptr;
  return user.code_source->library_lookup(key);
}

}  // extern "C"

// The entries are positional, so their order must follow the fields of abi::Host.
const castforge::abi::Host HOST_CALLBACKS = {
    host_read8,   host_read16,  host_read32,    host_write8,
    host_write16, host_write32, host_interpret, host_lookup,
};

// Leaves budget, exit, svc, depth and the page tables alone, so host_interpret can use it in the
// middle of a call without disturbing the budget.
void cpu_to_context(const cpu::Cpu& cpu, Context& ctx) {
  for (std::size_t i = 0; i < 16; ++i) ctx.r[i] = cpu.r[i];
  ctx.n = cpu.cpsr.n;
  ctx.z = cpu.cpsr.z;
  ctx.c = cpu.cpsr.c;
  ctx.v = cpu.cpsr.v;
  ctx.q = cpu.cpsr.q;
  ctx.thumb = cpu.cpsr.t;
  ctx.ge = cpu.cpsr.ge;
  ctx.exclusive = cpu.exclusive != 0 ? 1 : 0;
  ctx.exclusive_address = cpu.exclusive != 0 ? cpu.exclusive_address : 0;
  ctx.tls = cpu.tpidruro;
}

}  // namespace velmor::core::native_code
