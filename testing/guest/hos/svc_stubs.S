@ One stub per supervisor call of the guest programs: r0 points at six words that go into r0-r5
@ before the SVC and receive r0-r5 after it. And the thread's command buffer, which sits 0x80
@ bytes into the TLS block that CP15 c13,c0,3 names.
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

    SVC_STUB svc_control_memory, 0x01
    SVC_STUB svc_query_memory, 0x02
    SVC_STUB svc_create_thread, 0x08
    SVC_STUB svc_exit_thread, 0x09
    SVC_STUB svc_sleep_thread, 0x0A
    SVC_STUB svc_get_thread_priority, 0x0B
    SVC_STUB svc_create_mutex, 0x13
    SVC_STUB svc_release_mutex, 0x14
    SVC_STUB svc_create_semaphore, 0x15
    SVC_STUB svc_release_semaphore, 0x16
    SVC_STUB svc_create_event, 0x17
    SVC_STUB svc_signal_event, 0x18
    SVC_STUB svc_create_timer, 0x1A
    SVC_STUB svc_set_timer, 0x1B
    SVC_STUB svc_create_memory_block, 0x1E
    SVC_STUB svc_map_memory_block, 0x1F
    SVC_STUB svc_create_address_arbiter, 0x21
    SVC_STUB svc_arbitrate_address, 0x22
    SVC_STUB svc_close_handle, 0x23
    SVC_STUB svc_wait_synchronization1, 0x24
    SVC_STUB svc_wait_synchronization_n, 0x25
    SVC_STUB svc_get_system_tick, 0x28
    SVC_STUB svc_unimplemented_29, 0x29
    SVC_STUB svc_connect_to_port, 0x2D
    SVC_STUB svc_send_sync_request, 0x32
    SVC_STUB svc_get_process_id, 0x35
    SVC_STUB svc_output_debug_string, 0x3D

    .global command_buffer
    .type command_buffer, %function
command_buffer:
    mrc     p15, 0, r0, c13, c0, 3
    add     r0, r0, #0x80
    bx      lr
