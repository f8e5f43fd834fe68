// Seeded ARM functions of data processing, branches, calls and multiplies, discovered, emitted,
// built with gcc into a library and run through the native bridge against the interpreter:
// registers and flags must agree at every return, with a whole budget and with budgets that stop
// the code between its blocks.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "castforge/testing/codegen/generated_library_test_support.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-cpu/src/step.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace castforge::codegen {
namespace {

namespace memory = velmor::memory;

constexpr std::uint32_t BASE = 0x00100000;
constexpr std::uint32_t DIFF_HALT = 0x00180000;  // mapped, but no code is recompiled there
constexpr int CALLERS = 6;
constexpr int LEAVES = 6;
constexpr int BODY = 28;

// Functions of data processing over r0-r10 (r11 keeps a caller's return address), forward
// branches, calls of the leaves, returns, multiplies and an instruction left to the interpreter,
// in one image.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  std::vector<std::uint32_t> image() {
    // Leaves first at fixed places, so that callers know where to call.
    std::vector<std::uint32_t> words;
    for (int f = 0; f < CALLERS + LEAVES; ++f) starts_.push_back(BASE + f * 4 * (BODY + 4));
    for (int f = 0; f < CALLERS + LEAVES; ++f) {
      const bool leaf = f >= CALLERS;
      current_ = starts_[static_cast<std::size_t>(f)];
      std::vector<std::uint32_t> body;
      if (!leaf) body.push_back(0xE1A0B00E);  // mov r11, lr
      while (body.size() < BODY) body.push_back(instruction(leaf, body.size()));
      if (!leaf) body.push_back(0xE1A0E00B);                // mov lr, r11
      body.push_back(one_in(2) ? 0xE12FFF1E : 0xE1A0F00E);  // bx lr, or mov pc, lr
      body.resize(BODY + 4, 0xE7F000F0);
      words.insert(words.end(), body.begin(), body.end());
    }
    return words;
  }

  [[nodiscard]] const std::vector<std::uint32_t>& starts() const { return starts_; }
  std::mt19937& random() { return random_; }

 private:
  bool one_in(std::uint32_t n) { return random_() % n == 0; }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

  std::uint32_t condition() { return one_in(3) ? below(14) : 14; }
  // A source register: r0-r12, sometimes the pc.
  std::uint32_t source() { return one_in(12) ? 15 : below(13); }

  std::uint32_t instruction(bool leaf, std::size_t at) {
    const std::uint32_t kind = below(20);
    const std::uint32_t address = current_ + 4 * static_cast<std::uint32_t>(at);
    if (kind == 0 && at + 2 < BODY) {  // a forward branch inside the body
      const std::uint32_t skip = 1 + below(static_cast<std::uint32_t>(BODY - at - 1));
      return condition() << 28 | 0x0A000000 | ((skip - 1) & 0xFFFFFF);
    }
    if (kind == 1 && !leaf) {  // a call of a leaf
      const std::uint32_t target = starts_[CALLERS + below(LEAVES)];
      const std::uint32_t offset = (target - (address + 8)) >> 2;
      return condition() << 28 | 0x0B000000 | (offset & 0xFFFFFF);
    }
    if (kind == 2 && leaf) return condition() << 28 | 0x012FFF1E;      // a conditional bx lr
    if (kind == 3) return condition() << 28 | 0x0128F000 | below(11);  // msr cpsr_f, rm
    if (kind == 4) {                                                   // mul or muls
      return condition() << 28 | below(2) << 20 | below(11) << 16 | below(13) << 8 | 0x90 |
             below(13);
    }
    if (kind == 5) return 0xF1010000;  // setend le, which the interpreter runs for the code
    return data_processing();
  }

  std::uint32_t data_processing() {
    const std::uint32_t op = below(16);
    const bool compare = op >= 8 && op <= 11;
    const std::uint32_t s = compare || one_in(2) ? 1 : 0;
    std::uint32_t word = condition() << 28 | op << 21 | s << 20 | source() << 16 | below(11) << 12;
    switch (below(3)) {
      case 0:  // small immediates meet small registers: equal operands, zero results
        return word | 1u << 25 | (one_in(2) ? 0 : below(16)) << 8 |
               (one_in(2) ? below(8) : below(256));
      case 1:
        return word | below(32) << 7 | below(4) << 5 | source();
      default:
        return word | below(13) << 8 | below(4) << 5 | 1u << 4 | source();
    }
  }

  std::mt19937 random_;
  std::vector<std::uint32_t> starts_;
  std::uint32_t current_ = 0;  // the start of the function being written
};

struct DiffMachine {
  memory::GuestMemory memory{0, 0x4000000};
  explicit DiffMachine(const std::vector<std::uint32_t>& words) {
    memory.map(BASE, 0x20001000, 0x100000,
               memory::PERM_READ | memory::PERM_WRITE | memory::PERM_EXECUTE,
               memory::MemoryKind::Private);
    for (std::size_t i = 0; i < words.size(); ++i) {
      memory.write_u32(BASE + 4 * static_cast<std::uint32_t>(i), words[i]);
    }
  }
};

velmor::cpu::Cpu random_state(std::mt19937& random, std::uint32_t entry) {
  const auto next = [&random] { return static_cast<std::uint32_t>(random()); };
  velmor::cpu::Cpu cpu;
  for (std::size_t i = 0; i < 13; ++i) {
    // Small values, all-ones and sign bits come often enough to matter for the flags.
    const std::uint32_t pick = next() % 4;
    cpu.r[i] = pick == 0 ? next() % 8 : pick == 1 ? 0xFFFFFFFF - next() % 4 : next();
  }
  cpu.r[14] = DIFF_HALT;
  cpu.r[15] = entry;
  const std::uint32_t flags = next();
  cpu.cpsr.n = static_cast<std::uint8_t>(flags & 1);
  cpu.cpsr.z = static_cast<std::uint8_t>((flags >> 1) & 1);
  cpu.cpsr.c = static_cast<std::uint8_t>((flags >> 2) & 1);
  cpu.cpsr.v = static_cast<std::uint8_t>((flags >> 3) & 1);
  cpu.cpsr.q = static_cast<std::uint8_t>((flags >> 4) & 1);
  return cpu;
}

std::string state_differences(const velmor::cpu::Cpu& want, const velmor::cpu::Cpu& got) {
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (want.r[i] != got.r[i]) {
      out += fmt::format(" r{}: want 0x{:08X} got 0x{:08X};", i, want.r[i], got.r[i]);
    }
  }
  const auto flag = [&](const char* name, std::uint32_t w, std::uint32_t g) {
    if (w != g) out += fmt::format(" {}: want {} got {};", name, w, g);
  };
  flag("n", want.cpsr.n, got.cpsr.n);
  flag("z", want.cpsr.z, got.cpsr.z);
  flag("c", want.cpsr.c, got.cpsr.c);
  flag("v", want.cpsr.v, got.cpsr.v);
  flag("q", want.cpsr.q, got.cpsr.q);
  flag("t", want.cpsr.t, got.cpsr.t);
  return out;
}

// The interpreter from the entry to the return.
velmor::cpu::Cpu interpreted(memory::GuestMemory& memory, velmor::cpu::Cpu cpu) {
  for (int n = 0; n < 100000 && cpu.r[15] != DIFF_HALT; ++n) {
    ++cpu.ticks;
    EXPECT_TRUE(velmor::cpu::step(cpu, memory).is_continue());
  }
  return cpu;
}

// Native runs of at most `chunk` instructions each from the entry to the return; where a block
// does not fit, one step of the interpreter, as the run loop does.
velmor::cpu::Cpu native(velmor::core::native_code::LibraryCodeSource& source,
                        memory::GuestMemory& memory, velmor::cpu::Cpu cpu, std::uint64_t chunk) {
  for (std::uint64_t ran = 0; ran < 100000 && cpu.r[15] != DIFF_HALT;) {
    const auto run = source.run(cpu, memory, chunk);
    EXPECT_EQ(run.stop, velmor::core::native_code::NativeStopKind::Budget);
    ran += run.charged;
    if (run.charged == 0 && cpu.r[15] != DIFF_HALT) {
      ++cpu.ticks;
      ++ran;
      EXPECT_TRUE(velmor::cpu::step(cpu, memory).is_continue());
    }
  }
  return cpu;
}

TEST(GeneratedDifferential, DataProcessingBranchesAndCallsAgreeWithTheInterpreter) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    Generator generator(seed);
    const std::vector<std::uint32_t> words = generator.image();
    DiffMachine machine(words);
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t w : words) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    image::CodeImage image{bytes, BASE, std::nullopt, {}};
    for (const std::uint32_t start : generator.starts()) image.seeds.push_back({start, 7});
    const discover::Discovery discovery = discover::discover_functions(image);
    ASSERT_GE(discovery.functions.size(), generator.starts().size());

    const testing::CScratch scratch;
    auto library = testing::build_generated_library(
        scratch, testing::generated_library_files(bytes, BASE, discovery));
    ASSERT_TRUE(library) << library.error();
    velmor::core::native_code::LibraryCodeSource source(std::move(*library));

    std::uint32_t mismatches = 0;
    for (int i = 0; i < 400; ++i) {
      const std::uint32_t entry =
          generator.starts()[static_cast<std::size_t>(i) % generator.starts().size()];
      const velmor::cpu::Cpu start = random_state(generator.random(), entry);
      const velmor::cpu::Cpu want = interpreted(machine.memory, start);
      ASSERT_EQ(want.r[15], DIFF_HALT) << "the generated code does not return";
      const std::uint64_t chunk = i % 2 == 0 ? 100000 : 1 + generator.random()() % 12;
      const velmor::cpu::Cpu got = native(source, machine.memory, start, chunk);
      const std::string differences = state_differences(want, got);
      if (!differences.empty() && ++mismatches <= 5) {
        ADD_FAILURE() << fmt::format("seed {} case {} entry 0x{:08X} chunk {}:{}", seed, i, entry,
                                     chunk, differences);
      }
    }
    EXPECT_EQ(mismatches, 0u) << "seed " << seed;
    EXPECT_GT(source.interpreted_instructions(), 0u) << "nothing reached the interpreter";
  }
}

}  // namespace
}  // namespace castforge::codegen
