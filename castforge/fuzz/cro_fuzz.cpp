// Fuzz target: reading a module file and laying out its code image, with the places it
// imports from itself as references.
#include <cstddef>
#include <cstdint>
#include <span>

#include "castforge/src/cro/cro_file.hpp"
#include "castforge/src/image/code_images.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace castforge;
  const velmor::base::Bytes file(data, size);
  const auto info = cro::parse_cro(file);
  if (!info) return 0;
  const cro::CroInfo* modules[] = {&*info};
  const auto references = image::import_references(modules, &*info, info->name, info->segments);
  const auto exports = image::cro_export_offsets(*info);
  const auto code = image::build_code_image(*info, file, references);
  if (code) {
    // Every relocated word lies whole inside the code.
    for (const std::uint32_t at : *code->relocated) {
      if (at < code->base || std::uint64_t{at} - code->base + 4 > code->code.size())
        __builtin_trap();
    }
  }
  (void)exports;
  return 0;
}
