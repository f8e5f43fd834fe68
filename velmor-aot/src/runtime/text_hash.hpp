// The second key of an image: FNV-1a 64 of the text segment as the segment copy cuts it.
#pragma once

#include <cstdint>
#include <span>

namespace velmor::aot::runtime {

// The first `text_size` bytes of the code; a text that is empty or does not fit in the code
// hashes as the offset basis.
[[nodiscard]] std::uint64_t text_hash(std::span<const std::uint8_t> code, std::uint32_t text_size);

}  // namespace velmor::aot::runtime
