/* A title that never ends: each round adds a step to results[0] through step_add, one add
   instruction a cheat may rewrite, and leaves the step it added in results[1]. */
#include <stdint.h>

volatile uint32_t results[2] __attribute__((section(".data.results"))) = {0, 0};

uint32_t step_add(uint32_t value);
__asm__(
    "  .text\n"
    "  .arm\n"
    "  .balign 4\n"
    "  .global step_add\n"
    "  .type step_add, %function\n"
    "step_add:\n"
    "  add r0, r0, #21\n"
    "  bx lr\n");

void title_main(void) {
  for (;;) {
    const uint32_t before = results[0];
    results[0] = step_add(before);
    results[1] = results[0] - before;
  }
}
