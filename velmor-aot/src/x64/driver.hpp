// The compile driver: a title's whole code image compiled into one AotImage, the functions on a
// private pool of threads, laid out after the runtime stubs with every rel32 bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velmor-aot/src/compiler_x64/compile_job.hpp"
#include "velmor-aot/src/runtime/aot_image.hpp"
#include "velmor-aot/src/x64/setup_progress.hpp"
#include "velmor-fs/src/exheader.hpp"

namespace velmor::aot::x64 {

struct CompileRequest {
  std::uint64_t title_id = 0;
  fs::ExHeader code_set;                          // the segment layout
  std::span<const std::uint8_t> code;             // text, then rodata and data on page boundaries
  std::vector<std::uint32_t> override_addresses;  // in slot order, bit 0: Thumb
  std::vector<std::uint32_t> hint_addresses;      // bit 0: Thumb
  compiler_x64::CompileOptions options;
  SetupProgress* progress = nullptr;  // none: no reports
};

// The progress a finished chunk reports: 10 to 92 as `finished` of `jobs` are compiled.
[[nodiscard]] std::uint64_t chunk_progress(std::uint64_t finished, std::uint64_t jobs);

// No error result: every input gives an image, perhaps one that holds only the stubs.
[[nodiscard]] runtime::AotImage compile_aot_image(const CompileRequest& request);

// The same on `threads` pool threads; the image does not depend on their number.
[[nodiscard]] runtime::AotImage compile_aot_image_on(const CompileRequest& request,
                                                     std::size_t threads);

}  // namespace velmor::aot::x64
