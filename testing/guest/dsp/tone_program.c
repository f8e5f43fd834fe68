/* A guest program that plays a tone the way a title does: it gets "dsp::DSP" from srv:,
   starts the audio path (state 0 on the audio pipe), puts a looping 16-bit sine of 32 samples
   a period (amplitude 16384) in linear memory, and writes voice 0 (rate 1.0, bus 0 gains 1.0
   on channels 0 and 1, on) and the master volume 1.0 into region 0 of the DSP's shared
   memory; then it advances region 0's frame counter, so that region is the newer one, prints
   its checks and sleeps for good. */
#include <stdint.h>

#include "../hos/hos.h"

#define AUDIO_PIPE 2u
#define FILL 0xAAAAAAAAu
#define ONE_F32 0x3F800000u
#define PERIOD 32

#define VOICE_CONFIG 0x1FF53D24u
#define MIXER_CONFIG 0x1FF52860u
#define FRAME_COUNTER 0x1FF57FFEu
#define LINEAR_BASE 0x14000000u
#define FCRAM_BASE 0x20000000u

static const int16_t sine[PERIOD] = {0,      3196,   6270,   9102,   11585,  13623,  15137,  16069,
                                     16384,  16069,  15137,  13623,  11585,  9102,   6270,   3196,
                                     0,      -3196,  -6270,  -9102,  -11585, -13623, -15137, -16069,
                                     -16384, -16069, -15137, -13623, -11585, -9102,  -6270,  -3196};

static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3,
                 uint32_t r4) {
  Regs regs = {{r0, r1, r2, r3, r4, 0}};
  svc(&regs);
  return regs;
}

static void send(uint32_t handle, const uint32_t* words, int n) {
  volatile uint32_t* cmd = command_buffer();
  for (int i = 0; i < 32; ++i) cmd[i] = FILL;
  for (int i = 0; i < n; ++i) cmd[i] = words[i];
  check("SendSyncRequest", call(svc_send_sync_request, handle, 0, 0, 0, 0).r[0], 0);
}

static void put16(uint32_t address, uint32_t value) {
  *(volatile uint16_t*)(uintptr_t)address = (uint16_t)value;
}

static void put32(uint32_t address, uint32_t value) {
  put16(address, value);
  put16(address + 2, value >> 16);
}

/* The DSP's own 32-bit form: the high half first. */
static void put_dsp32(uint32_t address, uint32_t value) {
  put16(address, value >> 16);
  put16(address + 2, value);
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t dsp = get_service_handle(port.r[1], "dsp::DSP", 8);

  static uint8_t start[4] = {0, 0, 0, 0};
  const uint32_t write_state[] = {0x000D0082, AUDIO_PIPE, 1, 0, (uint32_t)(uintptr_t)start};
  send(dsp, write_state, 5);
  check("WriteProcessPipe", command_buffer()[1], 0);

  const Regs linear = call(svc_control_memory, 0x10003, 0, 0, 0x1000, 3);
  check("linear COMMIT", linear.r[0], 0);
  volatile int16_t* samples = (volatile int16_t*)(uintptr_t)linear.r[1];
  for (int i = 0; i < PERIOD; ++i) samples[i] = sine[i];
  const uint32_t physical = linear.r[1] - LINEAR_BASE + FCRAM_BASE;

  const uint32_t v = VOICE_CONFIG;
  put32(v + 0x04, ONE_F32); /* bus 0, channel 0 */
  put32(v + 0x08, ONE_F32); /* bus 0, channel 1 */
  put32(v + 0x34, ONE_F32); /* rate */
  *(volatile uint8_t*)(uintptr_t)(v + 0xA0) = 1;
  put_dsp32(v + 0xAC, physical);
  put_dsp32(v + 0xB0, PERIOD);
  put16(v + 0xB4, (1u << 2) | 1u); /* Pcm16, mono */
  put16(v + 0xBC, 2);              /* looping, no history */
  put16(v + 0xBE, 1);
  /* Enable, rate, bus 0 gains, the embedded buffer. */
  put32(v + 0x00, (1u << 16) | (1u << 18) | (1u << 25) | (1u << 30));

  put32(MIXER_CONFIG + 0x04, ONE_F32);
  put32(MIXER_CONFIG + 0x00, 1u << 16);

  put16(FRAME_COUNTER, 1);
  report_checks("tone");
  for (;;) call(svc_sleep_thread, 1000000000u, 0, 0, 0, 0);
  return 0;
}
