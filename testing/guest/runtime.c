/* What the compiler may call in a freestanding guest build: block copy and fill. */
#include <stddef.h>
#include <stdint.h>

void* memcpy(void* dst, const void* src, size_t n) {
  uint8_t* d = dst;
  const uint8_t* s = src;
  while (n-- != 0) *d++ = *s++;
  return dst;
}

void* memset(void* dst, int value, size_t n) {
  uint8_t* d = dst;
  while (n-- != 0) *d++ = (uint8_t)value;
  return dst;
}
