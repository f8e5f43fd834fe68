/* A title that reads its input the way a game does: it maps the HID block and, frame after
   frame, waits on "HID:PadOrTouch1" and prints the newest pad entry and touch entry whenever
   they differ from the last ones printed, as "pad <state> <circle> touch <pressed> <x> <y>"
   (hexadecimal words; the circle word holds x in its low and y in its high half). It ends once
   Start and Select are held together. */
#include <stdint.h>

#include "../hos/hos.h"

#define HID_BLOCK 0x10000000u
#define SECOND_NS 1000000000u
#define START_SELECT 0x0000000Cu

static uint32_t peek(uint32_t address) {
  return *(volatile uint32_t*)(uintptr_t)address;
}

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

  uint32_t last[5] = {0xFFFFFFFFu, 0, 0, 0, 0};
  for (;;) {
    if (call4(svc_wait_synchronization1, pad_event, 0, SECOND_NS, 0).r[0] != 0) continue;
    const uint32_t pad = HID_BLOCK + 0x28 + peek(HID_BLOCK + 0x10) * 0x10;
    const uint32_t touch = HID_BLOCK + 0xC8 + peek(HID_BLOCK + 0xB8) * 8;
    const uint32_t now[5] = {peek(pad), peek(pad + 12), peek(touch + 4), peek(touch) & 0xFFFFu,
                             peek(touch) >> 16};
    int changed = 0;
    for (int i = 0; i < 5; ++i) changed |= now[i] != last[i];
    if (changed) {
      char line[96];
      char* p = put_text(line, "pad ");
      p = put_hex(p, now[0]);
      p = put_text(p, " ");
      p = put_hex(p, now[1]);
      p = put_text(p, " touch ");
      for (int i = 2; i < 5; ++i) {
        p = put_hex(p, now[i]);
        if (i < 4) p = put_text(p, " ");
      }
      print(line, (uint32_t)(p - line));
      for (int i = 0; i < 5; ++i) last[i] = now[i];
    }
    if ((now[0] & START_SELECT) == START_SELECT) return;
  }
}
