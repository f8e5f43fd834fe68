// Running a command list: decoding its commands, storing runs of plain registers at once and
// taking the common uploads (lookup tables, uniforms, programs) in place.
#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/command_list_switches.hpp"
#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/gpu_log.hpp"
#include "velmor-gpu/src/shader/register_window.hpp"

namespace velmor::gpu {
namespace {

// Runs a guest command list by turning its words into register writes, with shortcuts for the
// frequent cases. The run loop decodes one command at a time and hands it on; plain registers are
// stored in bulk, known uploads go straight to the tables or shader units, and the rest is written
// word by word through write_register. A table built at compile time tells where the next register
// with side effects lies. Both shortcuts must leave the registers as single writes would, and must
// draw collected immediate vertices before state changes. Jumps and fetched words are limited, so
// a looping list still ends.
constexpr std::uint32_t MAX_JUMPS = 65536;

// Registers whose write does more than store: lookup-table data, draws, fixed attributes,
// jumps and the shader units' live window offsets.
constexpr bool is_trigger_register(std::uint32_t r) {
  const auto in = [r](std::uint32_t first, std::uint32_t last) { return r >= first && r <= last; };
  if (in(0xB0, 0xB7) || in(0xE8, 0xEF) || in(0x1C8, 0x1CF)) return true;
  if (r == 0x22E || r == 0x22F || in(0x232, 0x235) || r == 0x23C || r == 0x23D) return true;
  for (const std::uint32_t window : {shader::GEOMETRY_WINDOW, shader::VERTEX_WINDOW}) {
    // Keeps the unsigned subtraction below from wrapping.
    if (r < window) continue;
    const std::uint32_t o = r - window;
    if (o <= 4 || o == 10 || in(window + 16, window + 24) || in(window + 27, window + 35) ||
        in(window + 37, window + 45)) {
      return true;
    }
  }
  return false;
}

// For every id, the first trigger register at or after it (768 when none follows).
constexpr std::array<std::uint16_t, PICA_REGS> NEXT_TRIGGER = [] {
  // Filled from the top down, carrying the nearest trigger along. For example, 0x22C and 0x22D
  // both get 0x22E, while 0x22E gets itself.
  std::array<std::uint16_t, PICA_REGS> next{};
  std::uint16_t after = PICA_REGS;
  for (std::size_t r = PICA_REGS; r-- > 0;) {
    if (is_trigger_register(static_cast<std::uint32_t>(r))) after = static_cast<std::uint16_t>(r);
    next[r] = after;
  }
  return next;
}();

// The table is indexed unchecked, so `id` must be below PICA_REGS; the run loop ends the list
// before a larger one gets here.
bool is_trigger(std::uint32_t id) {
  return NEXT_TRIGGER[id] == id;
}

}  // namespace

void Gpu::run_command_list(const MemoryContext& memory, GpuHook& hook, std::uint32_t address,
                           std::uint32_t size) {
  const auto started = std::chrono::steady_clock::now();
  list_draw_record.clear();
  // Entries validated in earlier lists are checked against their bytes again.
  textures.begin_list();
  const std::uint64_t budget = command_fetch_budget(memory.memory);
  CommandWordReader words(memory.memory, memory.linear_heap_base, command_words, budget);
  words.start(address, size);
  // A jump register can also be written outside a list; a jump left from that must not be followed
  // after the first command.
  pending_jump.reset();
  std::uint32_t jumps = 0;
  while (words.remaining() >= 2) {
    // `next` only looks at the words. The larger request below therefore starts at the same value
    // and header again, and the position moves only with `advance` or `start`.
    const std::span<const std::uint32_t> head = words.next(2);
    if (head.size() < 2) break;  // the fetch budget is spent
    const std::uint32_t value = head[0];
    const std::uint32_t header = head[1];
    const std::uint32_t id = header & 0xFFFF;
    if (id >= PICA_REGS) {
      gpu_log().debug("command list stops at word {}/{}: register 0x{:04X} is out of range",
                      words.position(), words.word_count(), id);
      break;
    }
    // Header 0x803F0100, for example, means register 0x100, mask 15, 3 extra words and consecutive
    // registers.
    const std::size_t extra = (header >> 20) & 0xFF;
    // A list cut short supplies fewer extra words.
    const std::span<const std::uint32_t> command = words.next(2 + extra);
    // A command cut by the list's end still runs with the words it has, but one cut by the budget
    // is dropped.
    if (command.size() < 2 + extra && words.over_budget()) break;
    run_command(memory, hook, id, value, command.subspan(2), (header >> 16) & 0xF,
                (header >> 31) != 0);
    // Looked at only after the whole command, so the words behind the jump register in the same
    // run still land.
    if (pending_jump) {
      const PendingJump jump = *pending_jump;
      pending_jump.reset();
      // Counted before the test: 65,536 jumps are followed and the next one stops the list.
      if (++jumps > MAX_JUMPS) {
        gpu_log().warn("command list jumps more than {} times; stopping", jumps);
        break;
      }
      // The rest of this list is not run.
      words.start(jump.address, jump.size);
      continue;
    }
    // Commands start on an even word: an odd number of extra words is followed by padding.
    words.advance(command.size() + (extra & 1));
  }
  if (words.over_budget()) {
    // A guest can send such lists at every frame: the first is a warning.
    static log::Once once;
    if (once.first()) {
      gpu_log().warn("command list fetches more than {} words; stopping", budget);
    } else {
      gpu_log().debug("command list fetches more than {} words; stopping", budget);
    }
  }
  // Vertices still waiting at the end of the list are drawn now, with the registers as the list
  // left them.
  finish_immediate_vertices(memory);
  if (list_flush()) finish_pending_draws(memory);
  ++stats.lists;
  publish_scene();
  const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(spent.count(), 0));
  // Subtracting from the maximum tests for overflow without overflowing itself.
  base::check(stats.list_time_ns <= std::numeric_limits<std::uint64_t>::max() - ns,
              "the command-list time overflowed");
  stats.list_time_ns += ns;
}

// Takes one of three ways: bulk stores for a plain first register, the in-place upload for a full
// mask, or single writes. `rest` holds the extra words and may be shorter than the header asked
// for.
void Gpu::run_command(const MemoryContext& memory, GpuHook& hook, std::uint32_t id,
                      std::uint32_t value, std::span<const std::uint32_t> rest, std::uint32_t mask,
                      bool consecutive) {
  if (!is_trigger(id)) {
    // Vertices collected so far belong to the old register values, so they are drawn before any
    // store.
    finish_immediate_vertices(memory);
    if (!consecutive) {
      // All words go to one register under the same mask, so only the last one leaves a trace.
      store_masked(id, rest.empty() ? value : rest.back(), mask);
      return;
    }
    // The words up to the next trigger are plain stores; the rest take the general path.
    const std::size_t n = std::min<std::size_t>(NEXT_TRIGGER[id] - id, rest.size() + 1);
    if (mask == 0xF) {
      (*regs)[id] = value;
      // `n` counts `value` too, hence `n - 1`. It is at least 1, as the next trigger lies beyond a
      // plain `id`, and at most 768 - `id`, so the copy stays inside the register file.
      std::copy_n(rest.begin(), n - 1, regs->begin() + id + 1);
    } else {
      store_masked(id, value, mask);
      for (std::size_t k = 0; k + 1 < n; ++k) {
        store_masked(id + 1 + static_cast<std::uint32_t>(k), rest[k], mask);
      }
    }
    // Starts at the first trigger. Four words from 0x22C give `n` = 2: 0x22C and 0x22D are stored
    // above, then 0x22E and 0x22F are written here and draw.
    for (std::size_t k = n - 1; k < rest.size(); ++k) {
      write_register(memory, hook, id + 1 + static_cast<std::uint32_t>(k), rest[k], mask);
    }
    return;
  }
  // In-place uploads take whole words, so a partial mask must go word by word. Success also means
  // the run ended inside its block, which bounds the copy below.
  if (mask == 0xF && run_in_place(memory, hook, id, value, rest, consecutive)) {
    // The register file as plain stores would leave it.
    if (consecutive) {
      (*regs)[id] = value;
      std::copy(rest.begin(), rest.end(), regs->begin() + id + 1);
    } else {
      (*regs)[id] = rest.empty() ? value : rest.back();
    }
    return;
  }
  write_register(memory, hook, id, value, mask);
  // Here a repeated register gets every word, not just the last, since each write can have its own
  // effect.
  for (std::size_t k = 0; k < rest.size(); ++k) {
    const std::uint32_t target = consecutive ? id + 1 + static_cast<std::uint32_t>(k) : id;
    write_register(memory, hook, target, rest[k], mask);
  }
}

// Returns true once all words are consumed, or false before anything has been changed, so the
// caller can safely start over with single writes. It expects a full mask and leaves storing the
// written registers to the caller.
bool Gpu::run_in_place(const MemoryContext& memory, GpuHook& hook, std::uint32_t id,
                       std::uint32_t value, std::span<const std::uint32_t> rest, bool consecutive) {
  const std::uint32_t last = consecutive ? id + static_cast<std::uint32_t>(rest.size()) : id;
  // The whole run must fit in the block: three words from 0xB6 end at 0xB8, so they are not taken
  // here.
  const auto within = [id, last](std::uint32_t first, std::uint32_t past) {
    return id >= first && last < past;
  };
  const std::span<std::uint32_t, PICA_REGS> r(*regs);
  const auto each_word = [&](auto&& f) {
    f(value);
    for (const std::uint32_t w : rest) f(w);
  };

  if (within(0xB0, 0xB8) || within(0x1C8, 0x1D0) || within(0xE8, 0xF0)) {
    finish_immediate_vertices(memory);
    // Draws still pending must not meet the new table entries, so they finish before the first
    // word is written.
    finish_pending_draws(memory);
    // One of the three blocks is known to hold the run, so comparing `id` alone tells which.
    if (id < 0xB8) {
      each_word([&](std::uint32_t w) { proctex.write_data(r, w); });
    } else if (id >= 0x1C8) {
      // The register file goes along because the entry index is kept there and moves on with the
      // words.
      each_word([&](std::uint32_t w) { lighting.write_data(r, w); });
    } else {
      each_word([&](std::uint32_t w) { fog.write_data(r, w); });
    }
    return true;
  }

  const bool geometry_window =
      id >= shader::GEOMETRY_WINDOW && id < shader::GEOMETRY_WINDOW + shader::WINDOW_SIZE;
  const bool vertex_window =
      id >= shader::VERTEX_WINDOW && id < shader::VERTEX_WINDOW + shader::WINDOW_SIZE;
  // Other triggers, such as the draw registers, are left to the general path.
  if (!geometry_window && !vertex_window) return false;
  const std::uint32_t base = geometry_window ? shader::GEOMETRY_WINDOW : shader::VERTEX_WINDOW;
  const std::uint32_t offset = id - base;
  const std::uint32_t last_offset = last - base;
  shader::ShaderUnit& unit = geometry_window ? geometry_unit : vertex_unit;
  // The vertex unit's program words reach the geometry unit while it shares the program.
  const bool shared = vertex_window && ((*regs)[shader::SEPARATE_GEOMETRY_PROGRAM] & 1) == 0;

  // Repeated writes to the index register just replace it, so the last word is enough.
  if (offset == 16 && !consecutive) {
    finish_immediate_vertices(memory);
    unit.set_float_uniform_index(rest.empty() ? value : rest.back());
    return true;
  }
  // The first word is the index and the others are data: seven words from offset 16 end at 22,
  // setting the index and passing six data words.
  if (offset == 16 && last_offset <= 24) {
    finish_immediate_vertices(memory);
    unit.set_float_uniform_index(value);
    unit.upload_float_uniforms(rest);
    return true;
  }
  if (offset >= 17 && last_offset <= 24) {
    finish_immediate_vertices(memory);
    unit.upload_float_uniform(value);
    unit.upload_float_uniforms(rest);
    return true;
  }
  // A run that starts at offset 27, just before the data registers, is not taken here and goes
  // word by word.
  if (offset >= 28 && last_offset <= 35) {
    finish_immediate_vertices(memory);
    each_word([&](std::uint32_t w) {
      unit.upload_program(w);
      if (vertex_window) {
        // `shared` cannot change during the run, because the register that decides it lies outside
        // the vertex window.
        if (shared) geometry_unit.upload_program(w);
        hook.on_program_word(w);
      }
    });
    return true;
  }
  if (offset >= 38 && last_offset <= 45) {
    finish_immediate_vertices(memory);
    each_word([&](std::uint32_t w) {
      unit.upload_descriptor(w);
      if (vertex_window) {
        if (shared) geometry_unit.upload_descriptor(w);
        hook.on_descriptor_word(w);
      }
    });
    return true;
  }
  return false;
}

// Replaces only the bytes whose mask bit is set. Mask 5 selects 0x00FF00FF, so storing 0x11223344
// over 0xFFFFFFFF leaves 0xFF22FF44. Mask 0 changes nothing, and an id beyond the register file is
// ignored.
void Gpu::store_masked(std::uint32_t id, std::uint32_t value, std::uint32_t mask) {
  if (id >= PICA_REGS) return;
  std::uint32_t bytes = 0;
  for (std::uint32_t b = 0; b < 4; ++b) {
    if ((mask >> b) & 1) bytes |= 0xFFu << (8 * b);
  }
  std::uint32_t& reg = (*regs)[id];
  reg = (reg & ~bytes) | (value & bytes);
}

}  // namespace velmor::gpu
