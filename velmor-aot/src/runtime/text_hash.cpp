// The text hash of an image's key.
#include "velmor-aot/src/runtime/text_hash.hpp"

#include "velmor-base/src/fnv.hpp"

namespace velmor::aot::runtime {

std::uint64_t text_hash(std::span<const std::uint8_t> code, std::uint32_t text_size) {
  if (text_size == 0 || code.size() < text_size) return base::FNV_OFFSET_BASIS;
  return base::fnv1a64(code.first(text_size));
}

}  // namespace velmor::aot::runtime
