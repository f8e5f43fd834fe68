// Fuzz target: the SMDH title and icon reader.
#include <cstddef>
#include <cstdint>

#include "velmor-fs/src/smdh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)velmor::fs::read_smdh_title(velmor::base::Bytes(data, size));
  return 0;
}
