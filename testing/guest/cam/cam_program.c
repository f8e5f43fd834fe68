/* A guest program that takes one camera frame the way a title does: it gets "cam:u" from srv:,
   activates camera 0, sets it to RGB565 at 320 x 240, starts capture on port 0, sets up a
   receive into its own buffer and waits on the received event; then it checks that the
   receive finished. The test compares the buffer. Every failed check prints one line through
   OutputDebugString; the last line counts them. */
#include <stdint.h>

#include "../hos/hos.h"

#define FRAME_BYTES (320u * 240u * 2u)
#define WAIT_NS 2000000000u

static uint8_t frame[FRAME_BYTES + 4];

/* A command answered with its header and success alone. */
static void command(uint32_t cam, const char* what, const uint32_t* words, int n) {
  send_request(cam, words, n);
  check(what, reply_word(0), (words[0] & 0xFFFF0000u) | 0x40);
  check(what, reply_word(1), 0);
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call4(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t cam = get_service_handle(port.r[1], "cam:u", 5);

  for (uint32_t i = 0; i < sizeof frame; ++i) frame[i] = 0xEE;

  const uint32_t activate[] = {0x00130040, 1};
  command(cam, "Activate", activate, 2);
  /* Camera 0, size code 1 (320 x 240), context A. */
  const uint32_t size[] = {0x001F00C0, 1, 1, 1};
  command(cam, "SetSize", size, 4);
  /* Camera 0, RGB565, context A. */
  const uint32_t format[] = {0x002500C0, 1, 1, 1};
  command(cam, "SetOutputFormat", format, 4);
  const uint32_t start[] = {0x00010040, 1};
  command(cam, "StartCapture", start, 2);

  const uint32_t receive[] = {0x00070102, (uint32_t)(uintptr_t)frame, 1, FRAME_BYTES, 0x1400};
  send_request(cam, receive, 5);
  check("SetReceiving header", reply_word(0), 0x00070042);
  check("SetReceiving result", reply_word(1), 0);
  const uint32_t received = reply_word(3);

  check("frame received", call4(svc_wait_synchronization1, received, 0, WAIT_NS, 0).r[0], 0);
  const uint32_t finished[] = {0x00080040, 1};
  send_request(cam, finished, 2);
  check("IsFinishedReceiving", reply_word(2), 1);
  check("frame end", frame[FRAME_BYTES], 0xEE);

  report_checks("cam");
  return 0;
}
