/* A guest program that makes supervisor calls and checks their answers. Every failed check
   prints one line through OutputDebugString; the last line counts the checks. */
#include <stdint.h>

#include "../hos/hos.h"

#define TIMEOUT 0x09401BFEu
/* Passed as both halves of a 64-bit timeout, which makes it -1 nanoseconds: a wait with no limit. */
#define FOREVER 0xFFFFFFFFu

/* The wrapper takes its arguments from regs and leaves the answers there, so r[0] of the returned
   copy is the result code and r[1] onwards are the outputs. Registers a call does not use are
   passed as 0. */
static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3,
                 uint32_t r4, uint32_t r5) {
  Regs regs = {{r0, r1, r2, r3, r4, r5}};
  svc(&regs);
  return regs;
}

/* Threads started by the checks below. */
static volatile uint32_t child_value;
/* Nothing writes this word, so it stays 0 and the waiter's test 0 < 1 holds. Only the signal can
   wake it. */
static volatile uint32_t arbiter_word;
/* 0 until the waiter returns from its wait, then 1 on success or 0x100 on an error, so the final
   check can tell the three cases apart. */
static volatile uint32_t arbiter_woken;
static uint32_t arbiter_handle;
static uint64_t child_stack[256];
static uint64_t waiter_stack[256];

/* The end of the thread signals its handle, so once check_threads has joined it, child_value holds
   its final value. */
static void child(uint32_t argument) {
  child_value = argument + 1;
  call(svc_exit_thread, 0, 0, 0, 0, 0, 0);
}

static void arbiter_waiter(uint32_t argument) {
  (void)argument;
  /* Waits while the word is below 1. */
  const Regs r = call(svc_arbitrate_address, arbiter_handle, (uint32_t)(uintptr_t)&arbiter_word,
                      1, 1, 0, 0);
  arbiter_woken = r.r[0] == 0 ? 1 : 0x100;
  call(svc_exit_thread, 0, 0, 0, 0, 0, 0);
}

/* Returns the new thread's handle. The stack grows down, so stack_top points one past the array's
   last element; the uint64_t elements keep it aligned to 8 bytes. */
static uint32_t start_thread(void (*entry)(uint32_t), uint32_t argument, uint64_t* stack_top,
                             uint32_t priority) {
  const Regs r = call(svc_create_thread, priority, (uint32_t)(uintptr_t)entry, argument,
                      (uint32_t)(uintptr_t)stack_top, 0xFFFFFFFE, 0);
  check("CreateThread", r.r[0], 0);
  return r.r[1];
}

static void check_time_and_process(void) {
  const Regs t1 = call(svc_get_system_tick, 0, 0, 0, 0, 0, 0);
  const Regs t2 = call(svc_get_system_tick, 0, 0, 0, 0, 0, 0);
  /* Only the low words are compared. The unsigned difference survives a wrap: 0xFFFFFFF0 to 0x100
     gives 0x110, which is 272. */
  check("GetSystemTick advances", t2.r[0] - t1.r[0] >= 150, 1);
  /* The handle goes in r1 because r0 is kept for the result. 0xFFFF8001 stands for the current
     process and 0xFFFF8000 below for the current thread. */
  check("GetProcessId", call(svc_get_process_id, 0, 0xFFFF8001, 0, 0, 0, 0).r[1], 0x22);
  check("GetThreadPriority", call(svc_get_thread_priority, 0, 0xFFFF8000, 0, 0, 0, 0).r[1], 0x30);
  check("unimplemented 0x29", call(svc_unimplemented_29, 1, 2, 3, 4, 0, 0).r[0], 0xD8C003FF);
  check("CloseHandle of nothing", call(svc_close_handle, 0xDEAD, 0, 0, 0, 0, 0).r[0], 0);
}

static void check_events_and_semaphores(void) {
  const uint32_t event = call(svc_create_event, 0, 0, 0, 0, 0, 0).r[1];
  check("Wait1 unsignalled", call(svc_wait_synchronization1, event, 0, 0, 0, 0, 0).r[0], TIMEOUT);
  check("SignalEvent", call(svc_signal_event, event, 0, 0, 0, 0, 0).r[0], 0);
  check("Wait1 signalled", call(svc_wait_synchronization1, event, 0, 0, 0, 0, 0).r[0], 0);
  /* A timeout of 0 only polls. The successful wait above cleared the one-shot event, so this one
     must fail. */
  check("Wait1 one-shot taken", call(svc_wait_synchronization1, event, 0, 0, 0, 0, 0).r[0],
        TIMEOUT);

  /* Starts at 1 with a maximum of 2. Releasing 3 would give 4 but stops at 2, which the second
     release shows by returning 2 as its count before. */
  const uint32_t semaphore = call(svc_create_semaphore, 0, 1, 2, 0, 0, 0).r[1];
  const Regs released = call(svc_release_semaphore, 0, semaphore, 3, 0, 0, 0);
  check("ReleaseSemaphore result", released.r[0], 0);
  check("ReleaseSemaphore count before", released.r[1], 1);
  check("ReleaseSemaphore clamps", call(svc_release_semaphore, 0, semaphore, 1, 0, 0, 0).r[1], 2);

  const Regs none = call(svc_wait_synchronization_n, 0, 0, 0, 1, 0, 0);
  check("WaitN all of none", none.r[0] | none.r[1], 0);

  /* Created already held by this thread, so waiting on it again succeeds at once instead of
     blocking. */
  const uint32_t mutex = call(svc_create_mutex, 0, 1, 0, 0, 0, 0).r[1];
  check("Wait1 own mutex", call(svc_wait_synchronization1, mutex, 0, 0, 0, 0, 0).r[0], 0);
  check("ReleaseMutex", call(svc_release_mutex, mutex, 0, 0, 0, 0, 0).r[0], 0);
}

static void check_memory(void) {
  /* 0x1800 is not a multiple of the 0x1000 page size. The refused call must take no heap, since
     the next COMMIT is expected at the heap's start. */
  check("COMMIT unaligned", call(svc_control_memory, 3, 0, 0, 0x1800, 3, 0).r[0], 0xE0E01BF2);
  const Regs heap = call(svc_control_memory, 3, 0, 0, 0x2000, 3, 0);
  check("heap COMMIT", heap.r[0], 0);
  check("heap address", heap.r[1], 0x08000000);
  /* The last word of the two pages, 0x08000000 + 0x2000 - 4, so the second page is tested too. The
     MAP check below reads this value back. */
  volatile uint32_t* word = (volatile uint32_t*)0x08001FFC;
  *word = 0x600DF00D;
  check("heap memory", *word, 0x600DF00D);

  /* Asks about an address in the second page, yet the answer must describe the whole region from
     its base. */
  const Regs info = call(svc_query_memory, 0, 0, 0x08001000, 0, 0, 0);
  check("QueryMemory base", info.r[1], 0x08000000);
  check("QueryMemory size", info.r[2], 0x2000);
  check("QueryMemory permissions", info.r[3], 3);
  check("QueryMemory state", info.r[4], 5);

  const Regs linear = call(svc_control_memory, 0x10003, 0, 0, 0x1000, 3, 0);
  check("linear COMMIT", linear.r[0], 0);
  check("linear address", linear.r[1], 0x14000000);

  const Regs alias = call(svc_control_memory, 4, 0x09000000, 0x08000000, 0x2000, 3, 0);
  check("MAP", alias.r[0], 0);
  check("MAP shares memory", *(volatile uint32_t*)0x09001FFC, 0x600DF00D);
  /* Nothing was committed at 0x0B000000, so the call must fail, with r1 still holding the
     requested destination. */
  const Regs unmapped = call(svc_control_memory, 4, 0x0A000000, 0x0B000000, 0x1000, 3, 0);
  check("MAP of unmapped source", unmapped.r[0], 0xE0E01BF5);
  check("MAP of unmapped source r1", unmapped.r[1], 0x0A000000);
}

static void check_threads(void) {
  const uint32_t thread = start_thread(child, 0x1234, child_stack + 256, 0x20);
  const Regs joined = call(svc_wait_synchronization1, thread, 0, FOREVER, FOREVER, 0, 0);
  check("Wait1 on a thread", joined.r[0], 0);
  check("child ran", child_value, 0x1235);

  /* A timer one millisecond ahead wakes its waiter. */
  const uint32_t timer = call(svc_create_timer, 0, 0, 0, 0, 0, 0).r[1];
  /* r2 holds the first delay in nanoseconds; the interval is 0, so the timer fires once. */
  check("SetTimer", call(svc_set_timer, timer, 0, 1000000, 0, 0, 0).r[0], 0);
  check("Wait1 on a timer", call(svc_wait_synchronization1, timer, 0, FOREVER, FOREVER, 0, 0).r[0],
        0);

  /* A thread that waits on an address wakes when the address is signalled. */
  arbiter_handle = call(svc_create_address_arbiter, 0, 0, 0, 0, 0, 0).r[1];
  /* A larger number is a lower priority: 0x38 ranks below this thread's 0x30, so the waiter needs
     the yield to run. arbiter_handle must be set before it starts. */
  const uint32_t waiter = start_thread(arbiter_waiter, 0, waiter_stack + 256, 0x38);
  call(svc_sleep_thread, 0, 0, 0, 0, 0, 0); /* a yield: the waiter runs and blocks */
  check("arbiter waiter blocked", arbiter_woken, 0);
  check("ArbitrateAddress signal",
        call(svc_arbitrate_address, arbiter_handle, (uint32_t)(uintptr_t)&arbiter_word, 0, 1, 0, 0)
            .r[0],
        0);
  /* Joining lets the lower-priority waiter finish, so arbiter_woken is final before it is checked. */
  check("Wait1 on the waiter", call(svc_wait_synchronization1, waiter, 0, FOREVER, FOREVER, 0, 0)
                                   .r[0],
        0);
  check("arbiter waiter woken", arbiter_woken, 1);

  /* A bounded wait on something that never comes times out. */
  const uint32_t never = call(svc_create_event, 0, 1, 0, 0, 0, 0).r[1];
  check("Wait1 times out", call(svc_wait_synchronization1, never, 0, 1000, 0, 0, 0).r[0], TIMEOUT);
}

int guest_program_main(void) {
  check_time_and_process();
  check_events_and_semaphores();
  check_memory();
  check_threads();
  report_checks("svc");
  return 0;
}
