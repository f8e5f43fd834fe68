// Tests and benchmarks that run the guest kernels recompiled: one kernels' image (ARM, Thumb or
// VFP), seeded at its entry and at every function symbol, as one generated library built with gcc.
#pragma once

#include <memory>

#include "castforge/testing/codegen/generated_library_test_support.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"

namespace castforge::codegen::testing {

struct KernelLibrary {
  std::unique_ptr<CScratch> scratch = std::make_unique<CScratch>();
  // None when the build failed; `error` says why.
  std::unique_ptr<velmor::core::native_code::LibraryCodeSource> source;
  std::string error;
};

inline KernelLibrary kernel_library(velmor::testing::guest::Isa isa,
                                    const GenerateOptions& options = {}) {
  namespace guest = velmor::testing::guest;
  KernelLibrary built;
  const auto bytes = guest::image(isa);
  image::CodeImage code{{bytes.begin(), bytes.end()},
                        guest::LOAD_ADDRESS,
                        std::nullopt,
                        {{guest::LOAD_ADDRESS, discover::TAG_CALL}}};
  for (const guest::FunctionSymbol& s : guest::function_symbols(isa)) {
    code.seeds.push_back({s.value, discover::TAG_CALL});
  }
  auto library = build_generated_library(
      *built.scratch, generated_library_files(code.code, guest::LOAD_ADDRESS,
                                              discover::discover_functions(code), options));
  if (!library) {
    built.error = library.error();
    return built;
  }
  built.source =
      std::make_unique<velmor::core::native_code::LibraryCodeSource>(std::move(*library));
  return built;
}

inline KernelLibrary arm_kernel_library(const GenerateOptions& options = {}) {
  return kernel_library(velmor::testing::guest::Isa::Arm, options);
}

}  // namespace castforge::codegen::testing
