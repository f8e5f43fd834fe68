// Tests and benchmarks that run generated C: one executable image's discovered functions
// emitted into a library source with the tables the host needs (an entry at every block start,
// the start and stale slots), built with gcc and opened as a recompiled library.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "castforge/src/codegen/c_build_test_support.hpp"
#include "castforge/src/codegen/function_emit.hpp"
#include "castforge/src/discover/discovery.hpp"

namespace castforge::codegen::testing {

// The whole C source of a library holding every function of the discovery.
inline std::string generated_library_source(std::span<const std::uint8_t> code, std::uint32_t base,
                                            const discover::Discovery& discovery) {
  CallNames names;
  for (const auto& [start, f] : discovery.functions) {
    names[start | f.thumb] = function_name("", start, f.thumb != 0);
  }
  std::string out = "#include \"kestle.h\"\n\n";
  std::string starts;
  std::map<std::uint32_t, std::string> entries;
  for (const auto& [start, f] : discovery.functions) {
    const std::string name = function_name("", start, f.thumb != 0);
    out += fmt::format("void {}(Context *ctx);\n", name);
    starts += fmt::format("0x{:08X}u, ", start);
    for (const std::uint32_t block : f.blocks) entries.emplace(block | f.thumb, name);
  }
  out += fmt::format("KESTLE_HIDDEN uint32_t kestle_starts[] = {{{}}};\n", starts);
  out += fmt::format("KESTLE_HIDDEN uint8_t kestle_stale[{}];\n\n", discovery.functions.size());
  std::uint32_t index = 0;
  for (const auto& [start, f] : discovery.functions) {
    std::vector<std::uint32_t> interpreted;
    FunctionEmitContext ctx{f.blocks, names, "", interpreted, false};
    emit_function(out, code, base, ctx, start, f, index++);
  }
  out += "KESTLE_EXPORT const uint32_t kestle_abi = KESTLE_ABI;\n";
  out += "KESTLE_EXPORT const Entry kestle_entries[] = {\n";
  for (const auto& [address, name] : entries) {
    out += fmt::format("  {{0x{:08X}u, {}}},\n", address, name);
  }
  out += "};\n";
  out += fmt::format("KESTLE_EXPORT const uint32_t kestle_entry_count = {}u;\n", entries.size());
  out += "KESTLE_EXPORT const Module kestle_modules[] = {{0, 0, 0, 0, 0}};\n";
  out += "KESTLE_EXPORT const uint32_t kestle_module_count = 0u;\n";
  return out;
}

// The source built with gcc at -O2 in the scratch folder and opened; the compiler's or the
// loader's complaint otherwise.
inline velmor::base::Result<abi::RurodiriroLibrary, std::string> build_generated_library(
    const CScratch& scratch, const std::string& source) {
  const auto path = scratch.write("generated.c", source);
  const auto library =
      scratch.compile("gcc", {"-std=c11", "-O2", "-shared", "-fPIC", "-ffp-contract=off", "-w"},
                      {path}, "generated.so");
  if (!library) return std::unexpected(library.error());
  return abi::RurodiriroLibrary::open(*library, abi::LibraryCheck::NamedByUser);
}

}  // namespace castforge::codegen::testing
