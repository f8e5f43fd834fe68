// Differential testing against a reference ARM1176 (with VFP): a seeded generator per instruction
// class makes random encodings, each runs from the same random state on both CPUs, and registers,
// banked registers, CPSR/SPSR (flags, GE, mode), VFP registers, FPSCR, memory, every access
// (reads by size and address, writes with their value too, all in order) and the exit are
// compared.
//
// Adding a class (in any *_test.cpp of the component):
//
//   const Exclusion MY_EXCLUSIONS[] = {
//       // Rd = 15 is UNPREDICTABLE for this class.
//       {"Rd = 15", 0x0000F000, 0x0000F000},
//       // Deliberate difference: ... ; a predicate can look at the whole set-up.
//       {"user-mode form", 0, 0, [](const DiffSetup& s) { return s.cpsr.mode == CpuMode::User; }},
//   };
//   void generate_my_class(Rng& rng, DiffSetup& setup) {
//     setup.instruction = 0xE0800000 | (rng.u32() & 0x000FFFFF);
//     setup.r[1] = rng.data_address(16);   // point base registers into the data block
//   }
//   TEST(MyClass, MatchesReference) {
//     expect_matches_reference({"my class", generate_my_class, MY_EXCLUSIONS});
//   }
//
// An encoding that matches an exclusion is drawn again and never compared: exclusions list the
// UNPREDICTABLE encodings and the places where we deliberately differ from the hardware, each
// with its reason, and the comparison itself is never loosened.
//
// Environment: VELMOR_DIFF_SEED (default 1) and VELMOR_DIFF_CASES (default per call, a few
// thousand) set the run, so a long run is `VELMOR_DIFF_CASES=1000000 ./velmor-cpu-tests`. A
// failure names the case's own seed; VELMOR_DIFF_CASE=<that seed> reruns exactly that case.
// VELMOR_DIFF_HITS=1 prints how often each exclusion rejected a draw (a row never hit is dead).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-cpu/src/cpu.hpp"

namespace velmor::cpu::testing {

// Guest memory both CPUs share, all of it random bytes: a code page [MEMORY_BASE, DATA_BASE)
// whose last two words hold the instructions (the prelude, if any, at CODE_ADDRESS and the
// instruction after it), then the data block [DATA_BASE, DATA_BASE + DATA_SIZE). Everything
// else is unmapped: generators keep every access inside this memory. Only the code page is
// executable on the reference, so a branch into the data block stops it right there.
inline constexpr std::uint32_t MEMORY_BASE = 0x00010000;
inline constexpr std::uint32_t DATA_BASE = 0x00011000;
inline constexpr std::uint32_t DATA_SIZE = 0x8000;
inline constexpr std::uint32_t CODE_ADDRESS = DATA_BASE - 8;
inline constexpr std::uint32_t MEMORY_SIZE = DATA_BASE + DATA_SIZE - MEMORY_BASE;

// A small seeded generator (splitmix64): the same seed gives the same cases everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t u64();
  std::uint32_t u32() { return static_cast<std::uint32_t>(u64() >> 32); }
  // Uniform in [0, n); n > 0.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((u64() >> 32) % n); }
  // True with probability num/den.
  bool chance(std::uint32_t num, std::uint32_t den) { return below(den) < num; }
  // A register value biased towards the edges: 0, 1, -1, the sign boundaries, small shifts.
  std::uint32_t interesting_u32();
  // An address inside the data block with `room` bytes mapped on either side of it.
  std::uint32_t data_address(std::uint32_t room);
  // One of the privileged modes that have an SPSR.
  CpuMode exception_mode();
  // A register number for an instruction's field, r15 included.
  std::uint32_t register_number() { return below(16); }
  // A branch target: Thumb (bit 0 set) or a word-aligned ARM address.
  std::uint32_t branch_target() {
    const std::uint32_t target = u32();
    return chance(1, 2) ? target | 1 : target & ~3u;
  }

 private:
  std::uint64_t state_;
};

// The state both CPUs start from. The harness fills it with random values (System mode, ARM
// state, random flags, GE, registers, banks, VFP registers); a generator then sets
// `instruction` and adjusts whatever its class needs.
struct DiffSetup {
  std::uint32_t instruction = 0;  // a Thumb halfword in the low 16 bits when cpsr.t is set
  // Run first, in the same state, when set (an LDREX or CLREX that arms or clears the exclusive
  // monitor); `instruction` then sits right after it and is the one exits are reported for.
  std::optional<std::uint32_t> prelude;
  // Words laid over the random data block before the run, for values a case depends on (a PC
  // that a load branches to).
  struct Word {
    std::uint32_t address;
    std::uint32_t value;
  };
  std::vector<Word> words;
  std::array<std::uint32_t, 15> r{};  // r0..r14 of cpsr.mode; r15 is the instruction's address
  Psr cpsr{};                         // set cpsr.t for Thumb; choose any mode
  // Banked state of every bank, current or not: r13/r14 of the current bank are taken from `r`,
  // its SPSR from here.
  std::array<Psr, 6> banked_spsr{};
  std::array<BankedSpLr, 6> banked_sp_lr{};
  std::array<std::uint32_t, 5> fiq_r8_r12{};   // used while cpsr.mode is not Fiq
  std::array<std::uint32_t, 5> user_r8_r12{};  // used while cpsr.mode is Fiq
  std::array<std::uint32_t, 32> s{};
  std::uint32_t fpscr = 0;
};

struct Exclusion {
  const char* why;
  std::uint32_t mask = 0;  // the exclusion matches when (instruction & mask) == value ...
  std::uint32_t value = 0;
  bool (*also)(const DiffSetup&) = nullptr;  // ... and, if given, this holds
};

// Invalid VFP operations give the host's NaN, whose sign and payload differ from the
// hardware's: a class that sets `free` compares a NaN result only as being a NaN, in double
// precision where `doubles` says the instruction writes doubles. Everything else stays exact.
struct NanPayloads {
  bool free = false;
  bool (*doubles)(const DiffSetup&) = nullptr;
};

struct DiffClass {
  std::string_view name;
  std::function<void(Rng&, DiffSetup&)> generate;
  std::span<const Exclusion> exclusions;
  NanPayloads nan_payloads{};
};

struct DiffOptions {
  std::uint64_t seed = 1;
  std::uint32_t cases = 2000;
  std::uint64_t only_case = 0;  // nonzero: run just this case seed
  // VELMOR_DIFF_SEED, VELMOR_DIFF_CASES and VELMOR_DIFF_CASE over the given default count.
  static DiffOptions from_env(std::uint32_t default_cases);
};

struct DiffReport {
  std::uint32_t compared = 0;
  std::uint32_t excluded = 0;                 // draws rejected by an exclusion
  std::vector<std::uint32_t> exclusion_hits;  // per exclusion of the class, in order
  std::vector<std::string> failures;          // one text per mismatching case (the first few)
  std::uint32_t failure_count = 0;
};

DiffReport run_differential(const DiffClass& diff_class, const DiffOptions& options);

// run_differential under VELMOR_DIFF_* with a gtest failure listing the first mismatches.
void expect_matches_reference(const DiffClass& diff_class, std::uint32_t default_cases = 2000);

// The Cpu a set-up describes, with r15 at CODE_ADDRESS (before the step protocol).
Cpu cpu_from_setup(const DiffSetup& setup);

// True when an exclusion of the list matches.
const Exclusion* find_exclusion(std::span<const Exclusion> exclusions, const DiffSetup& setup);

}  // namespace velmor::cpu::testing
