@ Entry of a title program: the loader gave it its stack, zeroed BSS and its segments. The four
@ words after the branch are the sizes of .text, .rodata, .data and .bss.
    .syntax unified
    .arm
    .section .text.start, "ax", %progbits
    .global _start
_start:
    b       1f
    .word   __text_size
    .word   __rodata_size
    .word   __data_size
    .word   __bss_size
1:  bl      title_main
    svc     #0x03           @ ExitProcess
2:  b       2b
