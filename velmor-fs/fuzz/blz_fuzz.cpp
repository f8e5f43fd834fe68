// Fuzz target: BLZ decompression of a whole code binary.
#include <cstddef>
#include <cstdint>

#include "velmor-fs/src/blz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)velmor::fs::blz_decompress(velmor::base::Bytes(data, size));
  return 0;
}
