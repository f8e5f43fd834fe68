/* A guest program that starts up the way a title does through APT:U: the lock, the two events,
   a wait for the wake-up parameter and its receipt; then it asks for the system font, reads its
   header and its glyph information through the image's own pointers, and maps the block again
   at an address of its choosing, where the pointers must have followed it. Every failed check
   prints one line through OutputDebugString; the last line counts the checks. */
#include <stdint.h>

#include "../hos/hos.h"

#define FILL 0xAAAAAAAAu
#define WAIT_NS 1000000000u
#define REMAPPED 0x0A000000u
#define GLYPH_POINTER 0xA4u /* in the font information, the glyph sheets' record */
#define SHEET_POINTER 0xD0u
#define GLYPH_RECORD 0xBCu /* where that record starts, from the image's start */
#define SHEETS 0x100u

static uint8_t parameter[64];

static uint32_t read_u32(uint32_t address) {
  return *(volatile const uint32_t*)(uintptr_t)address;
}

static uint8_t read_u8(uint32_t address) {
  return *(volatile const uint8_t*)(uintptr_t)address;
}

static void start_up(uint32_t apt) {
  const uint32_t lock[] = {0x00010040, 0};
  send_request(apt, lock, 2);
  check("lock header", reply_word(0), 0x000100C2);
  check("lock result", reply_word(1), 0);
  check("lock descriptor", reply_word(4), 0);
  check("lock handle", reply_word(5) != 0 && reply_word(5) != FILL, 1);

  const uint32_t initialize[] = {0x00020080, 0x300, 0};
  send_request(apt, initialize, 3);
  check("initialize header", reply_word(0), 0x00020043);
  check("initialize result", reply_word(1), 0);
  check("initialize descriptor", reply_word(2), 0x04000000);
  const uint32_t parameter_event = reply_word(4);
  check("events differ", reply_word(3) != parameter_event, 1);

  check("wake-up signalled", call4(svc_wait_synchronization1, parameter_event, 0, WAIT_NS, 0).r[0],
        0);

  /* The reply's data goes to static buffer 0, which sits 0x100 bytes past the command buffer. */
  volatile uint32_t* cmd = command_buffer();
  cmd[64] = (sizeof parameter << 14) | 2;
  cmd[65] = (uint32_t)(uintptr_t)parameter;
  const uint32_t receive[] = {0x000D0080, 0x300, sizeof parameter};
  send_request(apt, receive, 3);
  check("receive header", reply_word(0), 0x000D0104);
  check("receive result", reply_word(1), 0);
  check("wake-up sender", reply_word(2), 0);
  check("wake-up command", reply_word(3), 1);
  check("wake-up size", reply_word(4), 0);
  check("wake-up handle", reply_word(6), 0);
  check("wake-up buffer", reply_word(8), (uint32_t)(uintptr_t)parameter);

  send_request(apt, receive, 3);
  check("no second parameter", reply_word(1), 0xC8A0CFFC);
}

static void check_font(uint32_t apt) {
  const uint32_t request[] = {0x00440000};
  send_request(apt, request, 1);
  check("font header", reply_word(0), 0x00440082);
  check("font result", reply_word(1), 0);
  const uint32_t font = reply_word(2);
  const uint32_t block = reply_word(4);
  check("font magic", read_u32(font + 0x80), 0x554E4643); /* "CFNU" */
  const uint32_t glyphs = read_u32(font + GLYPH_POINTER);
  check("glyph pointer", glyphs, font + GLYPH_RECORD);
  check("cell width", read_u8(glyphs), 24);
  check("cell height", read_u8(glyphs + 1), 24);

  send_request(apt, request, 1);
  check("font again", reply_word(2), font);
  check("same block", reply_word(4), block);

  check("MapMemoryBlock", call4(svc_map_memory_block, block, REMAPPED, 1, 0).r[0], 0);
  check("remapped magic", read_u32(REMAPPED + 0x80), 0x554E4643);
  const uint32_t moved = read_u32(REMAPPED + GLYPH_POINTER);
  check("glyph pointer relocated", moved, REMAPPED + GLYPH_RECORD);
  check("remapped cell width", read_u8(moved), 24);
  check("sheet pointer relocated", read_u32(REMAPPED + SHEET_POINTER), REMAPPED + SHEETS);
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call4(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t apt = get_service_handle(port.r[1], "APT:U", 5);
  start_up(apt);
  check_font(apt);
  report_checks("apt");
  return 0;
}
