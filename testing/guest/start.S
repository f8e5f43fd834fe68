@ Entry of a guest program: r0 = kernel number. Clears .bss, sets the stack, runs the kernel and
@ stops with SVC 0 at the fixed address load + 4, r0 = its result.
    .syntax unified
    .arm
    .section .text.start, "ax", %progbits
    .global _start
_start:
    b       1f
guest_stop:
    svc     #0
1:  ldr     sp, =__stack_top
    mov     r4, r0
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r3, #0
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b
    mov     r0, r4
    bl      guest_run_kernel
    b       guest_stop
