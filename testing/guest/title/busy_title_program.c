/* A title that never ends: it keeps stirring a table in its BSS, so every frame of a run is
   spent interpreting its instructions. results[0] counts the finished rounds. */
#include <stdint.h>

#define TABLE_WORDS 256

volatile uint32_t results[2] __attribute__((section(".data.results"))) = {0, 0};
static uint32_t table[TABLE_WORDS];

void title_main(void) {
  uint32_t x = 1;
  for (uint32_t round = 1;; ++round) {
    for (uint32_t i = 0; i < TABLE_WORDS; ++i) {
      x = x * 1664525u + 1013904223u;
      table[i] ^= x >> (i & 15);
    }
    results[1] = table[round % TABLE_WORDS];
    results[0] = round;
  }
}
