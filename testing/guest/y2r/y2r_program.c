/* A guest program that converts a small YUV picture the way a title does: it gets "y2r:u" from
   srv: and the converter's end event, sets the parameters, its planes and its output buffer in
   its own memory, starts the conversion and waits on the end event; then it checks the RGB
   bytes. Every failed check prints one line through OutputDebugString; the last line counts
   them. */
#include <stdint.h>

#include "../hos/hos.h"

#define WIDTH 8u
#define LINES 2u
#define LINE_BYTES (WIDTH * 3u)
#define CURRENT_PROCESS 0xFFFF8001u
#define SECOND_NS 1000000000u

static uint8_t luma[WIDTH * LINES];
static uint8_t cb[WIDTH * LINES / 2];
static uint8_t cr[WIDTH * LINES / 2];
static uint8_t rgb[LINE_BYTES * LINES + 4];

/* A plane or output command: address, total size, transfer unit and gap, then the process. */
static void transfer(uint32_t y2r, uint32_t id, const uint8_t* at, uint32_t size, uint32_t unit) {
  const uint32_t request[] = {(id << 16) | 0x102, (uint32_t)(uintptr_t)at, size, unit, 0, 0,
                              CURRENT_PROCESS};
  send_request(y2r, request, 7);
  check("transfer header", reply_word(0), (id << 16) | 0x40);
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call4(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t y2r = get_service_handle(port.r[1], "y2r:u", 5);

  const uint32_t event_request[] = {0x000F0000};
  send_request(y2r, event_request, 1);
  check("end event header", reply_word(0), 0x000F0042);
  const uint32_t end_event = reply_word(3);

  /* Line 0 at luma 128, line 1 at 0; neutral chroma. */
  for (uint32_t i = 0; i < WIDTH * LINES; ++i) luma[i] = i < WIDTH ? 128 : 0;
  for (uint32_t i = 0; i < WIDTH * LINES / 2; ++i) cb[i] = cr[i] = 128;
  for (uint32_t i = 0; i < sizeof rgb; ++i) rgb[i] = 0xEE;

  /* 4:2:2 8-bit in, 24-bit out, linear, standard set 0, alpha 0xFF. */
  const uint32_t parameters[] = {0x00290100, 0x00000100, (LINES << 16) | WIDTH, 0x00FF0000};
  send_request(y2r, parameters, 4);
  check("parameters header", reply_word(0), 0x00290040);
  transfer(y2r, 0x10, luma, sizeof luma, WIDTH);
  transfer(y2r, 0x11, cb, sizeof cb, WIDTH / 2);
  transfer(y2r, 0x12, cr, sizeof cr, WIDTH / 2);
  transfer(y2r, 0x18, rgb, LINE_BYTES * LINES, LINE_BYTES);

  const uint32_t start[] = {0x00260000};
  send_request(y2r, start, 1);
  check("start header", reply_word(0), 0x00260040);
  check("end event signalled", call4(svc_wait_synchronization1, end_event, 0, 0, 0).r[0], 0);
  const uint32_t busy[] = {0x00280000};
  send_request(y2r, busy, 1);
  check("busy", reply_word(2), 0);

  for (uint32_t x = 0; x < WIDTH; ++x) {
    check("line 0 blue", rgb[3 * x], 128);
    check("line 0 green", rgb[3 * x + 1], 129);
    check("line 0 red", rgb[3 * x + 2], 128);
    check("line 1 blue", rgb[LINE_BYTES + 3 * x], 0);
    check("line 1 green", rgb[LINE_BYTES + 3 * x + 1], 1);
    check("line 1 red", rgb[LINE_BYTES + 3 * x + 2], 0);
  }
  check("output end", rgb[LINE_BYTES * LINES], 0xEE);

  report_checks("y2r");
  return 0;
}
