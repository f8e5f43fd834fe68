/* A guest program that uses the small system services the way a title does while starting:
   it reads the user name and the region from cfg:u, reports a fatal error to err:f, registers
   a background task with boss:U and draws random bytes from ssl:C, checking every answer.
   Every failed check prints one line through OutputDebugString; the last line counts the
   checks. */
#include <stdint.h>

#include "../hos/hos.h"

#define FILL 0xAAAAAAAAu

static uint8_t scratch[64];

static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1) {
  Regs regs = {{r0, r1, 0, 0, 0, 0}};
  svc(&regs);
  return regs;
}

/* Fills the command buffer, writes the request's words and sends it on the handle. */
static void send(uint32_t handle, const uint32_t* words, int n) {
  volatile uint32_t* cmd = command_buffer();
  for (int i = 0; i < 32; ++i) cmd[i] = FILL;
  for (int i = 0; i < n; ++i) cmd[i] = words[i];
  check("SendSyncRequest", call(svc_send_sync_request, handle, 0).r[0], 0);
}

static uint32_t word(int i) {
  return command_buffer()[i];
}

static void fill_scratch(uint8_t value) {
  for (int i = 0; i < 64; ++i) scratch[i] = value;
}

static void check_cfg(uint32_t cfg) {
  /* The user-name block: "Velmor" as UTF-16 and zeros to its size. */
  fill_scratch(0xEE);
  const uint32_t block[] = {0x00010082, 0x1C, 0x000A0000, (0x1C << 4) | 0xC,
                            (uint32_t)(uintptr_t)scratch};
  send(cfg, block, 5);
  check("cfg block header", word(0), 0x00010040);
  check("cfg block result", word(1), 0);
  static const char name[] = "Velmor";
  for (int i = 0; i < 14; ++i) {
    const uint32_t unit = (uint32_t)scratch[2 * i] | ((uint32_t)scratch[2 * i + 1] << 8);
    check("cfg user name unit", unit, i < 6 ? (uint32_t)(uint8_t)name[i] : 0);
  }
  check("cfg block end", scratch[0x1C], 0xEE);

  const uint32_t region[] = {0x00020000};
  send(cfg, region, 1);
  check("cfg region header", word(0), 0x00020080);
  check("cfg region", word(2), 1);
}

static void check_err(uint32_t err) {
  uint32_t report[29] = {0x00010800, 4 | (1 << 8), 0xD900458B, 0x00100000, 0x22};
  static const char message[] = "guest check report";
  uint8_t* bytes = (uint8_t*)&report[5];
  for (int i = 0; message[i] != 0; ++i) bytes[i] = (uint8_t)message[i];
  send(err, report, 29);
  check("err:f header", word(0), 0x00010040);
  check("err:f result", word(1), 0);
}

static void check_boss(uint32_t boss) {
  static const char task[] = "guestTSK";
  const uint32_t reg[] = {0x000B00C2, 8, 0, 0, (8 << 4) | 0xA, (uint32_t)(uintptr_t)task};
  send(boss, reg, 6);
  check("boss register header", word(0), 0x000B0042);
  check("boss register result", word(1), 0);
  send(boss, reg, 6);

  fill_scratch(0xEE);
  const uint32_t count[] = {0x00160082, 0x35, 2, (2 << 4) | 0xC, (uint32_t)(uintptr_t)scratch};
  send(boss, count, 5);
  check("boss property header", word(0), 0x00160082);
  check("boss property size", word(2), 2);
  check("boss task count", (uint32_t)scratch[0] | ((uint32_t)scratch[1] << 8), 1);
  check("boss property end", scratch[2], 0xEE);
}

static void check_ssl(uint32_t ssl) {
  fill_scratch(0xEE);
  const uint32_t draw[] = {0x00110042, 16, (16 << 4) | 0xC, (uint32_t)(uintptr_t)scratch};
  send(ssl, draw, 4);
  check("ssl:C header", word(0), 0x00110042);
  check("ssl:C result", word(1), 0);
  check("ssl:C address", word(3), (uint32_t)(uintptr_t)scratch);
  uint32_t untouched = 0;
  for (int i = 0; i < 16; ++i) untouched += scratch[i] == 0xEE;
  check("ssl:C bytes drawn", untouched < 16, 1);
  check("ssl:C end", scratch[16], 0xEE);
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t srv = port.r[1];
  /* Names as two little-endian words. */
  check_cfg(get_service_handle(srv, "cfg:u", 5));
  check_err(get_service_handle(srv, "err:f", 5));
  check_boss(get_service_handle(srv, "boss:U", 6));
  check_ssl(get_service_handle(srv, "ssl:C", 5));

  report_checks("services");
  return 0;
}
