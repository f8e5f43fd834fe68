// A uniform-heavy command list (matrices to the vertex unit's float uniforms) run as a list
// against the same words written one register at a time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/gpu/quiet_hook.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace {

using namespace velmor;

struct Command {
  std::uint32_t id;
  std::uint32_t mask;
  bool consecutive;
  std::vector<std::uint32_t> values;
};

// 64 uploads of four 24-bit matrix rows each: the index to 0x2C0, then twelve data words to
// 0x2C1, with a few plain state registers between them, as titles lay them out per draw.
std::vector<Command> uniform_commands() {
  std::vector<Command> commands;
  for (std::uint32_t m = 0; m < 64; ++m) {
    commands.push_back({0x2C0, 0xF, false, {m % 24 * 4}});
    std::vector<std::uint32_t> rows;
    for (std::uint32_t k = 0; k < 12; ++k) rows.push_back(0x3F000000u + m * 12 + k);
    commands.push_back({0x2C1, 0xF, false, rows});
    commands.push_back({0x100, 0xF, true, {m, m + 1, m + 2, m + 3}});
  }
  return commands;
}

std::vector<std::uint32_t> list_words(const std::vector<Command>& commands) {
  std::vector<std::uint32_t> words;
  for (const Command& c : commands) {
    const auto extra = static_cast<std::uint32_t>(c.values.size() - 1);
    words.push_back(c.values[0]);
    words.push_back(c.id | c.mask << 16 | extra << 20 | (c.consecutive ? 1u << 31 : 0));
    words.insert(words.end(), c.values.begin() + 1, c.values.end());
    if (extra % 2 == 1) words.push_back(0);
  }
  return words;
}

void BM_CommandList(benchmark::State& state) {
  memory::GuestMemory memory{0, 0x4000000};
  const gpu::MemoryContext context{memory, 0x14000000};
  gpu::Gpu g;
  velmor::testing::QuietHook hook;
  const auto words = list_words(uniform_commands());
  auto vram = memory.physical().vram();
  for (std::size_t k = 0; k < words.size(); ++k) {
    for (std::size_t b = 0; b < 4; ++b) {
      vram[4 * k + b] = static_cast<std::uint8_t>(words[k] >> (8 * b));
    }
  }
  const auto bytes = static_cast<std::uint32_t>(4 * words.size());
  for (auto _ : state) {
    g.run_command_list(context, hook, memory::VRAM_BASE, bytes);
    benchmark::DoNotOptimize(g.vertex_unit.float_uniforms.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words.size()));
}
BENCHMARK(BM_CommandList);

void BM_OneByOne(benchmark::State& state) {
  memory::GuestMemory memory{0, 0x4000000};
  const gpu::MemoryContext context{memory, 0x14000000};
  gpu::Gpu g;
  velmor::testing::QuietHook hook;
  const auto commands = uniform_commands();
  const auto word_count = static_cast<std::int64_t>(list_words(commands).size());
  for (auto _ : state) {
    for (const Command& c : commands) {
      for (std::size_t k = 0; k < c.values.size(); ++k) {
        const std::uint32_t id = c.consecutive ? c.id + static_cast<std::uint32_t>(k) : c.id;
        g.write_register(context, hook, id, c.values[k], c.mask);
      }
    }
    benchmark::DoNotOptimize(g.vertex_unit.float_uniforms.data());
  }
  // Counted over the list's words, so the two rates compare.
  state.SetItemsProcessed(state.iterations() * word_count);
}
BENCHMARK(BM_OneByOne);

}  // namespace
