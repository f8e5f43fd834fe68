/* A title that plays frames from a file of its RomFS (list_title.h): it reads the file once
   through fs:USER, copies its blobs, then each frame sends the file's fills, command lists,
   display transfers and buffer swaps to gsp::Gpu, waits for what they bring on the interrupt
   relay queue, writes the file's game-mode word to the hooks' mailbox while the file says so,
   and waits for the top screen's frame end. It never ends by itself. */
#include <stdint.h>

#include "../hos/hos.h"
#include "list_title.h"

#define GSP_BLOCK 0x10000000u
#define RELAY_RING 0x0Cu
#define RELAY_ENTRIES 52u

#define INT_PSC0 0u
#define INT_PSC1 1u
#define INT_PDC0 2u
#define INT_PPF 4u
#define INT_P3D 5u

#define SECOND_NS 1000000000u
#define WAIT_LIMIT 100

static uint32_t failed;
/* The records, read whole; the blobs go through `piece` to their addresses. */
static uint32_t file_words[LIST_RECORDS_LIMIT / 4];
static uint32_t piece[1024];

static void expect(const char* what, uint32_t got, uint32_t want) {
  check(what, got, want);
  if (got != want) {
    ++failed;
    *(volatile uint32_t*)(uintptr_t)LIST_FAILED = failed;
  }
}

static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3,
                 uint32_t r4) {
  Regs regs = {{r0, r1, r2, r3, r4, 0}};
  svc(&regs);
  return regs;
}

static uint32_t addr(const void* p) {
  return (uint32_t)(uintptr_t)p;
}

static void send(uint32_t handle, const uint32_t* words, int n) {
  volatile uint32_t* cmd = command_buffer();
  for (int i = 0; i < n; ++i) cmd[i] = words[i];
  expect("SendSyncRequest", call(svc_send_sync_request, handle, 0, 0, 0, 0).r[0], 0);
}

static uint32_t word(int i) {
  return command_buffer()[i];
}

static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Reads `size` bytes at `offset` of the file into `out`; answers the bytes read. */
static uint32_t read_file(uint32_t file, uint32_t offset, uint32_t size, void* out) {
  const uint32_t request[] = {0x080200C2, offset, 0, size, (size << 4) | 0xC, addr(out)};
  send(file, request, 6);
  expect("Read result", word(1), 0);
  return word(2);
}

/* The RomFS's first file, "/frames.bin": its handle and where its bytes start. */
typedef struct {
  uint32_t handle;
  uint32_t start;
  uint32_t size;
} FramesFile;

static FramesFile open_frames_file(uint32_t srv) {
  const uint32_t get_fs[] = {0x00050100, 0x553A7366, 0x00524553, 7, 0}; /* "fs:USER" */
  send(srv, get_fs, 5);
  expect("GetServiceHandle fs:USER", word(1), 0);
  const uint32_t fs = word(3);
  const uint32_t initialize[] = {0x08010002, 0x20, 0};
  send(fs, initialize, 3);
  expect("fs Initialize", word(1), 0);

  /* Archive 3 kind 0: the RomFS's level 3. */
  static const uint32_t kind[3] = {0, 0, 0};
  static const uint32_t none = 0;
  const uint32_t request[] = {0x08030204,  0, 3, 1,     0,           2,
                              sizeof kind, 1, 0, 0x802, addr(&none), (sizeof kind << 14) | 0x2,
                              addr(kind)};
  send(fs, request, 13);
  expect("OpenFileDirectly RomFS", word(1), 0);
  FramesFile f = {word(3), 0, 0};
  static uint8_t header[0x40];
  expect("RomFS header", read_file(f.handle, 0, 0x28, header), 0x28);
  const uint32_t file_table = le32(header + 0x1C);
  const uint32_t file_data = le32(header + 0x24);
  expect("file entry", read_file(f.handle, file_table, 0x40, header), 0x40);
  f.start = file_data + le32(header + 0x08);
  f.size = le32(header + 0x10);
  return f;
}

/* Copies `bytes` of the file at `offset` to the guest address `to`, a piece at a time. */
static void copy_blob(const FramesFile* f, uint32_t offset, uint32_t bytes, uint32_t to) {
  for (uint32_t done = 0; done < bytes;) {
    uint32_t n = bytes - done;
    if (n > sizeof piece) n = sizeof piece;
    expect("blob read", read_file(f->handle, f->start + offset + done, n, piece), n);
    volatile uint32_t* out = (volatile uint32_t*)(uintptr_t)(to + done);
    for (uint32_t i = 0; i < (n + 3) / 4; ++i) out[i] = piece[i];
    done += n;
  }
}

static void take_interrupts(uint32_t counts[8]) {
  const uint32_t index = *(volatile uint8_t*)(uintptr_t)GSP_BLOCK;
  const uint32_t count = *(volatile uint8_t*)(uintptr_t)(GSP_BLOCK + 1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id =
        *(volatile uint8_t*)(uintptr_t)(GSP_BLOCK + RELAY_RING + (index + i) % RELAY_ENTRIES);
    if (id < 8) ++counts[id];
  }
  *(volatile uint8_t*)(uintptr_t)GSP_BLOCK = (uint8_t)((index + count) % RELAY_ENTRIES);
  *(volatile uint8_t*)(uintptr_t)(GSP_BLOCK + 1) = 0;
}

/* Waits until `counts` reaches `want` for every id, taking the relay queue as it fills. */
static void wait_for(uint32_t event, uint32_t counts[8], const uint32_t want[8]) {
  for (int n = 0; n < WAIT_LIMIT; ++n) {
    take_interrupts(counts);
    int done = 1;
    for (int id = 0; id < 8; ++id) {
      if (counts[id] < want[id]) done = 0;
    }
    if (done) return;
    expect("relay event", call(svc_wait_synchronization1, event, 0, SECOND_NS, 0, 0).r[0], 0);
  }
  expect("the frame's interrupts arrived", 0, 1);
}

void title_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, addr(srv_name), 0, 0, 0);
  expect("ConnectToPort", port.r[0], 0);
  const uint32_t srv = port.r[1];
  const uint32_t gsp = get_service_handle(srv, "gsp::Gpu", 8);
  const FramesFile file = open_frames_file(srv);

  const Regs event = call(svc_create_event, 0, 0, 0, 0, 0);
  expect("CreateEvent", event.r[0], 0);
  const uint32_t relay[] = {0x00130042, 1, 0, event.r[1]};
  send(gsp, relay, 4);
  expect("map the GSP block", call(svc_map_memory_block, word(4), GSP_BLOCK, 3, 3, 0).r[0], 0);
  const Regs linear = call(svc_control_memory, 0x10003, 0, 0, LIST_LINEAR_BYTES, 3);
  expect("linear COMMIT", linear.r[0], 0);

  uint32_t head[5] = {0};
  expect("frames file header", read_file(file.handle, file.start, sizeof head, head), sizeof head);
  expect("frames file magic", head[0], LIST_MAGIC);
  const uint32_t mode = head[1];
  const uint32_t mode_frames = head[2];
  const uint32_t blobs = head[3];
  const uint32_t records = head[4];
  uint32_t offset = sizeof head;
  for (uint32_t b = 0; b < blobs && offset + 8 <= file.size; ++b) {
    uint32_t blob[2] = {0};
    expect("blob header", read_file(file.handle, file.start + offset, 8, blob), 8);
    offset += 8;
    copy_blob(&file, offset, blob[1], blob[0]);
    offset += (blob[1] + 3) & ~3u;
  }
  uint32_t record_bytes = file.size > offset ? file.size - offset : 0;
  if (record_bytes > LIST_RECORDS_LIMIT) record_bytes = LIST_RECORDS_LIMIT;
  expect("records read", read_file(file.handle, file.start + offset, record_bytes, file_words),
         record_bytes);
  const uint32_t words = record_bytes / 4;
  const uint32_t first_record = 0;
  uint32_t at = 0;

  for (uint32_t frame = 1;; ++frame) {
    uint32_t want[8] = {0};
    uint32_t counts[8] = {0};
    uint32_t linear_used = 0;
    at = first_record;
    for (uint32_t r = 0; r < records && at + 2 <= words; ++r) {
      const uint32_t kind = file_words[at] & 0xFF;
      const uint32_t period = (file_words[at] >> 8) & 0xF;
      const uint32_t phase = (file_words[at] >> 12) & 0xF;
      const uint32_t last_frame = file_words[at] >> 16;
      const uint32_t n = file_words[at + 1];
      const uint32_t* body = &file_words[at + 2];
      at += 2 + n;
      if (last_frame != 0 && frame > last_frame) continue;
      if (period != 0 && frame % period != phase) continue;
      uint32_t request[9];
      if (kind == LIST_RECORD_FILL && n == 8) {
        request[0] = 0x000F0200;
        for (uint32_t i = 0; i < 8; ++i) request[1 + i] = body[i];
        send(gsp, request, 9);
        ++want[body[0] != 0 ? INT_PSC0 : INT_PSC1];
        if (body[0] != 0 && body[3] != 0) ++want[INT_PSC1];
      } else if (kind == LIST_RECORD_LIST && linear_used + 4 * n <= LIST_LINEAR_BYTES) {
        volatile uint32_t* list = (volatile uint32_t*)(uintptr_t)(linear.r[1] + linear_used);
        for (uint32_t i = 0; i < n; ++i) list[i] = body[i];
        const uint32_t command_list[] = {0x00060082, linear.r[1] + linear_used, 4 * n, 0, 0};
        send(gsp, command_list, 5);
        linear_used += (4 * n + 15) & ~15u;
        ++want[INT_P3D];
      } else if (kind == LIST_RECORD_TRANSFER && n == 5) {
        request[0] = 0x000D0140;
        for (uint32_t i = 0; i < 5; ++i) request[1 + i] = body[i];
        send(gsp, request, 6);
        ++want[INT_PPF];
      } else if (kind == LIST_RECORD_SWAP && n == 6) {
        request[0] = 0x00050180;
        for (uint32_t i = 0; i < 6; ++i) request[1 + i] = body[i];
        send(gsp, request, 7);
      }
      expect("gsp::Gpu request", word(1), 0);
    }
    wait_for(event.r[1], counts, want);
    *(volatile uint32_t*)(uintptr_t)LIST_MAILBOX_MODE = frame <= mode_frames ? mode : 0;
    *(volatile uint32_t*)(uintptr_t)LIST_FRAMES = frame;
    /* The frame ends with the top screen's next frame end. */
    const uint32_t vblank[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    uint32_t seen[8] = {0};
    wait_for(event.r[1], seen, vblank);
  }
}
