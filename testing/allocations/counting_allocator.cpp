/*
 * Replaces global new and delete with malloc and free, and adds up the requested sizes while
 * counting is on. The replaced forms of new share allocate(), which reads the flag that start and
 * stop switch. Frees are not subtracted, so the sum is a total and not a peak.
 */
#include "testing/allocations/counting_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> counted_bytes{0};

void* allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) {
    counted_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  // malloc(0) may return null, which operator new would take for a failure; the sum still grows by
  // 0.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace velmor::testing {

void start_counting_allocations() {
  // Cleared before the flag goes up, so no counted allocation is wiped.
  counted_bytes = 0;
  counting = true;
}

std::size_t stop_counting_allocations() {
  counting = false;
  return counted_bytes.load();
}

}  // namespace velmor::testing

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t /*size*/) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept {
  std::free(p);
}
