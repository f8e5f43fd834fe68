/* Guest test kernels: plain C that builds for the guest (ARM and Thumb) and for the host. Each
   kernel makes its own input, so it can run any number of times, and returns a checksum. */
#ifndef VELMOR_TESTING_GUEST_KERNELS_H
#define VELMOR_TESTING_GUEST_KERNELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kernel numbers, as the start stub receives them in r0. */
enum {
  GUEST_KERNEL_CRC32 = 0,
  GUEST_KERNEL_SORT = 1,
  GUEST_KERNEL_HASH = 2,
  GUEST_KERNEL_SWITCH = 3,
  GUEST_KERNEL_RECURSION = 4,
  GUEST_KERNEL_FLOAT_SINGLE = 5,
  GUEST_KERNEL_FLOAT_DOUBLE = 6,
  GUEST_KERNEL_MATRIX_SQRT = 7,
  GUEST_KERNEL_DIVIDE = 8,
  GUEST_KERNEL_JUMPS = 9,
  GUEST_KERNEL_COUNT = 10
};

uint32_t guest_crc32(void);
uint32_t guest_sort(void);
uint32_t guest_hash(void);
uint32_t guest_switch(void);
uint32_t guest_recursion(void);
uint32_t guest_divide(void);
uint32_t guest_jumps(void);
/* In float_kernels.c. */
uint32_t guest_float_single(void);
uint32_t guest_float_double(void);
/* In matrix_sqrt.c. */
uint32_t guest_matrix_sqrt(void);

/* Runs kernel `index`; an unknown index gives 0xFFFFFFFF. */
uint32_t guest_run_kernel(uint32_t index);

#ifdef __cplusplus
}
#endif

#endif
