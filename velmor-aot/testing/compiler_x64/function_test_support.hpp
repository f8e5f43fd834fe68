// A compiled function laid out behind the real stubs, for tests that run it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "velmor-aot/src/compiler_x64/function_translation.hpp"
#include "velmor-aot/testing/x64/stub_test_support.hpp"

namespace velmor::aot::compiler_x64::testing {

// Stub fix-ups bound, calls and jumps to other functions through the dispatch stub.
inline runtime::AotRuntime lay_out(x64::testing::StubImage& image, const CompiledFunction& f) {
  x64::CodeBuffer& code = image.code();
  const std::size_t base = code.size();
  for (const std::uint8_t byte : f.code) code.put(byte);
  for (const x64::Fixup& x : f.fixups) {
    const std::uint8_t stub = x.kind == x64::FixupKind::CallFunction   ? 8
                              : x.kind == x64::FixupKind::JumpFunction ? 9
                                                                       : x.stub;
    x64::patch_rel32(code, base + x.position, image.stubs().of(stub));
  }
  std::vector<runtime::AotEntry> entries;
  for (const EntryPair& e : f.entries) {
    entries.push_back({e.address | f.thumb, static_cast<std::uint32_t>(base + e.position)});
  }
  return image.load(std::move(entries));
}

}  // namespace velmor::aot::compiler_x64::testing
