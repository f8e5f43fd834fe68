// Fuzz target: icon files read as the library picture reads them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmor/src/menus/library/ico.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto picture = velmor::menus::library::read_ico(std::span<const std::uint8_t>(data, size));
  if (picture) {
    // Every pixel was written.
    volatile std::uint8_t sum = 0;
    for (const std::uint8_t b : picture->pixels) sum = static_cast<std::uint8_t>(sum + b);
  }
  return 0;
}
