/* A title booted by the loader: reads its read-only table, its initialised data and its BSS,
   recurses on the main stack, and leaves what it found in `results` at the start of .data,
   where a memory dump reads it back. */
#include <stdint.h>

#define RESULT_WORDS 8

/* results[0] is set to this last, so a reader knows the others are final. */
#define DONE 0x600DF00Du

static const uint32_t table[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

volatile uint32_t results[RESULT_WORDS] __attribute__((section(".data.results"))) = {
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
    0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
uint32_t initialised = 0x12345678u;
uint32_t zeroed[64];

static uint32_t fib(uint32_t n) {
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

void title_main(void) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += table[i];
  uint32_t nonzero = 0;
  for (int i = 0; i < 64; ++i) nonzero |= zeroed[i];
  uint32_t sp;
  __asm__ volatile("mov %0, sp" : "=r"(sp));
  results[1] = sum;
  results[2] = initialised;
  results[3] = nonzero;
  results[4] = fib(15);
  results[5] = sp;
  results[6] = *(volatile const uint32_t*)0x1FF80040u; /* application memory, configuration page */
  results[0] = DONE;
}
