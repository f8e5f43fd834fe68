/* A title that shows the ported game's menu screens the way the game's memory holds them: it
   reserves the game's data addresses in its .bss, commits a menu record in linear memory and
   points the game's menu word at it, with the special scene (9) up. Frame after frame it waits
   on "HID:PadOrTouch1", writes the on-foot game mode to the hooks' mailbox and prints the newest
   touch entry whenever it changes, as "touch <pressed> <x> <y>" (hexadecimal words). Once a
   touch has been let go it takes the menu down ("menu down") and stops writing the game mode;
   it ends after SCREENS_LAST_FRAMES further frames. */
#include <stdint.h>

#include "../hos/hos.h"

#define HID_BLOCK 0x10000000u
#define SECOND_NS 1000000000u
#define MAILBOX_MODE 0x0700000Cu
#define MENU_GUARD 0x00D636C0u
#define MENU_FLAGS 0x00EE3158u
#define MENU_POINTER 0x00EE31D8u
#define MENU_STATE 0x243Cu
#define MENU_SCENE 0x2440u
#define SCREENS_LAST_FRAMES 600u

/* The game's data addresses, up to past the menu pointer. */
__attribute__((used)) static uint32_t game_data[(0x00EE4000u - 0x00100000u) / 4];

static Regs call5(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3,
                  uint32_t r4) {
  Regs regs = {{r0, r1, r2, r3, r4, 0}};
  svc(&regs);
  return regs;
}

static uint32_t peek(uint32_t address) {
  return *(volatile uint32_t*)(uintptr_t)address;
}

static void poke(uint32_t address, uint32_t value) {
  *(volatile uint32_t*)(uintptr_t)address = value;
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
  const Regs linear = call5(svc_control_memory, 0x10003, 0, 0, 0x4000, 3);
  check("linear COMMIT", linear.r[0], 0);
  const uint32_t record = linear.r[1];
  check("the game's data reserved", (uint32_t)(uintptr_t)&game_data[0] <= MENU_GUARD, 1);

  poke(record + MENU_STATE, 1u << 30);
  poke(record + MENU_SCENE, 2);
  poke(MENU_POINTER, record);
  poke(MENU_FLAGS, 1u << 16);
  poke(MENU_GUARD, 1);

  uint32_t last[3] = {0xFFFFFFFFu, 0, 0};
  int touched = 0;
  int menu = 1;
  uint32_t frames_left = SCREENS_LAST_FRAMES;
  for (;;) {
    if (call4(svc_wait_synchronization1, pad_event, 0, SECOND_NS, 0).r[0] != 0) continue;
    if (menu) poke(MAILBOX_MODE, 1);
    const uint32_t touch = HID_BLOCK + 0xC8 + peek(HID_BLOCK + 0xB8) * 8;
    const uint32_t now[3] = {peek(touch + 4), peek(touch) & 0xFFFFu, peek(touch) >> 16};
    if (now[0] != last[0] || now[1] != last[1] || now[2] != last[2]) {
      char line[64];
      char* p = put_text(line, "touch ");
      for (int i = 0; i < 3; ++i) {
        p = put_hex(p, now[i]);
        if (i < 2) p = put_text(p, " ");
      }
      print(line, (uint32_t)(p - line));
      for (int i = 0; i < 3; ++i) last[i] = now[i];
    }
    if (now[0] != 0) touched = 1;
    if (menu && touched && now[0] == 0) {
      poke(MENU_FLAGS, 0);
      menu = 0;
      static const char down[] = "menu down";
      print(down, sizeof down - 1);
    }
    if (!menu && --frames_left == 0) return;
  }
}
