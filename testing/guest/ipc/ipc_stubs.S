@ The supervisor calls of the IPC program, one stub each: r0 points at six words that go into
@ r0-r5 before the SVC and receive r0-r5 after it. And the thread's command buffer, which sits
@ 0x80 bytes into the TLS block that CP15 c13,c0,3 names.
    .syntax unified
    .arm
    .text

    .macro SVC_STUB name, number
    .global \name
    .type \name, %function
\name:
    push    {r4-r6, lr}
    mov     r6, r0
    ldm     r6, {r0-r5}
    svc     #\number
    stm     r6, {r0-r5}
    pop     {r4-r6, pc}
    .endm

    SVC_STUB svc_close_handle, 0x23
    SVC_STUB svc_wait_synchronization1, 0x24
    SVC_STUB svc_connect_to_port, 0x2D
    SVC_STUB svc_send_sync_request, 0x32
    SVC_STUB svc_output_debug_string, 0x3D

    .global command_buffer
    .type command_buffer, %function
command_buffer:
    mrc     p15, 0, r0, c13, c0, 3
    add     r0, r0, #0x80
    bx      lr
