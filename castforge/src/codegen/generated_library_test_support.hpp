// Tests and benchmarks that run generated C: one executable image's generated source set, built
// with gcc and opened as a recompiled library.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "castforge/src/codegen/c_build_test_support.hpp"
#include "castforge/src/codegen/generated_sources.hpp"
#include "castforge/src/discover/discovery.hpp"

namespace castforge::codegen::testing {

// The generated source set of one executable image and its discovery.
inline std::vector<SourceFile> generated_library_files(std::span<const std::uint8_t> code,
                                                       std::uint32_t base,
                                                       const discover::Discovery& discovery,
                                                       const GenerateOptions& options = {}) {
  const image::CodeImage image{{code.begin(), code.end()}, base, std::nullopt, {}};
  const ImageSource source{"executable", image, discovery};
  return generate_c(std::span(&source, 1), {}, options);
}

// The files written into the scratch folder, their units built with gcc at -O2 and opened;
// the compiler's or the loader's complaint otherwise.
inline velmor::base::Result<abi::RurodiriroLibrary, std::string> build_generated_library(
    const CScratch& scratch, const std::vector<SourceFile>& files) {
  std::vector<std::filesystem::path> units;
  for (const SourceFile& file : files) {
    const auto path = scratch.write(file.name, file.text);
    if (file.name.ends_with(".c")) units.push_back(path);
  }
  const auto library =
      scratch.compile("gcc", {"-std=c11", "-O2", "-shared", "-fPIC", "-ffp-contract=off", "-w"},
                      units, "generated.so");
  if (!library) return std::unexpected(library.error());
  return abi::RurodiriroLibrary::open(*library, abi::LibraryCheck::NamedByUser);
}

}  // namespace castforge::codegen::testing
