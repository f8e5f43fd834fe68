/* A guest program that asks the software keyboard for text the way a title does through APT:U:
   after the start-up it makes a block of its own memory with an initial text, starts applet
   0x401 with its configuration and the block, sees the keyboard registered and waits on the
   parameter event until the keyboard is answered; then it reads the closing parameter, the
   result fields of the configuration it gets back and the text in its block. Every failed
   check prints one line through OutputDebugString; the last line counts the checks. */
#include <stdint.h>

#include "../hos/hos.h"

#define KEYBOARD 0x401u
#define CONFIG_SIZE 0x400u
#define BLOCK_SIZE 0x1000u
#define INITIAL_OFFSET 0x100u
#define FILL_UNIT 0xEEEEu
#define WAIT_NS 1000000000u
#define LONG_WAIT_HIGH 10u /* 10 << 32 ns, about 43 s: far more frames than an answer needs */

static uint8_t config[CONFIG_SIZE];
static uint8_t returned[CONFIG_SIZE];
static uint8_t wake_up[64];
static uint16_t block[BLOCK_SIZE / 2] __attribute__((aligned(0x1000)));

static void put_u16(uint8_t* at, uint16_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
}

static void put_u32(uint8_t* at, uint32_t value) {
  put_u16(at, (uint16_t)value);
  put_u16(at + 2, (uint16_t)(value >> 16));
}

static uint32_t get_u16(const uint8_t* at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8;
}

static uint32_t get_u32(const uint8_t* at) {
  return get_u16(at) | get_u16(at + 2) << 16;
}

/* Static buffer 0, 0x100 bytes past the command buffer, receives the reply's data. */
static void set_static_buffer(uint8_t* buffer, uint32_t size) {
  volatile uint32_t* cmd = command_buffer();
  cmd[64] = (size << 14) | 2;
  cmd[65] = (uint32_t)(uintptr_t)buffer;
}

static uint32_t start_up(uint32_t apt) {
  const uint32_t initialize[] = {0x00020080, 0x300, 0};
  send_request(apt, initialize, 3);
  check("initialize result", reply_word(1), 0);
  const uint32_t parameter_event = reply_word(4);
  check("wake-up signalled", call4(svc_wait_synchronization1, parameter_event, 0, WAIT_NS, 0).r[0],
        0);
  set_static_buffer(wake_up, sizeof wake_up);
  const uint32_t receive[] = {0x000D0080, 0x300, sizeof wake_up};
  send_request(apt, receive, 3);
  check("wake-up received", reply_word(1), 0);
  check("wake-up command", reply_word(3), 1);
  return parameter_event;
}

static uint32_t keyboard_registered(uint32_t apt) {
  const uint32_t request[] = {0x00090040, KEYBOARD};
  send_request(apt, request, 2);
  check("IsRegistered header", reply_word(0), 0x00090080);
  return reply_word(2);
}

static void start_keyboard(uint32_t apt, uint32_t block_handle) {
  static const char hint[] = "Your name?";
  for (uint32_t i = 0; i < CONFIG_SIZE; ++i) config[i] = 0;
  put_u32(config + 4, 1);  /* two buttons */
  put_u32(config + 8, 1);  /* not empty */
  put_u16(config + 32, 0); /* the block gives the maximum length */
  for (uint32_t i = 0; hint[i] != 0; ++i) put_u16(config + 144 + 2 * i, (uint8_t)hint[i]);
  put_u32(config + 288, INITIAL_OFFSET);
  put_u32(config + 312, 0xFFFFFFFFu);
  put_u32(config + 324, 0xFFFFFFFFu);

  const uint32_t request[] = {0x001E0084,
                              KEYBOARD,
                              CONFIG_SIZE,
                              0,
                              block_handle,
                              (CONFIG_SIZE << 14) | 2,
                              (uint32_t)(uintptr_t)config};
  send_request(apt, request, 7);
  check("StartLibraryApplet header", reply_word(0), 0x001E0040);
  check("StartLibraryApplet result", reply_word(1), 0);
}

static void read_answer(uint32_t apt) {
  for (uint32_t i = 0; i < CONFIG_SIZE; ++i) returned[i] = 0xAA;
  set_static_buffer(returned, sizeof returned);
  const uint32_t receive[] = {0x000D0080, 0x300, sizeof returned};
  send_request(apt, receive, 3);
  check("closing header", reply_word(0), 0x000D0104);
  check("closing result", reply_word(1), 0);
  check("closing sender", reply_word(2), KEYBOARD);
  check("closing command", reply_word(3), 10);
  check("closing size", reply_word(4), CONFIG_SIZE);
  check("closing handle", reply_word(6), 0);
  check("closing buffer", reply_word(8), (uint32_t)(uintptr_t)returned);

  check("result code", get_u32(returned + 312), 2);
  check("text offset", get_u32(returned + 324), 0);
  check("text length", get_u16(returned + 328), 5);
  check("button count kept", get_u32(returned + 4), 1);
  check("hint kept", get_u16(returned + 144), 'Y');
  check("offset kept", get_u32(returned + 288), INITIAL_OFFSET);

  static const uint16_t text[] = {'h', 0xE9, 'l', 'l', 'o', 0, FILL_UNIT};
  for (uint32_t i = 0; i < sizeof text / sizeof text[0]; ++i) {
    check("text unit", block[i], text[i]);
  }
  check("initial text left", block[INITIAL_OFFSET / 2], 'h');
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call4(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t apt = get_service_handle(port.r[1], "APT:U", 5);
  const uint32_t parameter_event = start_up(apt);

  for (uint32_t i = 0; i < BLOCK_SIZE / 2; ++i) block[i] = FILL_UNIT;
  block[INITIAL_OFFSET / 2] = 'h';
  block[INITIAL_OFFSET / 2 + 1] = 'i';
  block[INITIAL_OFFSET / 2 + 2] = 0;
  const Regs made = call4(svc_create_memory_block, 0, (uint32_t)(uintptr_t)block, BLOCK_SIZE, 3);
  check("CreateMemoryBlock", made.r[0], 0);

  check("keyboard not yet registered", keyboard_registered(apt), 0);
  start_keyboard(apt, made.r[1]);
  check("keyboard registered", keyboard_registered(apt), 1);
  check("answered", call4(svc_wait_synchronization1, parameter_event, 0, 0, LONG_WAIT_HIGH).r[0],
        0);
  check("keyboard closed", keyboard_registered(apt), 0);
  read_answer(apt);
  report_checks("keyboard");
  return 0;
}
