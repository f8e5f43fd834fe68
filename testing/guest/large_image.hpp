// A generated code image of many small functions, every fourth in Thumb state, for discovery at
// scale. Linked at LOAD_ADDRESS; the entry (ARM, at LOAD_ADDRESS) calls function 0, and each
// function calls the next, switching instruction set where the next one's differs; and a
// Thumb function holding one large switch.
#pragma once

#include <cstdint>
#include <vector>

namespace velmor::testing::guest {

struct LargeImage {
  std::vector<std::uint8_t> code;
  std::vector<std::uint32_t> starts;  // each function's address, bit 0 set for Thumb
};

[[nodiscard]] LargeImage large_image(std::uint32_t functions);

// One Thumb function shaped as a compiler lays out a switch of `cases` cases over a counter:
// a loop that compares the counter with each case in turn (1 to `cases`); the case that holds
// adds its number's low seven bits plus one to r2 and counts down, through a chain of branches
// back to the loop's head; at 0 it returns r2 in r0. Linked at LOAD_ADDRESS; the entry (ARM)
// takes the counter in r0, sets r2 = 0 and the stack at the end of MEMORY_SIZE, calls the
// function and stops with svc 0. `starts` holds the function.
[[nodiscard]] LargeImage switch_image(std::uint32_t cases);
// The function's result for a counter no larger than the cases.
[[nodiscard]] std::uint32_t switch_sum(std::uint32_t counter);

}  // namespace velmor::testing::guest
