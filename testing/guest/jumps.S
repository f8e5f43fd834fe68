@ Computed jumps for the jump kernel, the same code in every build: ADD pc into straight code, LDR pc
@ from a table with a Thumb entry, MOV pc to an address from a literal, the Thumb table jump
@ through MOV pc, and changes of state through bit 0 (BX, LDR pc). kernels.c holds the same
@ functions in C for the host.
    .syntax unified
    .text

@ uint32_t jumps_arm(uint32_t n)
    .arm
    .align 2
    .global jumps_arm
    .type jumps_arm, %function
jumps_arm:
    push    {r4, lr}
    and     r1, r0, #3
    mov     r2, #0
    add     pc, pc, r1, lsl #2
    nop
    add     r2, r2, #1
    add     r2, r2, #2
    add     r2, r2, #4
    add     r2, r2, #8
    lsr     r1, r0, #2
    and     r1, r1, #7
    cmp     r1, #3
    ldrls   pc, [pc, r1, lsl #2]
    b       .Larm_default
    .word   .Larm_case0
    .word   .Larm_case1
    .word   .Larm_case2
    .word   .Larm_case3 + 1
.Larm_case0:
    add     r2, r2, #16
    b       .Larm_join
.Larm_case1:
    add     r2, r2, #32
    b       .Larm_join
.Larm_case2:
    eor     r2, r2, #0x55
    b       .Larm_join
.Larm_default:
    add     r2, r2, r1, lsl #8
.Larm_join:
    ldr     r3, =.Larm_end
    mov     pc, r3
.Larm_end:
    mov     r0, r2
    pop     {r4, pc}
    .ltorg

    .thumb
    .align 1
.Larm_case3:
    lsls    r3, r2, #1
    adds    r2, r2, r3
    ldr     r3, =.Larm_join
    bx      r3
    .ltorg

@ uint32_t jumps_thumb(uint32_t n)
    .thumb
    .align 2
    .global jumps_thumb
    .thumb_func
    .type jumps_thumb, %function
jumps_thumb:
    push    {r4, lr}
    lsls    r1, r0, #30
    lsrs    r1, r1, #30
    cmp     r1, #3
    bhi     .Lthumb_join
    ldr     r3, .Lthumb_table_address
    lsls    r1, r1, #2
    ldr     r3, [r3, r1]
    mov     pc, r3
.Lthumb_case0:
    adds    r2, r0, #7
    b       .Lthumb_join
.Lthumb_case1:
    movs    r2, #0x3C
    eors    r2, r0
    b       .Lthumb_join
.Lthumb_case2:
    lsls    r2, r0, #2
    b       .Lthumb_join
.Lthumb_case3:
    ldr     r3, =.Lthumb_arm_part
    bx      r3
.Lthumb_join:
    adds    r0, r2, #1
    pop     {r4, pc}
    .align 2
.Lthumb_table_address:
    .word   .Lthumb_table
.Lthumb_table:
    .word   .Lthumb_case0 + 1
    .word   .Lthumb_case1 + 1
    .word   .Lthumb_case2 + 1
    .word   .Lthumb_case3 + 1
    .ltorg

    .arm
    .align 2
.Lthumb_arm_part:
    add     r2, r0, r0, lsl #4
    ldr     pc, .Lthumb_join_address
.Lthumb_join_address:
    .word   .Lthumb_join + 1
