/* Text helpers and checks of the guest programs. */
#include "hos.h"

/* Builds text lines in stack buffers and keeps a running tally of checks. Each put function
   returns the position after its last character and writes no terminator, so calls chain and p -
   line gives the length to print. The request helpers count their own checks in the same two
   counters, so report_checks must come last to cover them. */
static uint32_t checks;
static uint32_t failures;

char* put_text(char* out, const char* s) {
  while (*s != 0) *out++ = *s++;
  return out;
}

char* put_hex(char* out, uint32_t value) {
  *out++ = '0';
  *out++ = 'x';
  for (int shift = 28; shift >= 0; shift -= 4) *out++ = "0123456789ABCDEF"[(value >> shift) & 0xF];
  return out;
}

char* put_decimal(char* out, uint32_t value) {
  /* Ten digits hold the largest value, 4294967295; they come out lowest first and are copied
     backwards. */
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

void print(const char* text, uint32_t n) {
  Regs regs = {{(uint32_t)(uintptr_t)text, n, 0, 0, 0, 0}};
  svc_output_debug_string(&regs);
}

Regs call4(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3) {
  Regs regs = {{r0, r1, r2, r3, 0, 0}};
  svc(&regs);
  return regs;
}

void send_request(uint32_t handle, const uint32_t* words, int n) {
  volatile uint32_t* cmd = command_buffer();
  /* A reply word that still reads 0xAAAAAAAA was not written by the service. */
  for (int i = 0; i < 32; ++i) cmd[i] = 0xAAAAAAAAu;
  for (int i = 0; i < n; ++i) cmd[i] = words[i];
  check("SendSyncRequest", call4(svc_send_sync_request, handle, 0, 0, 0).r[0], 0);
}

uint32_t reply_word(int i) {
  return command_buffer()[i];
}

void check(const char* what, uint32_t got, uint32_t want) {
  ++checks;
  if (got == want) return;
  ++failures;
  /* No bounds check: the fixed text and two ten-character hex values take 38 bytes, leaving 58 for
     what. */
  char line[96];
  char* p = put_text(line, "FAIL ");
  p = put_text(p, what);
  p = put_text(p, ": got ");
  p = put_hex(p, got);
  p = put_text(p, ", want ");
  p = put_hex(p, want);
  print(line, (uint32_t)(p - line));
}

void report_checks(const char* name) {
  char line[64];
  char* p = put_text(line, name);
  p = put_text(p, " checks: ");
  p = put_decimal(p, checks - failures);
  p = put_text(p, " of ");
  p = put_decimal(p, checks);
  p = put_text(p, " passed");
  print(line, (uint32_t)(p - line));
}

uint32_t get_service_handle(uint32_t srv, const char* name, uint32_t length) {
  volatile uint32_t* cmd = command_buffer();
  for (int i = 0; i < 16; ++i) cmd[i] = 0xAAAAAAAAu;
  cmd[0] = 0x00050100;
  /* Both name words must start at zero because the bytes are ORed in: "hid:" gives 0x3A646968. */
  cmd[1] = 0;
  cmd[2] = 0;
  for (int i = 0; i < 8 && name[i] != 0; ++i) {
    cmd[1 + i / 4] |= (uint32_t)(uint8_t)name[i] << (8 * (i % 4));
  }
  cmd[3] = length;
  Regs regs = {{srv, 0, 0, 0, 0, 0}};
  svc_send_sync_request(&regs);
  check("GetServiceHandle svc", regs.r[0], 0);
  check("GetServiceHandle header", cmd[0], 0x00050042);
  check("GetServiceHandle result", cmd[1], 0);
  check("GetServiceHandle descriptor", cmd[2], 0x10);
  return cmd[3];
}
