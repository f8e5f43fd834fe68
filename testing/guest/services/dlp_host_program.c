/* A guest program that hosts Download Play through "dlp:SRVR", opened through the service
   manager: it initialises the service for up to four guests, offers the child, waits until a
   guest has joined, starts the distribution, waits until every guest has the child, reads the
   first guest's state and hands the guests the passphrase "velmor-dl". It leaves the final
   server state, the first guest's node id, its state word, the child's piece count and its
   pieces done in host mailbox words 0 to 4. Every failed check prints one line through
   OutputDebugString; the last line counts the checks. */
#include <stdint.h>

#include "../hos/hos.h"

#define MAILBOX 0x07000000u
#define MOST_GUESTS 4u
#define CHANNEL 1u
#define STATE_INITIALISED 1u
#define STATE_DISTRIBUTED 8u
#define STATE_BEGUN 9u
/* Sleeps of 100 ms of console time, at most a minute of them per wait. */
#define SLEEP_NS 100000000u
#define WAIT_TRIES 600

static uint16_t node_ids[MOST_GUESTS] __attribute__((aligned(4)));

static void write_mailbox(int i, uint32_t value) {
  *(volatile uint32_t*)(uintptr_t)(MAILBOX + 4u * (uint32_t)i) = value;
}

static void nap(void) {
  (void)call4(svc_sleep_thread, SLEEP_NS, 0, 0, 0);
}

static uint32_t server_state(uint32_t dlp) {
  const uint32_t request[] = {0x00030000};
  send_request(dlp, request, 1);
  check("state header", reply_word(0), 0x00030080);
  return reply_word(2);
}

/* The number of guests, their ids into node_ids. */
static uint32_t list_guests(uint32_t dlp) {
  const uint32_t request[] = {0x000B00C0, MOST_GUESTS, (sizeof node_ids << 4) | 0xC,
                              (uint32_t)(uintptr_t)node_ids};
  send_request(dlp, request, 4);
  check("list header", reply_word(0), 0x000B0082);
  check("list result", reply_word(1), 0);
  return reply_word(2);
}

static void wait_for_state(uint32_t dlp, uint32_t state) {
  for (int i = 0; i < WAIT_TRIES; ++i) {
    if (server_state(dlp) == state) return;
    nap();
  }
  check("the state reached", server_state(dlp), state);
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call4(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t dlp = get_service_handle(port.r[1], "dlp:SRVR", 8);

  const uint32_t initialise[] = {0x000100C0, 0x200000, MOST_GUESTS, 0};
  send_request(dlp, initialise, 4);
  check("initialise header", reply_word(0), 0x00010040);
  check("initialise result", reply_word(1), 0);
  check("initialised", server_state(dlp), STATE_INITIALISED);

  const uint32_t bad_channel[] = {0x00050080, 0, 3};
  send_request(dlp, bad_channel, 3);
  check("channel 3 refused", reply_word(1), 0xD8E0AFFD);
  const uint32_t accept[] = {0x00050080, 0, CHANNEL};
  send_request(dlp, accept, 3);
  check("accept result", reply_word(1), 0);

  uint32_t guests = 0;
  for (int i = 0; i < WAIT_TRIES && guests == 0; ++i) {
    guests = list_guests(dlp);
    if (guests == 0) nap();
  }
  check("one guest", guests, 1);
  const uint32_t node = node_ids[0];
  check("the guest's node id", node, 2);

  const uint32_t start[] = {0x00070000};
  send_request(dlp, start, 1);
  check("start result", reply_word(1), 0);
  wait_for_state(dlp, STATE_DISTRIBUTED);

  const uint32_t client_state[] = {0x000D0040, node};
  send_request(dlp, client_state, 2);
  check("client state header", reply_word(0), 0x000D0180);
  write_mailbox(1, node);
  write_mailbox(2, reply_word(2));
  write_mailbox(3, reply_word(3));
  write_mailbox(4, reply_word(4));

  /* "velmor-dl" as the first nine little-endian bytes of words 1 to 3. */
  const uint32_t passphrase[] = {0x000800C0, 0x6D6C6576, 0x642D726F, 0x0000006C};
  send_request(dlp, passphrase, 4);
  check("passphrase header", reply_word(0), 0x00080040);
  check("passphrase result", reply_word(1), 0);
  const uint32_t state = server_state(dlp);
  check("begun", state, STATE_BEGUN);
  write_mailbox(0, state);
  report_checks("dlp");
  return 0;
}
