/* What the guest programs that run on the emulated system share: the supervisor-call stubs,
   text helpers, and the checks, whose failures print one line each through OutputDebugString
   and whose count ends the program's output. */
#ifndef VELMOR_GUEST_HOS_H
#define VELMOR_GUEST_HOS_H

#include <stdint.h>

typedef struct {
  uint32_t r[6];
} Regs;

/* Each stub loads r0-r5 from the six words, makes the call and stores r0-r5 back. */
void svc_control_memory(Regs* regs);
void svc_query_memory(Regs* regs);
void svc_create_thread(Regs* regs);
void svc_exit_thread(Regs* regs);
void svc_sleep_thread(Regs* regs);
void svc_get_thread_priority(Regs* regs);
void svc_create_mutex(Regs* regs);
void svc_release_mutex(Regs* regs);
void svc_create_semaphore(Regs* regs);
void svc_release_semaphore(Regs* regs);
void svc_create_event(Regs* regs);
void svc_signal_event(Regs* regs);
void svc_create_timer(Regs* regs);
void svc_set_timer(Regs* regs);
void svc_create_memory_block(Regs* regs);
void svc_map_memory_block(Regs* regs);
void svc_create_address_arbiter(Regs* regs);
void svc_arbitrate_address(Regs* regs);
void svc_close_handle(Regs* regs);
void svc_wait_synchronization1(Regs* regs);
void svc_wait_synchronization_n(Regs* regs);
void svc_get_system_tick(Regs* regs);
void svc_unimplemented_29(Regs* regs);
void svc_connect_to_port(Regs* regs);
void svc_send_sync_request(Regs* regs);
void svc_get_process_id(Regs* regs);
void svc_output_debug_string(Regs* regs);

/* The calling thread's IPC command buffer. */
volatile uint32_t* command_buffer(void);

/* GetServiceHandle on the service manager's session: the first eight bytes of the name,
   little-endian, in two words and the length word as given (the name's length for the real
   request). Checks the call, the reply's header, result and descriptor; answers the handle. */
uint32_t get_service_handle(uint32_t srv, const char* name, uint32_t length);

/* A supervisor call with r0-r3 given and r4, r5 zero; answers r0-r5 after it. */
Regs call4(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3);
/* Fills the first 32 command-buffer words with 0xAAAAAAAA, writes the request's n words and
   sends it on the handle, checking the call's result. */
void send_request(uint32_t handle, const uint32_t* words, int n);
/* Word i of the command buffer: the reply after send_request. */
uint32_t reply_word(int i);

/* The program's own checks; the entry calls it and then ends the process. */
int guest_program_main(void);

char* put_text(char* out, const char* s);
char* put_hex(char* out, uint32_t value);
char* put_decimal(char* out, uint32_t value);
void print(const char* text, uint32_t n);

/* Counts a check; prints "FAIL <what>: got 0x..., want 0x..." when the two differ. */
void check(const char* what, uint32_t got, uint32_t want);
/* Prints "<name> checks: <passed> of <all> passed". */
void report_checks(const char* name);

#endif
