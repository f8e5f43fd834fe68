/* A guest program that reads input the way a title does: it maps the HID block, waits on
   "HID:PadOrTouch1" frame after frame and prints each new pad entry; it starts ir:rst and reads
   its first sample; it gives ir:USER a block of its own, connects the extra-stick device, asks
   it for reports every 8 ms and checks the first report in the receive ring. The test feeds
   the frames with the C-stick at (0.7, 0) and ZR held throughout. Every failed check prints
   one line through OutputDebugString; the last line counts the checks. */
#include <stdint.h>

#include "../hos/hos.h"

#define HID_BLOCK 0x10000000u
#define IR_RST_BLOCK 0x10002000u
#define IR_BLOCK_SIZE 0x1000u
#define IR_RECEIVE_SIZE 0x800u
#define IR_PACKETS 16u
#define PAD_RECORDS 4u

#define SECOND_NS 1000000000u
#define MILLISECOND_NS 1000000u
#define TIMEOUT 0x09401BFEu
#define FILL 0xAAAAAAAAu

/* The title's own block for ir:USER, in its memory. */
static uint8_t ir_block[IR_BLOCK_SIZE] __attribute__((aligned(0x1000)));

static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3) {
  Regs regs = {{r0, r1, r2, r3, 0, 0}};
  svc(&regs);
  return regs;
}

static uint32_t peek(uint32_t address) {
  return *(volatile uint32_t*)(uintptr_t)address;
}

static uint32_t wait1(uint32_t handle, uint32_t timeout_ns) {
  return call(svc_wait_synchronization1, handle, 0, timeout_ns, 0).r[0];
}

/* Fills the command buffer, writes the request's words and sends it on the handle. */
static void send(uint32_t handle, const uint32_t* words, int n) {
  volatile uint32_t* cmd = command_buffer();
  for (int i = 0; i < 32; ++i) cmd[i] = FILL;
  for (int i = 0; i < n; ++i) cmd[i] = words[i];
  check("SendSyncRequest", call(svc_send_sync_request, handle, 0, 0, 0).r[0], 0);
}

static uint32_t word(int i) {
  return command_buffer()[i];
}

static void print_pad_entry(uint32_t index) {
  const uint32_t entry = HID_BLOCK + 0x28 + index * 0x10;
  char line[96];
  char* p = put_text(line, "pad ");
  p = put_decimal(p, index);
  for (uint32_t field = 0; field < 16; field += 4) {
    p = put_text(p, " ");
    p = put_hex(p, peek(entry + field));
  }
  print(line, (uint32_t)(p - line));
}

static void check_hid(uint32_t srv) {
  const uint32_t hid = get_service_handle(srv, "hid:USER", 8);
  const uint32_t handles[] = {0x000A0000};
  send(hid, handles, 1);
  check("GetIPCHandles header", word(0), 0x000A0047);
  check("GetIPCHandles result", word(1), 0);
  const uint32_t block = word(3);
  const uint32_t pad_event = word(4);
  const uint32_t debug_pad_event = word(8);
  check("map the HID block", call(svc_map_memory_block, block, HID_BLOCK, 1, 0).r[0], 0);

  uint32_t index = peek(HID_BLOCK + 0x10);
  for (uint32_t n = 0; n < PAD_RECORDS; ++n) {
    check("PadOrTouch1", wait1(pad_event, SECOND_NS), 0);
    const uint32_t next = peek(HID_BLOCK + 0x10);
    check("pad index moves by one", next, (index + 1) % 8);
    index = next;
    check("pad state", peek(HID_BLOCK + 0x1C), peek(HID_BLOCK + 0x28 + index * 0x10));
    print_pad_entry(index);
  }
  /* Nothing signals the debug pad: the wait ends when its time has passed. */
  check("DebugPad wait times out", wait1(debug_pad_event, MILLISECOND_NS), TIMEOUT);
}

static void check_ir_rst(uint32_t srv) {
  const uint32_t rst = get_service_handle(srv, "ir:rst", 6);
  const uint32_t handles[] = {0x00010000};
  send(rst, handles, 1);
  check("ir:rst GetHandles header", word(0), 0x00010043);
  const uint32_t block = word(3);
  const uint32_t event = word(4);
  check("map the ir:rst block", call(svc_map_memory_block, block, IR_RST_BLOCK, 1, 0).r[0], 0);
  const uint32_t initialize[] = {0x00020080, 10, 0};
  send(rst, initialize, 3);
  check("ir:rst Initialize result", word(1), 0);

  check("ir:rst update", wait1(event, SECOND_NS), 0);
  const uint32_t index = peek(IR_RST_BLOCK + 0x10);
  check("ir:rst index", index, 0);
  const uint32_t entry = IR_RST_BLOCK + 0x18 + index * 0x10;
  check("ir:rst state", peek(entry), 0x01008000); /* C-stick right, ZR */
  check("ir:rst pressed", peek(entry + 4), 0x01008000);
  check("ir:rst released", peek(entry + 8), 0);
  check("ir:rst stick", peek(entry + 12), 109); /* x 109, y 0 */
}

static uint32_t block_word(uint32_t offset) {
  return peek((uint32_t)(uintptr_t)ir_block + offset);
}

static void check_ir_user(uint32_t srv) {
  const uint32_t ir = get_service_handle(srv, "ir:USER", 7);
  const Regs made =
      call(svc_create_memory_block, 0, (uint32_t)(uintptr_t)ir_block, IR_BLOCK_SIZE, 3);
  check("CreateMemoryBlock", made.r[0], 0);
  const uint32_t initialize[] = {
      0x00180182, IR_BLOCK_SIZE, IR_RECEIVE_SIZE, IR_PACKETS, 0x100, IR_PACKETS, 4, 0, made.r[1]};
  send(ir, initialize, 9);
  check("InitializeIrNopShared result", word(1), 0);
  const uint32_t receive_event_request[] = {0x000A0000};
  send(ir, receive_event_request, 1);
  const uint32_t receive_event = word(3);

  const uint32_t require[] = {0x00060040, 1};
  send(ir, require, 2);
  check("RequireConnection result", word(1), 0);
  check("connection status", ((volatile uint8_t*)ir_block)[8], 2);

  static const uint8_t report_every_8_ms[] = {0x01, 0x08};
  const uint32_t nop[] = {0x000D0042, 2, (2 << 14) | 2, (uint32_t)(uintptr_t)report_every_8_ms};
  send(ir, nop, 4);
  check("SendIrNop result", word(1), 0);

  check("ir:USER receive", wait1(receive_event, SECOND_NS), 0);
  check("ring begin", block_word(0x10), 0);
  check("ring end", block_word(0x14), 1);
  check("ring packets", block_word(0x18), 1);
  check("packet offset", block_word(0x20), 0);
  check("packet length", block_word(0x24), 10);
  /* A5, network 0, 6 bytes: the report of X 3446, Y 2048, ZR held; then the CRC. */
  static const uint8_t report[] = {0xA5, 0x00, 0x06, 0x10, 0x76, 0x0D, 0x80, 0xBF, 0x00, 0x5D};
  const volatile uint8_t* data = ir_block + 0x20 + IR_PACKETS * 8;
  for (uint32_t i = 0; i < sizeof report; ++i) check("report byte", data[i], report[i]);
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  check_hid(port.r[1]);
  check_ir_rst(port.r[1]);
  check_ir_user(port.r[1]);
  report_checks("input");
  return 0;
}
