/* A guest program that spends most of its time asleep: it waits on a periodic timer twenty
   times, then sleeps once, checking the guest time each took. Every failed check prints one
   line through OutputDebugString; the last line counts the checks. */
#include <stdint.h>

#include "../hos/hos.h"

#define FOREVER 0xFFFFFFFFu
#define WAKES 20u
#define PERIOD_NS 50000000u    /* 50 ms, about three frames */
#define PERIOD_TICKS 13405592u /* 50 ms at 268,111,856 ticks per second */
#define SLEEP_NS 100000000u    /* 100 ms */
#define SLEEP_TICKS 26811185u
#define SLACK_TICKS 4096u /* the instructions between the wakes */

static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3,
                 uint32_t r4, uint32_t r5) {
  Regs regs = {{r0, r1, r2, r3, r4, r5}};
  svc(&regs);
  return regs;
}

static uint32_t now(void) {
  return call(svc_get_system_tick, 0, 0, 0, 0, 0, 0).r[0];
}

static void check_near(const char* what, uint32_t got, uint32_t want) {
  check(what, got >= want && got - want < SLACK_TICKS, 1);
}

int guest_program_main(void) {
  const Regs created = call(svc_create_timer, 0, 0, 0, 0, 0, 0);
  check("CreateTimer", created.r[0], 0);
  const uint32_t timer = created.r[1];
  const uint32_t start = now();
  check("SetTimer", call(svc_set_timer, timer, PERIOD_NS, PERIOD_NS, 0, 0, 0).r[0], 0);
  uint32_t woken = 0;
  for (uint32_t i = 0; i < WAKES; ++i) {
    if (call(svc_wait_synchronization1, timer, 0, FOREVER, FOREVER, 0, 0).r[0] == 0) ++woken;
  }
  check("wakes of the timer", woken, WAKES);
  const uint32_t waited = now();
  check_near("ticks of twenty periods", waited - start, WAKES * PERIOD_TICKS);

  check("SleepThread", call(svc_sleep_thread, SLEEP_NS, 0, 0, 0, 0, 0).r[0], 0);
  check_near("ticks of the sleep", now() - waited, SLEEP_TICKS);
  report_checks("frames");
  return 0;
}
