// Preparing a unit: a re-uploaded program found again by fingerprint against a full decode.
#include <benchmark/benchmark.h>

#include <string>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/program.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace {

namespace sa = velmor::testing::shader_asm;
using velmor::gpu::shader::ShaderUnit;

// A vertex program of typical size: a skinned transform unrolled to some hundred instructions.
std::string transform_program() {
  std::string s;
  for (int n = 0; n < 60; ++n) {
    s += "mova a0.x, v3.x\n";
    s += "dp4 r0.x, c20[a0.x], v0\ndp4 r0.y, c21[a0.x], v0\ndp4 r0.z, c22[a0.x], v0\n";
    s += "mad r1, r0, v4.x, r1\n";
  }
  s += "dp4 o0.x, c0, r1\ndp4 o0.y, c1, r1\ndp4 o0.z, c2, r1\ndp4 o0.w, c3, r1\nmov o1, v1\nend\n";
  return s;
}

ShaderUnit loaded_unit() {
  ShaderUnit unit;
  sa::load(unit, sa::assemble_or_die(transform_program()));
  return unit;
}

void BM_PrepareFoundByFingerprint(benchmark::State& state) {
  ShaderUnit unit = loaded_unit();
  const std::uint32_t word = unit.program[0];
  unit.prepare();
  // A second program differing in its first word; both stay in the kept map.
  unit.write_register(27, 0);
  unit.write_register(28, word ^ 1);
  unit.prepare();
  std::uint32_t flip = 0;
  for (auto _ : state) {
    flip ^= 1;
    unit.write_register(27, 0);
    unit.write_register(28, word ^ flip);  // the title switches shaders: decoded drops
    unit.prepare();
    benchmark::DoNotOptimize(unit.decoded.get());
  }
}
BENCHMARK(BM_PrepareFoundByFingerprint);

void BM_PrepareFullDecode(benchmark::State& state) {
  ShaderUnit unit = loaded_unit();
  const std::uint32_t word = unit.program[0];
  std::uint32_t flip = 0;
  for (auto _ : state) {
    flip ^= 1;
    unit.write_register(27, 0);
    unit.write_register(28, word ^ flip);
    unit.decoded_before.clear();
    unit.prepare();
    benchmark::DoNotOptimize(unit.decoded.get());
  }
}
BENCHMARK(BM_PrepareFullDecode);

}  // namespace
