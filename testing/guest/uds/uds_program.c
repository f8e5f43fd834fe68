/* A guest program that opens the local-wireless service through the service manager,
   initialises it with its node record, hosts a network of up to four nodes, checks that the
   status event was signalled and reads the connection status, whose status, own node id and
   node bitmask it leaves in host mailbox words 0, 1 and 2. Every failed check prints one line
   through OutputDebugString; the last line counts the checks. */
#include <stdint.h>

#include "../hos/hos.h"

#define MAILBOX 0x07000000u
#define NETWORK_SIZE 0x108u

static uint8_t network[NETWORK_SIZE] __attribute__((aligned(4)));
static const char passphrase[] = "velmor";

static void write_mailbox(int i, uint32_t value) {
  *(volatile uint32_t*)(uintptr_t)(MAILBOX + 4u * (uint32_t)i) = value;
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call4(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t uds = get_service_handle(port.r[1], "nwm::UDS", 8);

  /* Words 2-11: the node record, identifier 0x1122334455667788 and "Host". */
  const uint32_t initialise[] = {0x001B0302, 0x4000, 0x55667788, 0x11223344, 0x006F0048,
                                 0x00740073, 0,      0,          0,          0,
                                 0,          0,      0x0400,     0,          0};
  send_request(uds, initialise, 15);
  check("initialise header", reply_word(0), 0x001B0042);
  check("initialise result", reply_word(1), 0);
  const uint32_t status_event = reply_word(3);

  network[0x18] = 0x12; /* network id 0x12345678, big-endian */
  network[0x19] = 0x34;
  network[0x1A] = 0x56;
  network[0x1B] = 0x78;
  network[0x1D] = 4;
  const uint32_t host[] = {0x001D0044,
                           sizeof passphrase - 1,
                           NETWORK_SIZE << 14 | 0x402,
                           (uint32_t)(uintptr_t)network,
                           (sizeof passphrase - 1) << 14 | 0x802,
                           (uint32_t)(uintptr_t)passphrase};
  send_request(uds, host, 6);
  check("host header", reply_word(0), 0x001D0040);
  check("host result", reply_word(1), 0);
  check("status event signalled", call4(svc_wait_synchronization1, status_event, 0, 0, 0).r[0], 0);

  const uint32_t status[] = {0x000B0000};
  send_request(uds, status, 1);
  check("status header", reply_word(0), 0x000B0340);
  check("status result", reply_word(1), 0);
  write_mailbox(0, reply_word(2));
  write_mailbox(1, reply_word(4) & 0xFFFF);
  write_mailbox(2, reply_word(13) >> 16);
  report_checks("uds");
  return 0;
}
