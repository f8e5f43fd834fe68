/* A guest program that drives the GPU the way a title does: it gets "gsp::Gpu" from srv:,
   registers an event for the interrupt relay queue, maps the GSP block, writes a command list
   into linear memory, posts ProcessCommandList and a VRAM MemoryFill to the GX queue, triggers
   the queue and waits until the list's id (5) and the fill's id (0) have come through the relay
   queue; then it checks the filled words. Last, a DMA that rewrites the queue with itself
   runs once per trigger. The test checks the list's registers in the GPU.
   Every failed check prints one line through OutputDebugString; the last line counts them. */
#include <stdint.h>

#include "../hos/hos.h"

#define GSP_BLOCK 0x10000000u
#define RELAY_RING 0x0Cu
#define RELAY_ENTRIES 52u
#define GX_QUEUE (GSP_BLOCK + 0x800u)

#define FILL_START 0x1F001000u
#define FILL_END 0x1F001100u
#define FILL_VALUE 0x11223344u

#define SECOND_NS 1000000000u
#define WAIT_LIMIT 100
#define FILL 0xAAAAAAAAu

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

/* Fills the command buffer, writes the request's words and sends it on the handle. */
static void send(uint32_t handle, const uint32_t* words, int n) {
  volatile uint32_t* cmd = command_buffer();
  for (int i = 0; i < 32; ++i) cmd[i] = FILL;
  for (int i = 0; i < n; ++i) cmd[i] = words[i];
  check("SendSyncRequest", call(svc_send_sync_request, handle, 0, 0, 0, 0).r[0], 0);
}

static uint32_t word(int i) {
  return command_buffer()[i];
}

/* Posts one command to the GX queue: the next free slot, then the count. */
static void post_gx(const uint32_t command[8]) {
  const uint32_t header = *at(GX_QUEUE);
  const uint32_t index = header & 0xFF;
  const uint32_t count = (header >> 8) & 0xFF;
  const uint32_t slot = GX_QUEUE + 0x20 + ((index + count) % 15) * 0x20;
  for (uint32_t i = 0; i < 8; ++i) *at(slot + 4 * i) = command[i];
  *byte_at(GX_QUEUE + 1) = (uint8_t)(count + 1);
}

/* Takes every pending id off the relay queue; answers the ids seen as bits. */
static uint32_t take_interrupts(void) {
  const uint32_t index = *byte_at(GSP_BLOCK);
  const uint32_t count = *byte_at(GSP_BLOCK + 1);
  uint32_t seen = 0;
  for (uint32_t i = 0; i < count; ++i) {
    seen |= 1u << *byte_at(GSP_BLOCK + RELAY_RING + (index + i) % RELAY_ENTRIES);
  }
  *byte_at(GSP_BLOCK) = (uint8_t)((index + count) % RELAY_ENTRIES);
  *byte_at(GSP_BLOCK + 1) = 0;
  return seen;
}

/* Counts the pending entries of one id on the relay queue. */
static uint32_t count_interrupts(uint32_t id) {
  const uint32_t index = *byte_at(GSP_BLOCK);
  const uint32_t count = *byte_at(GSP_BLOCK + 1);
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    n += *byte_at(GSP_BLOCK + RELAY_RING + (index + i) % RELAY_ENTRIES) == id;
  }
  return n;
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t gsp = get_service_handle(port.r[1], "gsp::Gpu", 8);

  const Regs event = call(svc_create_event, 0, 0, 0, 0, 0);
  check("CreateEvent", event.r[0], 0);
  const uint32_t relay[] = {0x00130042, 1, 0, event.r[1]};
  send(gsp, relay, 4);
  check("RegisterInterruptRelayQueue header", word(0), 0x00130082);
  check("RegisterInterruptRelayQueue result", word(1), 0x2A07);
  check("thread slot", word(2), 0);
  check("map the GSP block", call(svc_map_memory_block, word(4), GSP_BLOCK, 3, 3, 0).r[0], 0);

  const Regs linear = call(svc_control_memory, 0x10003, 0, 0, 0x1000, 3);
  check("linear COMMIT", linear.r[0], 0);
  /* Register 0x41 written whole, register 0x42 through a mask of its two low bytes. */
  volatile uint32_t* list = at(linear.r[1]);
  list[0] = 0x00ABCDEF;
  list[1] = 0x000F0041;
  list[2] = 0x11223344;
  list[3] = 0x00030042;

  const uint32_t process_list[8] = {1, linear.r[1], 16, 0, 0, 0, 0, 0};
  const uint32_t fill[8] = {2, FILL_START, FILL_VALUE, FILL_END, 0, 0, 0, 0x200};
  post_gx(process_list);
  post_gx(fill);
  const uint32_t trigger[] = {0x000C0000};
  send(gsp, trigger, 1);
  check("TriggerCmdReqQueue result", word(1), 0);

  uint32_t seen = 0;
  const uint32_t wanted = (1u << 5) | (1u << 0);
  for (int n = 0; n < WAIT_LIMIT && (seen & wanted) != wanted; ++n) {
    seen |= take_interrupts();
    if ((seen & wanted) == wanted) break;
    check("relay event", call(svc_wait_synchronization1, event.r[1], 0, SECOND_NS, 0, 0).r[0], 0);
  }
  check("P3D and PSC0 arrived", seen & wanted, wanted);
  check("nothing missed", *byte_at(GSP_BLOCK + 2), 0);
  check("GX queue empty", (*at(GX_QUEUE) >> 8) & 0xFF, 0);

  check("first filled word", *at(FILL_START), FILL_VALUE);
  check("last filled word", *at(FILL_END - 4), FILL_VALUE);
  check("word past the fill", *at(FILL_END), 0);

  /* A DMA that copies the queue as it stood (one command: this DMA) back over the queue:
     each run puts the command back. One trigger runs it once and leaves it queued. */
  take_interrupts();
  *at(GX_QUEUE) = 0;
  const uint32_t image = linear.r[1] + 0x100;
  const uint32_t refill[8] = {0, image, GX_QUEUE, 0x100, 0, 0, 0, 0};
  post_gx(refill);
  for (uint32_t i = 0; i < 0x40; ++i) at(image)[i] = at(GX_QUEUE)[i];
  send(gsp, trigger, 1);
  check("TriggerCmdReqQueue result with a refilling DMA", word(1), 0);
  check("the refilled queue", *at(GX_QUEUE), 0x00000100);
  check("DMA interrupts of one trigger", count_interrupts(6), 1);
  *at(GX_QUEUE) = 0;
  report_checks("gsp");
  return 0;
}
