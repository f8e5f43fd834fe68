/* A title whose frame loop calls the port's first hooked function, the on-foot report at
   0x006EA040, after each "HID:PadOrTouch1" signal, then copies the game-mode word of the host
   mailbox (0x0700000C) into its status word, the first of .data. Without the hook the function only
   counts its calls and the mailbox word stays 0. It never ends. The other functions the C override
   sources replace are stubs at their addresses, never called, so that a recompiled build can
   compile those sources. */
#include <stdint.h>

#include "../hos/hos.h"

#define HID_BLOCK 0x10000000u
#define SECOND_NS 1000000000u
#define GAME_MODE_WORD 0x0700000Cu

volatile uint32_t hook_status __attribute__((section(".data.results"))) = 0;
volatile uint32_t hook_calls = 0;

__attribute__((noinline, section(".hook.on_foot"))) void report_on_foot(void) {
  hook_calls = hook_calls + 1;
}

#define STUB(name, where)                                           \
  __attribute__((noinline, used, section(where))) void name(void) { \
    hook_calls = hook_calls + 2;                                    \
  }
STUB(air_reticle_idle, ".hook.air_reticle_idle")
STUB(reticle_update, ".hook.reticle_update")
STUB(camera_look, ".hook.camera_look")
STUB(report_flying, ".hook.flying")

void title_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call4(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t hid = get_service_handle(port.r[1], "hid:USER", 8);
  const uint32_t handles[] = {0x000A0000};
  send_request(hid, handles, 1);
  check("GetIPCHandles result", reply_word(1), 0);
  const uint32_t block = reply_word(3);
  const uint32_t pad_event = reply_word(4);
  check("map the HID block", call4(svc_map_memory_block, block, HID_BLOCK, 1, 0).r[0], 0);
  for (;;) {
    if (call4(svc_wait_synchronization1, pad_event, 0, SECOND_NS, 0).r[0] != 0) continue;
    report_on_foot();
    hook_status = *(volatile uint32_t*)(uintptr_t)GAME_MODE_WORD;
  }
}
