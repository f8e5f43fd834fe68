// Compiled code shared by shading threads while the compiled-program map empties under them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/shader/jit/compiled.hpp"
#include "velmor-gpu/src/shader/jit/jit.hpp"
#include "velmor-gpu/src/shader/jit/runners.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-gpu/src/shader/vertex_shading.hpp"
#include "velmor-gpu/testing/shader/batch/batch_test_support.hpp"

namespace velmor::gpu::shader::jit {
namespace {

namespace sa = velmor::testing::shader_asm;

std::size_t named_compile_threads() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "shader jit") ++n;
  }
  return n;
}

TEST(CompiledProgramsThreads, EightThreadsShadeThroughOneCompiledWhileTheMapEmpties) {
  // Lasts until the filter is set again after the threads are joined.
  log::set_filter("warn");
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(R"(
    cmp c0, v0, lt, lt
    ifc x, other, done
    mul o0, v0, v1
  other:
    add o1, v1, v0
  done:
    end
  )"));
  // 3.5 lies between 3 and 4, the first components of inputs 3 and 4, so inputs 0 to 3 and 4 to 9
  // compare differently and both sides of the branch are used.
  unit.float_uniforms[0] = {3.5F, 0, 0, 0};
  unit.prepare();
  static_cast<void>(compiled(unit, unit.decoded));
  wait_for_compiles();
  // This reference keeps the code alive for the direct runs below after the map has dropped its
  // own.
  const auto code = compiled(unit, unit.decoded);
  ASSERT_NE(code, nullptr);

  std::vector<Registers> in(10);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float f = static_cast<float>(i);
    in[i][0] = {f, 1 - f, 2, 3};
    in[i][1] = {0.5F, f, -f, 4};
  }
  // The reference result, worked out once before the threads start and only read by them.
  const auto scalar = batch::test::shade_scalar(unit, in);
  const std::uint16_t outputs = unit.decoded->outputs;

  constexpr int ROUNDS = 40;
  std::atomic<bool> different{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::vector<Registers> out(in.size());
      for (int r = 0; r < ROUNDS; ++r) {
        // Through the draw path, which asks the map each call.
        run_vertices_into(unit, std::span<const Registers>(in), std::span(out),
                          [](const Registers& regs) { return regs; });
        for (std::size_t i = 0; i < in.size(); ++i) {
          // Threads only ever set this to true, so the order in which they do so does not matter.
          if (!batch::test::first_difference(outputs, out[i], scalar[i]).empty()) different = true;
        }
        // Through the code kept, whatever the map holds now.
        std::vector<Registers> direct(in.size());
        run_vertices(*code, unit, *unit.decoded, in, direct,
                     {[](void*, std::span<const Registers>, std::span<Registers>) {}, nullptr});
      }
    });
  }
  // New keys past capacity empty the map while the threads shade.
  std::size_t most = 0;
  // Asks for 1033 distinct keys. The map takes at most 1024 before an ask clears it, so it is
  // emptied at least once even if it held only the unit's key at the start.
  for (std::uint64_t k = 0; k <= MAX_COMPILED_PROGRAMS + 8; ++k) {
    auto other = std::make_shared<Program>(*unit.decoded);
    other->fingerprint = 0xF00D'0000'0000'0000 + k;
    static_cast<void>(compiled(unit, other));
    // Sampled every 64 keys, as each count walks the process's whole thread list.
    if (k % 64 == 0) most = std::max(most, named_compile_threads());
  }
  // Joined before the flag and the run counter are checked, so both are final for the shading
  // threads.
  for (std::thread& t : threads) t.join();
  wait_for_compiles();
  most = std::max(most, named_compile_threads());
  const char* env = std::getenv("VELMOR_LOG");
  log::set_filter(env != nullptr ? env : "info");

  EXPECT_FALSE(different);
  // 8 threads by 40 rounds by 3 runs is 960: ten vertices taken four at a time make groups of 4, 4
  // and 2. It is a lower bound because the draw path may run this same code too, for as long as
  // the map hands it out.
  EXPECT_GE(code->runs, 8U * ROUNDS * 3);
  EXPECT_GE(most, 1U);
  EXPECT_LE(most, MAX_COMPILE_WORKERS);
}

}  // namespace
}  // namespace velmor::gpu::shader::jit
