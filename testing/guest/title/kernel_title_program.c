/* A title that computes for a while: runs one of the guest kernels a number of times, then
   exits. The writer of the title sets which kernel and how many rounds in `kernel_run`, at the
   start of .data; the checksum and the done mark come back there. */
#include <stdint.h>

#include "../kernels.h"

#define DONE 0x600DF00Du

/* kernel number, rounds, checksum, done mark */
volatile uint32_t kernel_run[4] __attribute__((section(".data.results"))) = {0, 1, 0, 0};

/* Direct calls and no jump table, not guest_run_kernel's switch: a Thumb switch jumps through a
   table in .rodata, which the native compilers' discovery does not read, and the kernels would
   be found only by the interpreter. */
__attribute__((noinline, optimize("no-jump-tables"))) static uint32_t run_kernel(uint32_t kernel) {
  if (kernel == GUEST_KERNEL_CRC32) return guest_crc32();
  if (kernel == GUEST_KERNEL_SORT) return guest_sort();
  if (kernel == GUEST_KERNEL_HASH) return guest_hash();
  if (kernel == GUEST_KERNEL_SWITCH) return guest_switch();
  if (kernel == GUEST_KERNEL_RECURSION) return guest_recursion();
  if (kernel == GUEST_KERNEL_FLOAT_SINGLE) return guest_float_single();
  if (kernel == GUEST_KERNEL_FLOAT_DOUBLE) return guest_float_double();
  if (kernel == GUEST_KERNEL_MATRIX_SQRT) return guest_matrix_sqrt();
  if (kernel == GUEST_KERNEL_DIVIDE) return guest_divide();
  if (kernel == GUEST_KERNEL_JUMPS) return guest_jumps();
  return 0xFFFFFFFFu;
}

void title_main(void) {
  uint32_t sum = 0;
  const uint32_t rounds = kernel_run[1];
  for (uint32_t i = 0; i < rounds; ++i) sum += run_kernel(kernel_run[0]);
  kernel_run[2] = sum;
  kernel_run[3] = DONE;
}
