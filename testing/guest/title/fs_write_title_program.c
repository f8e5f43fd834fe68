/* A title that writes 64 MiB to a file of its save data in one request, twice: once from
   memory it never mapped (the request is refused whole) and once from a 64 MiB alias of its
   linear memory (all of it arrives). Every failed check prints one line through
   OutputDebugString; the count of the checks ends the output. */
#include <stdint.h>

#include "../hos/hos.h"

#define PATH_EMPTY 1u
#define PATH_ASCII 3u
#define BIG 0x04000000u
#define UNMAPPED 0x30000000u
#define ALIAS 0x50000000u
#define INVALID_POINTER 0xD8E007F6u

static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3,
                 uint32_t r4) {
  Regs regs = {{r0, r1, r2, r3, r4, 0}};
  svc(&regs);
  return regs;
}

static uint32_t addr(const void* p) {
  return (uint32_t)(uintptr_t)p;
}

/* Writes the request's words into the command buffer and sends it on the handle. */
static void send(uint32_t handle, const uint32_t* words, int n) {
  volatile uint32_t* cmd = command_buffer();
  for (int i = 0; i < n; ++i) cmd[i] = words[i];
  check("SendSyncRequest", call(svc_send_sync_request, handle, 0, 0, 0, 0).r[0], 0);
}

static uint32_t word(int i) {
  return command_buffer()[i];
}

static uint32_t write_big(uint32_t file, uint32_t from) {
  const uint32_t write[] = {0x08030102, 0, 0, BIG, 1, (BIG << 4) | 0xA, from};
  send(file, write, 7);
  check("Write header", word(0), from == UNMAPPED ? 0x08030040 : 0x08030082);
  return word(1);
}

void title_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, addr(srv_name), 0, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t fs = get_service_handle(port.r[1], "fs:USER", 7);
  const uint32_t initialize[] = {0x08010002, 0x20, 0};
  send(fs, initialize, 3);
  check("Initialize result", word(1), 0);

  const uint32_t format[] = {0x084C0242, 4, PATH_EMPTY, 0, 0x10, 4, 4, 0, 0, 0, 0x2, 0};
  send(fs, format, 12);
  check("FormatSaveData result", word(1), 0);
  const uint32_t open[] = {0x080C00C2, 4, PATH_EMPTY, 0, 0x802, 0};
  send(fs, open, 6);
  check("OpenArchive result", word(1), 0);
  const uint32_t lo = word(2);
  const uint32_t hi = word(3);

  static const char path[] = "/big.bin";
  const uint32_t open_file[] = {
      0x080201C2, 0, lo, hi, PATH_ASCII, sizeof path, 0x7, 0, (sizeof path << 14) | 0x802,
      addr(path)};
  send(fs, open_file, 10);
  check("OpenFile result", word(1), 0);
  const uint32_t file = word(3);

  check("Write from unmapped memory", write_big(file, UNMAPPED), INVALID_POINTER);

  const Regs linear = call(svc_control_memory, 0x10003, 0, 0, 0x1000, 3);
  check("linear COMMIT", linear.r[0], 0);
  check("MAP of 64 MiB", call(svc_control_memory, 4, ALIAS, linear.r[1], BIG, 3).r[0], 0);
  check("Write from the alias", write_big(file, ALIAS), 0);
  check("Write count", word(2), BIG);
  report_checks("fs write");
}
