/* A title that waits for GPU work the GSP refuses: through "srv:" it gets "gsp::Gpu", registers
   an event for the interrupt relay queue and maps the GSP block; then it posts to the GX command
   queue two memory fills that both end past VRAM's end and a DMA from memory it never mapped,
   triggers the queue, and waits without a time limit until the relay queue has brought the
   interrupts of both fills and of the DMA. Every failed check prints one line through
   OutputDebugString; the count of the checks ends the output, and then the title ends. */
#include <stdint.h>

#include "../hos/hos.h"

#define GSP_BLOCK 0x10000000u
#define RELAY_RING 0x0Cu
#define RELAY_ENTRIES 52u
#define GX_QUEUE (GSP_BLOCK + 0x800u)
#define GX_SLOTS (GX_QUEUE + 0x20u)

#define GX_REQUEST_DMA 0u
#define GX_MEMORY_FILL 2u

#define INT_PSC0 0u
#define INT_PSC1 1u
#define INT_DMA 6u

/* 8 KiB straddling the end of VRAM's 6 MiB, and a page below the code that nothing maps. */
#define FILL_START 0x1F5FF000u
#define FILL_END 0x1F601000u
#define UNMAPPED 0x00001000u
#define VRAM_GUEST 0x1F000000u

static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3,
                 uint32_t r4) {
  Regs regs = {{r0, r1, r2, r3, r4, 0}};
  svc(&regs);
  return regs;
}

static volatile uint32_t* at(uint32_t address) {
  return (volatile uint32_t*)(uintptr_t)address;
}

static volatile uint8_t* byte_at(uint32_t address) {
  return (volatile uint8_t*)(uintptr_t)address;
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

/* Takes every pending id off the relay queue and counts each. */
static void take_interrupts(uint32_t counts[8]) {
  const uint32_t index = *byte_at(GSP_BLOCK);
  const uint32_t count = *byte_at(GSP_BLOCK + 1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = *byte_at(GSP_BLOCK + RELAY_RING + (index + i) % RELAY_ENTRIES);
    if (id < 8) ++counts[id];
  }
  *byte_at(GSP_BLOCK) = (uint8_t)((index + count) % RELAY_ENTRIES);
  *byte_at(GSP_BLOCK + 1) = 0;
}

static int all_arrived(const uint32_t counts[8]) {
  return counts[INT_PSC0] >= 2 && counts[INT_PSC1] >= 2 && counts[INT_DMA] >= 1;
}

/* GX command slot k: its eight words. */
static void post(uint32_t k, const uint32_t words[8]) {
  for (uint32_t i = 0; i < 8; ++i) *at(GX_SLOTS + k * 0x20 + 4 * i) = words[i];
}

void title_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t gsp = get_service_handle(port.r[1], "gsp::Gpu", 8);

  const Regs event = call(svc_create_event, 0, 0, 0, 0, 0);
  check("CreateEvent", event.r[0], 0);
  const uint32_t relay[] = {0x00130042, 1, 0, event.r[1]};
  send(gsp, relay, 4);
  check("RegisterInterruptRelayQueue result", word(1), 0x2A07);
  check("map the GSP block", call(svc_map_memory_block, word(4), GSP_BLOCK, 3, 3, 0).r[0], 0);

  /* Two fill commands, each of two fills past VRAM's end, then the DMA. */
  const uint32_t fills[8] = {GX_MEMORY_FILL, FILL_START, 1,        FILL_END,
                             FILL_START,     2,          FILL_END, 0x02000200};
  const uint32_t dma[8] = {GX_REQUEST_DMA, UNMAPPED, VRAM_GUEST, 0x100, 0, 0, 0, 0};
  post(0, fills);
  post(1, fills);
  post(2, dma);
  *at(GX_QUEUE) = 3u << 8;
  const uint32_t trigger[] = {0x000C0000};
  send(gsp, trigger, 1);
  check("TriggerCmdReqQueue result", word(1), 0);

  uint32_t counts[8] = {0};
  take_interrupts(counts);
  while (!all_arrived(counts)) {
    check("relay event",
          call(svc_wait_synchronization1, event.r[1], 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0).r[0], 0);
    take_interrupts(counts);
  }
  check("the GX queue is empty", (*at(GX_QUEUE) >> 8) & 0xFF, 0);
  report_checks("gx refused");
}
