// Counts the bytes the global operator new hands out while a piece of code runs. The program
// that links this library has its global operator new and delete replaced, so it is a test
// program of its own.
#pragma once

#include <cstddef>
#include <utility>

namespace velmor::testing {

void start_counting_allocations();
// The bytes allocated since start_counting_allocations.
std::size_t stop_counting_allocations();

// The bytes allocated while `body` runs.
template <class Body>
std::size_t allocated_by(Body&& body) {
  start_counting_allocations();
  std::forward<Body>(body)();
  return stop_counting_allocations();
}

}  // namespace velmor::testing
