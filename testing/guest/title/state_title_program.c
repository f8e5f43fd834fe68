/* A title that never ends, for saving and loading mid-run: a worker thread reads the RomFS file
   "/state.bin" a piece at a time whenever the main thread signals its event, and folds the bytes
   into a sum under a mutex; the main thread waits on a periodic timer of one frame, takes the
   count and the sum under the mutex, prints "frame <n> pieces <p> sum <hex>" through
   OutputDebugString and signals the event. */
#include <stdint.h>

#include "../hos/hos.h"

#define FOREVER 0xFFFFFFFFu
#define FRAME_NS 16713766u /* 4,481,136 ticks at 268,111,856 ticks per second */
#define PIECE 100u
#define WORKER_PRIORITY 0x30u

static uint32_t file_handle;
static uint32_t file_start;
static uint32_t file_size;
static uint32_t mutex;
static uint32_t event;
static uint32_t pieces;
static uint32_t sum;
static uint8_t piece[PIECE];
static uint64_t worker_stack[512];

static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3,
                 uint32_t r4) {
  Regs regs = {{r0, r1, r2, r3, r4, 0}};
  svc(&regs);
  return regs;
}

static uint32_t addr(const void* p) {
  return (uint32_t)(uintptr_t)p;
}

static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Reads `size` bytes at `offset` of the open file into `out`; answers the bytes read. */
static uint32_t read_file(uint32_t offset, uint32_t size, void* out) {
  const uint32_t request[] = {0x080200C2, offset, 0, size, (size << 4) | 0xC, addr(out)};
  send_request(file_handle, request, 6);
  check("Read result", reply_word(1), 0);
  return reply_word(2);
}

/* Opens the RomFS and finds its one file. */
static void open_state_file(uint32_t srv) {
  const uint32_t fs = get_service_handle(srv, "fs:USER", 7);
  const uint32_t initialize[] = {0x08010002, 0x20, 0};
  send_request(fs, initialize, 3);
  check("fs Initialize", reply_word(1), 0);
  /* Archive 3 kind 0: the RomFS's level 3. */
  static const uint32_t kind[3] = {0, 0, 0};
  static const uint32_t none = 0;
  const uint32_t request[] = {0x08030204,  0, 3, 1,     0,           2,
                              sizeof kind, 1, 0, 0x802, addr(&none), (sizeof kind << 14) | 0x2,
                              addr(kind)};
  send_request(fs, request, 13);
  check("OpenFileDirectly RomFS", reply_word(1), 0);
  file_handle = reply_word(3);
  static uint8_t header[0x40];
  check("RomFS header", read_file(0, 0x28, header), 0x28);
  const uint32_t file_table = le32(header + 0x1C);
  const uint32_t file_data = le32(header + 0x24);
  check("file entry", read_file(file_table, 0x40, header), 0x40);
  file_start = file_data + le32(header + 0x08);
  file_size = le32(header + 0x10);
}

static void lock(void) {
  check("lock", call(svc_wait_synchronization1, mutex, 0, FOREVER, FOREVER, 0).r[0], 0);
}

static void unlock(void) {
  check("ReleaseMutex", call(svc_release_mutex, mutex, 0, 0, 0, 0).r[0], 0);
}

static void worker(uint32_t argument) {
  (void)argument;
  for (;;) {
    check("event", call(svc_wait_synchronization1, event, 0, FOREVER, FOREVER, 0).r[0], 0);
    lock();
    const uint32_t offset = pieces * PIECE % file_size;
    uint32_t n = file_size - offset;
    if (n > PIECE) n = PIECE;
    check("piece read", read_file(file_start + offset, n, piece), n);
    for (uint32_t i = 0; i < n; ++i) sum = (sum << 5 | sum >> 27) ^ piece[i];
    ++pieces;
    unlock();
  }
}

void title_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, addr(srv_name), 0, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  open_state_file(port.r[1]);

  const Regs created_mutex = call(svc_create_mutex, 0, 0, 0, 0, 0);
  check("CreateMutex", created_mutex.r[0], 0);
  mutex = created_mutex.r[1];
  const Regs created_event = call(svc_create_event, 0, 0, 0, 0, 0);
  check("CreateEvent", created_event.r[0], 0);
  event = created_event.r[1];
  const Regs created_timer = call(svc_create_timer, 0, 0, 0, 0, 0);
  check("CreateTimer", created_timer.r[0], 0);
  const uint32_t timer = created_timer.r[1];
  const Regs thread =
      call(svc_create_thread, WORKER_PRIORITY, addr((const void*)worker), 0,
           addr(worker_stack + sizeof worker_stack / sizeof worker_stack[0]), 0xFFFFFFFE);
  check("CreateThread", thread.r[0], 0);
  check("SetTimer", call(svc_set_timer, timer, FRAME_NS, FRAME_NS, 0, 0).r[0], 0);

  for (uint32_t frame = 1;; ++frame) {
    check("timer", call(svc_wait_synchronization1, timer, 0, FOREVER, FOREVER, 0).r[0], 0);
    lock();
    const uint32_t seen_pieces = pieces;
    const uint32_t seen_sum = sum;
    unlock();
    char line[64];
    char* p = put_text(line, "frame ");
    p = put_decimal(p, frame);
    p = put_text(p, " pieces ");
    p = put_decimal(p, seen_pieces);
    p = put_text(p, " sum ");
    p = put_hex(p, seen_sum);
    print(line, (uint32_t)(p - line));
    check("SignalEvent", call(svc_signal_event, event, 0, 0, 0, 0).r[0], 0);
  }
}
