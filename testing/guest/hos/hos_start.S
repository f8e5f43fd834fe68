@ Entry of a guest program: clears .bss, sets the stack, runs the program's checks and ends the
@ process.
    .syntax unified
    .arm
    .section .text.start, "ax", %progbits
    .global _start
_start:
    ldr     sp, =__stack_top
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r3, #0
1:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     1b
    bl      guest_program_main
    svc     #0x03           @ ExitProcess
2:  b       2b
