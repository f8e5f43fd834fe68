/* A guest program of the local-wireless service, opened through the service manager. Host
   mailbox word 7 picks what it does:
   0: initialise, host a network of up to four nodes, check that the status event was signalled
      and leave the connection status's status, own node id and node bitmask in mailbox words 0,
      1 and 2;
   1: the same, with a binding on channel 1 made first; then wait until a second node is in the
      network, send it "HOST" and pull the one frame it sends back;
   2: bind channel 1, scan until a host's beacon arrives, build the host's network record from it,
      decode its nodes, connect, send "JOIN" to the host and pull the one frame it sends.
   Modes 1 and 2 end with the status words in mailbox words 0 to 2, the pulled frame's sender
   node id, size and first four bytes in words 3, 4 and 5, and in mode 2 the node id of the first
   decoded beacon node in word 6. Every failed check prints one line through OutputDebugString;
   the last line counts the checks. */
#include <stdint.h>

#include "../hos/hos.h"

#define MAILBOX 0x07000000u
#define MODE_WORD 7
#define MODE_HOST_ALONE 0u
#define MODE_HOST 1u
#define MODE_JOIN 2u
#define NETWORK_SIZE 0x108u
#define CHANNEL 1u
#define BIND_ID 1u
#define EVERY_NODE 0xFFFFu
/* Waits in nanoseconds of console time. */
#define WAIT_STEP_NS 100000000u
#define WAIT_TRIES 300
#define SCAN_TRIES 100

static uint8_t network[NETWORK_SIZE] __attribute__((aligned(4)));
static uint8_t scan[0x1000] __attribute__((aligned(4)));
static uint8_t nodes[640] __attribute__((aligned(4)));
static uint8_t received[64] __attribute__((aligned(4)));
static const char passphrase[] = "velmor";
static const uint8_t host_frame[4] = {'H', 'O', 'S', 'T'};
static const uint8_t join_frame[4] = {'J', 'O', 'I', 'N'};

static void write_mailbox(int i, uint32_t value) {
  *(volatile uint32_t*)(uintptr_t)(MAILBOX + 4u * (uint32_t)i) = value;
}

static uint32_t read_mailbox(int i) {
  return *(volatile uint32_t*)(uintptr_t)(MAILBOX + 4u * (uint32_t)i);
}

static uint32_t get_u32(const uint8_t* at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* Static buffer 0, 0x100 bytes past the command buffer, receives a reply's data. */
static void set_static_buffer(uint8_t* buffer, uint32_t size) {
  volatile uint32_t* cmd = command_buffer();
  cmd[64] = (size << 14) | 2;
  cmd[65] = (uint32_t)(uintptr_t)buffer;
}

static uint32_t wait_for(uint32_t handle) {
  return call4(svc_wait_synchronization1, handle, 0, WAIT_STEP_NS, 0).r[0];
}

static uint32_t bind(uint32_t uds) {
  const uint32_t request[] = {0x00120100, BIND_ID, 1524, CHANNEL, EVERY_NODE};
  send_request(uds, request, 5);
  check("bind result", reply_word(1), 0);
  return reply_word(3);
}

/* The connection status's status, own node id and bitmask into mailbox words 0-2. */
static void report_status(uint32_t uds) {
  const uint32_t status[] = {0x000B0000};
  send_request(uds, status, 1);
  check("status header", reply_word(0), 0x000B0340);
  check("status result", reply_word(1), 0);
  write_mailbox(0, reply_word(2));
  write_mailbox(1, reply_word(4) & 0xFFFF);
  write_mailbox(2, reply_word(13) >> 16);
}

static void send_frame(uint32_t uds, uint32_t node, const uint8_t* data, uint32_t size) {
  const uint32_t request[] = {
      0x00170182, 0, node, CHANNEL, 0, size, 0, (size << 14) | 0x402, (uint32_t)(uintptr_t)data};
  send_request(uds, request, 9);
  check("send result", reply_word(1), 0);
}

/* Waits for the binding's event and pulls one frame into mailbox words 3-5. */
static void pull_frame(uint32_t uds, uint32_t bind_event) {
  uint32_t size = 0;
  for (int i = 0; i < WAIT_TRIES && size == 0; ++i) {
    (void)wait_for(bind_event);
    set_static_buffer(received, sizeof received);
    const uint32_t request[] = {0x00140100, BIND_ID, sizeof received / 4, sizeof received, 0};
    send_request(uds, request, 5);
    check("pull result", reply_word(1), 0);
    size = reply_word(2);
    write_mailbox(3, reply_word(3));
  }
  write_mailbox(4, size);
  write_mailbox(5, get_u32(received));
}

/* Waits until node 2 is in the hosted network. */
static void wait_for_member(uint32_t uds, uint32_t status_event) {
  for (int i = 0; i < WAIT_TRIES; ++i) {
    (void)wait_for(status_event);
    const uint32_t status[] = {0x000B0000};
    send_request(uds, status, 1);
    if ((reply_word(13) >> 16 & 2u) != 0) return;
  }
  check("a member joined", 0, 1);
}

/* Scans until a beacon arrives; the host's network record from its entry into `network`, the
   node element's body (from its OUI) and length. */
static const uint8_t* find_host(uint32_t uds, uint32_t* node_length) {
  const uint8_t* entry = 0;
  for (int i = 0; i < SCAN_TRIES && entry == 0; ++i) {
    const uint32_t request[] = {
        0x000F0404, sizeof scan, 0, 0, 0xFFFFFFFF, 0xFFFF, 0,
        0,          0,           0, 0, 0,          0,      0,
        0,          0,           0, 0, 0,          0,      (uint32_t)(uintptr_t)scan};
    send_request(uds, request, 21);
    if (get_u32(scan + 8) != 0) entry = scan + 12;
  }
  check("a beacon was heard", entry != 0, 1);
  if (entry == 0) return 0;
  const uint8_t* frame = entry + get_u32(entry + 0x18);
  const uint8_t* end = entry + get_u32(entry);
  for (uint32_t i = 0; i < 6; ++i) network[i] = entry[8 + i];
  network[6] = entry[5];
  const uint8_t* node_element = 0;
  /* After the timestamp, interval and capability: elements of an id, a length and a body. */
  for (const uint8_t* at = frame + 12; at + 2 <= end && at + 2 + at[1] <= end; at += 2 + at[1]) {
    const uint8_t* body = at + 2;
    if (at[0] != 0xDD || at[1] < 4) continue;
    if (body[3] == 0x15 && at[1] >= 52) {
      for (uint32_t i = 0; i < 31; ++i) network[0x0C + i] = body[i];
      const uint32_t app_size = body[51];
      network[0x3F] = (uint8_t)app_size;
      for (uint32_t i = 0; i < app_size && 52 + i < at[1]; ++i) network[0x40 + i] = body[52 + i];
    } else if (body[3] == 0x18) {
      node_element = body;
      *node_length = at[1];
    }
  }
  check("the beacon had nodes", node_element != 0, 1);
  return node_element;
}

static void host_and_exchange(uint32_t uds, uint32_t status_event, uint32_t bind_event) {
  wait_for_member(uds, status_event);
  send_frame(uds, 2, host_frame, sizeof host_frame);
  pull_frame(uds, bind_event);
  report_status(uds);
}

static void join_and_exchange(uint32_t uds) {
  const uint32_t bind_event = bind(uds);
  uint32_t node_length = 0;
  const uint8_t* node_element = find_host(uds, &node_length);
  if (node_element == 0) return;

  set_static_buffer(nodes, sizeof nodes);
  const uint32_t decode[] = {0x001F0006,
                             0,
                             (uint32_t)(uintptr_t)network,
                             (node_length << 14) | 2,
                             (uint32_t)(uintptr_t)node_element,
                             0,
                             0};
  send_request(uds, decode, 7);
  check("decode result", reply_word(1), 0);
  check("the host's node", get_u32(nodes), 0x55667788);
  write_mailbox(6, nodes[0x20] | (uint32_t)nodes[0x21] << 8);

  const uint32_t connect[] = {0x001E0400,
                              1,
                              sizeof passphrase - 1,
                              NETWORK_SIZE << 14 | 0x402,
                              (uint32_t)(uintptr_t)network,
                              (sizeof passphrase - 1) << 14 | 0x802,
                              (uint32_t)(uintptr_t)passphrase};
  send_request(uds, connect, 7);
  check("connect header", reply_word(0), 0x001E0040);
  check("connect result", reply_word(1), 0);
  send_frame(uds, 1, join_frame, sizeof join_frame);
  pull_frame(uds, bind_event);
  report_status(uds);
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
  const uint32_t mode = read_mailbox(MODE_WORD);
  uint32_t initialise_words[15];
  for (int i = 0; i < 15; ++i) initialise_words[i] = initialise[i];
  if (mode == MODE_JOIN) {
    /* Identifier 0x99AABBCCDDEEFF00 and "Join". */
    initialise_words[2] = 0xDDEEFF00;
    initialise_words[3] = 0x99AABBCC;
    initialise_words[4] = 0x006F004A;
    initialise_words[5] = 0x006E0069;
  }
  send_request(uds, initialise_words, 15);
  check("initialise header", reply_word(0), 0x001B0042);
  check("initialise result", reply_word(1), 0);
  const uint32_t status_event = reply_word(3);
  if (mode == MODE_JOIN) {
    join_and_exchange(uds);
    report_checks("uds");
    return 0;
  }
  const uint32_t bind_event = mode == MODE_HOST ? bind(uds) : 0;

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

  report_status(uds);
  if (mode == MODE_HOST) host_and_exchange(uds, status_event, bind_event);
  report_checks("uds");
  return 0;
}
