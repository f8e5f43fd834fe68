/* A guest program that starts the DSP the way a title does: it gets "dsp::DSP" from srv:,
   registers an event of its own for the DSP's interrupts and takes the semaphore event,
   writes state 0 to the audio pipe and reads back the 15 addresses of the shared records;
   then it waits on its event for WAKES DSP periods and ends. The test checks the samples.
   Every failed check prints one line through OutputDebugString; the last line counts them. */
#include <stdint.h>

#include "../hos/hos.h"

#define AUDIO_PIPE 2u
#define WAKES 6
#define SECOND_NS 1000000000u
#define FILL 0xAAAAAAAAu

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

static uint32_t word(int i) {
  return command_buffer()[i];
}

static const uint16_t addresses[16] = {15,     0xBFFF, 0x9E92, 0x8680, 0xA792, 0x9430,
                                       0x8400, 0x8540, 0x9492, 0x8710, 0x8410, 0xA912,
                                       0xAA12, 0xAAD2, 0xAC52, 0xAC5C};

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t dsp = get_service_handle(port.r[1], "dsp::DSP", 8);

  const Regs event = call(svc_create_event, 0, 0, 0, 0, 0);
  check("CreateEvent", event.r[0], 0);
  const uint32_t register_event[] = {0x00150082, 2, 2, 0, event.r[1]};
  send(dsp, register_event, 5);
  check("RegisterInterruptEvents", word(1), 0);
  const uint32_t semaphore[] = {0x00160000};
  send(dsp, semaphore, 1);
  check("GetSemaphoreEventHandle header", word(0), 0x00160042);
  check("a semaphore handle", word(3) != 0, 1);

  const uint32_t before[] = {0x00010000};
  send(dsp, before, 1);
  check("not yet on", word(2), 1);

  static uint8_t start[4] = {0, 0, 0, 0};
  const uint32_t write_state[] = {0x000D0082, AUDIO_PIPE, 1, 0, (uint32_t)(uintptr_t)start};
  send(dsp, write_state, 5);
  check("WriteProcessPipe", word(1), 0);
  send(dsp, before, 1);
  check("on after state 0", word(2), 0);

  static uint16_t table[32];
  volatile uint32_t* statics = command_buffer() + 0x40;
  statics[0] = (sizeof table << 14) | 2;
  statics[1] = (uint32_t)(uintptr_t)table;
  const uint32_t read_pipe[] = {0x000E00C0, AUDIO_PIPE, 0, sizeof table};
  send(dsp, read_pipe, 4);
  check("ReadPipeIfPossible bytes", word(2), 32);
  for (int i = 0; i < 16; ++i) check("structure address", table[i], addresses[i]);

  for (int i = 0; i < WAKES; ++i) {
    check("DSP interrupt", call(svc_wait_synchronization1, event.r[1], 0, SECOND_NS, 0, 0).r[0], 0);
  }
  report_checks("dsp");
  return 0;
}
