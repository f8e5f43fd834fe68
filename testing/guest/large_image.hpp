// A generated code image of many small functions, every fourth in Thumb state, for discovery at
// scale. Linked at LOAD_ADDRESS; the entry (ARM, at LOAD_ADDRESS) calls function 0, and each
// function calls the next, switching instruction set where the next one's differs.
#pragma once

#include <cstdint>
#include <vector>

namespace velmor::testing::guest {

struct LargeImage {
  std::vector<std::uint8_t> code;
  std::vector<std::uint32_t> starts;  // each function's address, bit 0 set for Thumb
};

[[nodiscard]] LargeImage large_image(std::uint32_t functions);

}  // namespace velmor::testing::guest
