// Fuzz target: BLZ decompression of a whole code binary.
#include <cstddef>
#include <cstdint>

#include "velmor-base/src/log.hpp"
#include "velmor-fs/src/blz.hpp"

// The readers log what they accept and reject; at millions of inputs that is noise.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  velmor::log::set_filter("off");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)velmor::fs::blz_decompress(velmor::base::Bytes(data, size));
  return 0;
}
