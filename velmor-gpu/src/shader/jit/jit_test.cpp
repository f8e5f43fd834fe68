// The compiled-program map: asking, the background compiles, the report, emptying at capacity
// and the switch.
#include "velmor-gpu/src/shader/jit/jit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/src/shader/jit/runners.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader::jit {
namespace {

namespace sa = velmor::testing::shader_asm;

ShaderUnit prepared_unit(std::string_view source) {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(source));
  unit.prepare();
  return unit;
}

// The unit's program under another fingerprint: another key for the map.
std::shared_ptr<const Program> renamed(const ShaderUnit& unit, std::uint64_t fingerprint) {
  // A copy, so the unit's own program keeps its fingerprint. The map is shared by the whole
  // process, so each test uses fingerprints that no other test here uses.
  auto program = std::make_shared<Program>(*unit.decoded);
  program->fingerprint = fingerprint;
  return program;
}

// Compiles since the last call.
std::uint64_t compiles() {
  return base::PerfStats::take().count_of(base::PerfCount::JitCompiles);
}

// Threads of this process named "shader jit".
std::size_t compile_threads() {
  std::size_t n = 0;
  // Linux lists one directory per thread here. A thread that ends before its comm is opened yields
  // an empty name and is not counted.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "shader jit") ++n;
  }
  return n;
}

constexpr const char* STRAIGHT = "mov o0, v0\nend";

TEST(CompiledPrograms, AsksCompilesOnceAndHandsOutTheSameCode) {
  const ShaderUnit unit = prepared_unit(STRAIGHT);
  const auto program = renamed(unit, 0xC0DE'0000'0000'0001);
  wait_for_compiles();
  // The result is dropped to reset the count. Waiting first keeps an earlier test's late compile
  // out of the total checked below.
  static_cast<void>(compiles());
  struct Step {
    const char* what;
    bool release;  // let the queued compile run and wait for it first
    bool ready;
    const char* report;
  };
  const Step steps[] = {
      {"first ask", false, false, "compiling"},
      {"ask meanwhile", false, false, "compiling"},
      {"ask once stored", true, true, "0 runs, 0 given back, 0 parted"},
  };
  // Held before the first ask; otherwise a worker could finish before the report is read, and
  // "compiling" would not be a sure answer.
  hold_compiles(true);
  std::shared_ptr<Compiled> first;
  for (const Step& s : steps) {
    if (s.release) {
      hold_compiles(false);
      // The outcome is stored by the time this returns, so the ask that follows must find the
      // code.
      wait_for_compiles();
    }
    const auto code = compiled(unit, program);
    EXPECT_EQ(code != nullptr, s.ready) << s.what;
    EXPECT_EQ(report(unit, *program), s.report) << s.what;
    if (code) first = code;
  }
  hold_compiles(false);
  EXPECT_EQ(compiles(), 1U);
  // Compares pointers: the same shared object must come back, not an equal one.
  EXPECT_EQ(compiled(unit, program), first);
  EXPECT_LE(compile_threads(), MAX_COMPILE_WORKERS);
}

TEST(CompiledPrograms, ARefusedProgramIsReportedAndNotCompiledAgain) {
  // The call sits at its own target, so following it leads straight back to the same call.
  const ShaderUnit unit = prepared_unit("top:\ncall top, after\nafter:\nend");
  const auto program = renamed(unit, 0xC0DE'0000'0000'0002);
  EXPECT_EQ(compiled(unit, program), nullptr);
  wait_for_compiles();
  wait_for_compiles();
  // Drops the count of the first, refused compile, so the zero below speaks only for the second
  // ask.
  static_cast<void>(compiles());
  EXPECT_EQ(report(unit, *program), "could not compile");
  EXPECT_EQ(compiled(unit, program), nullptr);
  wait_for_compiles();
  EXPECT_EQ(compiles(), 0U);
}

TEST(CompiledPrograms, AGivenUpProgramIsNoLongerHandedOut) {
  const ShaderUnit unit = prepared_unit(STRAIGHT);
  const auto program = renamed(unit, 0xC0DE'0000'0000'0003);
  static_cast<void>(compiled(unit, program));
  wait_for_compiles();
  const auto code = compiled(unit, program);
  ASSERT_NE(code, nullptr);
  // The counters are set by hand instead of by shading. The rule is passed the same 70 and 20,
  // while the 3 appears only in the report.
  code->runs = 70;
  code->given_back = 20;
  code->parted = 3;
  apply_give_up_rule(*code, 70, 20);
  // The map entry is still a ready one; the given-up flag alone makes the ask answer with nothing.
  EXPECT_EQ(compiled(unit, program), nullptr);
  EXPECT_EQ(report(unit, *program), "70 runs, 20 given back, 3 parted, given up");
}

TEST(CompiledPrograms, AKeyIsTheFingerprintAndTheEntryPoint) {
  std::string source = "end\n";
  // "end" is instruction 0 and the loop adds 31 nops as 1 to 31, which puts the mov at 0x20. Entry
  // 0 ends at once, while entry 0x20 reaches the mov.
  for (int i = 1; i < 0x20; ++i) source += "nop\n";
  source += "mov o0, v0\nend";
  ShaderUnit at0 = prepared_unit(source);
  ShaderUnit at20 = prepared_unit(source);
  at20.entry_point = 0x20;
  const auto program = renamed(at0, 0xC0DE'0000'0000'0004);
  wait_for_compiles();
  static_cast<void>(compiles());
  static_cast<void>(compiled(at0, program));
  // Same program and fingerprint as the ask before; only the entry point differs, and it must
  // still cost a second compile.
  static_cast<void>(compiled(at20, program));
  wait_for_compiles();
  const auto a = compiled(at0, program);
  const auto b = compiled(at20, program);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(compiles(), 2U);
}

TEST(CompiledPrograms, ANewKeyPastCapacityEmptiesTheMap) {
  const ShaderUnit unit = prepared_unit("end");
  const auto oldest = renamed(unit, 0xE000'0000'0000'0000);
  static_cast<void>(compiled(unit, oldest));
  // The map may hold keys of other tests: fill it to capacity whatever it held.
  std::uint64_t next = 1;
  // If the map held only the oldest key, 1023 new ones fill it and the 1024th empties it, leaving
  // next at 1025, the bound checked below. Keys from other tests only make this happen sooner.
  while (report(unit, *oldest) != "not asked for" && next <= MAX_COMPILED_PROGRAMS) {
    static_cast<void>(compiled(unit, renamed(unit, 0xE000'0000'0000'0000 + next++)));
    // Also keeps the oldest key's compile from finishing after the map is emptied, which would put
    // the key back.
    wait_for_compiles();
    EXPECT_LE(compile_threads(), MAX_COMPILE_WORKERS);
  }
  EXPECT_EQ(report(unit, *oldest), "not asked for");
  EXPECT_LE(next, MAX_COMPILED_PROGRAMS + 1);
  // Workers do not end when the queue runs dry; they wait for more, so at least one is still
  // there.
  EXPECT_GE(compile_threads(), 1U);
  EXPECT_LE(compile_threads(), MAX_COMPILE_WORKERS);

  wait_for_compiles();
  static_cast<void>(compiles());
  // The dropped key counts as new again: this ask gets nothing and queues one more compile.
  EXPECT_EQ(compiled(unit, oldest), nullptr);
  wait_for_compiles();
  EXPECT_EQ(compiles(), 1U);
  EXPECT_NE(compiled(unit, oldest), nullptr);
}

// Run by CTest with VELMOR_SHADER_JIT set and VELMOR_JIT_SWITCH_CASE saying what it means.
TEST(CompiledProgramsSwitch, OffOnlyForZero) {
  // The switch is read once per process, so each run can check only one value of it.
  const char* expected = std::getenv("VELMOR_JIT_SWITCH_CASE");
  if (expected == nullptr) GTEST_SKIP() << "run by CTest with its variables";
  const ShaderUnit unit = prepared_unit(STRAIGHT);
  const auto program = renamed(unit, 0xC0DE'0000'0000'0005);
  static_cast<void>(compiled(unit, program));
  wait_for_compiles();
  if (std::string(expected) == "off") {
    EXPECT_EQ(compiled(unit, program), nullptr);
    // With the switch off an ask returns before it touches the map, so no entry was made.
    EXPECT_EQ(report(unit, *program), "not asked for");
  } else {
    EXPECT_NE(compiled(unit, program), nullptr);
  }
}

}  // namespace
}  // namespace velmor::gpu::shader::jit
