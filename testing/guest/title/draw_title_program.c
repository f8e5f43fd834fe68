/* A title that draws the way a title does: through "srv:" it gets "gsp::Gpu", registers an
   event for the interrupt relay queue and maps the GSP block; then it memory-fills both colour
   buffers, runs a command list of its own, written into linear memory, that draws one triangle
   of one colour into each, display-transfers both buffers to the screens and shows them. Once
   the relay queue has brought both fills, the list and both transfers, it reports at
   DRAW_STATUS and waits for DRAW_GO (a memory-scan pin of the test) before it ends.
   Built with DRAW_THROUGH_TEXTURE, it fills and draws the top triangle into an offscreen
   buffer instead and draws the top buffer as a quad that samples it, texel for pixel. Built
   with DRAW_REPEAT, it does its fills, list and transfers again and again once it reported. */
#include <stdint.h>

#include "../hos/hos.h"
#include "draw_title.h"

#define GSP_BLOCK 0x10000000u
#define RELAY_RING 0x0Cu
#define RELAY_ENTRIES 52u
#define VRAM_GUEST 0x1F000000u
#define VRAM_PHYSICAL 0x18000000u

#define INT_PSC0 0u
#define INT_PSC1 1u
#define INT_PPF 4u
#define INT_P3D 5u

#define SECOND_NS 1000000000u
#define WAIT_LIMIT 100
#define MILLISECOND_NS 1000000u
#define FRAME_NS 16000000u
#define LIST_WORDS 256

/* float24 bit patterns: 120.0, 200.0, 160.0 (half the buffers' sides), and 1.0 with bit 23 */
#define F24_120 0x45E000u
#define F24_200 0x469000u
#define F24_160 0x464000u
#define DEPTH_SCALE 0xBF0000u

static uint32_t failed;

/* A check of hos.h that is also counted here, for the status word. */
static void expect(const char* what, uint32_t got, uint32_t want) {
  check(what, got, want);
  if (got != want) ++failed;
}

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
  expect("SendSyncRequest", call(svc_send_sync_request, handle, 0, 0, 0, 0).r[0], 0);
}

static uint32_t word(int i) {
  return command_buffer()[i];
}

/* Sends a gsp::Gpu request and checks that it answers ok. */
static void gsp_request(uint32_t gsp, const char* what, const uint32_t* words, int n) {
  send(gsp, words, n);
  expect(what, word(1), 0);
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
  return counts[INT_PSC0] >= 1 && counts[INT_PSC1] >= 1 && counts[INT_P3D] >= 1 &&
         counts[INT_PPF] >= 2;
}

/* Command-list writing: each register write is its value, then its header (all four bytes). */
static volatile uint32_t* list;
static uint32_t list_length;

static void put(uint32_t reg, uint32_t value) {
  list[list_length++] = value;
  list[list_length++] = reg | 0xFu << 16;
}

/* Floats a vertex: position, colour, texture coordinate. */
#define VERTEX_FLOATS 10

/* One vertex: the clip-space position of window pixel (x, y) at w = 1, the colour, and the
   texture coordinate of that pixel in a buffer of the same size. */
static void put_vertex(volatile float* out, double x, double y, double width, double height) {
  out[0] = (float)(x / (width / 2.0) - 1.0);
  out[1] = (float)(y / (height / 2.0) - 1.0);
  out[2] = -0.5f;
  out[3] = 1.0f;
  out[4] = 1.0f;
  out[5] = 0.0f;
  out[6] = 1.0f;
  out[7] = 1.0f;
  out[8] = (float)(x / width);
  out[9] = (float)(y / height);
}

/* The top triangle, the bottom one, then the quad over the top buffer as two triangles. */
static void write_vertices(void) {
  static const double top[6] = {DRAW_TOP_CORNERS};
  static const double bottom[6] = {DRAW_BOTTOM_CORNERS};
  static const double quad[12] = {
      0, 0,          DRAW_WIDTH,      0, DRAW_WIDTH,     DRAW_TOP_HEIGHT, 0,
      0, DRAW_WIDTH, DRAW_TOP_HEIGHT, 0, DRAW_TOP_HEIGHT};
  volatile float* out = (volatile float*)(uintptr_t)DRAW_VERTICES;
  for (int k = 0; k < 3; ++k) {
    put_vertex(out + VERTEX_FLOATS * k, top[2 * k], top[2 * k + 1], DRAW_WIDTH, DRAW_TOP_HEIGHT);
    put_vertex(out + VERTEX_FLOATS * (3 + k), bottom[2 * k], bottom[2 * k + 1], DRAW_WIDTH,
               DRAW_BOTTOM_HEIGHT);
  }
  for (int k = 0; k < 6; ++k) {
    put_vertex(out + VERTEX_FLOATS * (6 + k), quad[2 * k], quad[2 * k + 1], DRAW_WIDTH,
               DRAW_TOP_HEIGHT);
  }
}

static void write_command_list(void) {
  /* Colour writes, no depth, a logic op that copies; every later combiner passes on. */
  put(0x113, 1);
  put(0x107, 0xF00);
  put(0x102, 3);
  put(0x4D, DEPTH_SCALE);
  static const uint32_t later_stages[5] = {0xC8, 0xD0, 0xD8, 0xF0, 0xF8};
  for (int i = 0; i < 5; ++i) put(later_stages[i], 0x000F000F);
  /* Combiner 0 replaces with the vertex colour. */
  put(0xC0, 0);
  put(0xC1, 0);
  put(0xC2, 0);
  put(0x80, 0); /* no texture */
  put(0x8F, 0); /* no lighting */

  /* The vertex program (mov o0, v0 twice before its entry point 2, which register 0x2BA also
     gives as three inputs; then mov o0, v0; mov o1, v1; mov o2, v2; end), and its one operand
     descriptor: all four components, sources unswizzled. */
  static const uint32_t program[6] = {0x4C000000, 0x4C000000, 0x4C000000,
                                      0x4C201000, 0x4C402000, 0x88000000};
  put(0x2CB, 0);
  for (int i = 0; i < 6; ++i) put(0x2CC, program[i]);
  put(0x2D5, 0);
  put(0x2D6, 0x0D86C36F);
  /* Three outputs: o0 the position, o1 the colour, o2 texture coordinate 0. */
  put(0x4F, 3);
  put(0x50, 0x03020100);
  put(0x51, 0x0B0A0908);
  put(0x52, 0x1F1F0D0C);
  put(0x2BD, 7);
  put(0x24A, 2);

  /* Attributes: four floats to v0, four to v1 and two to v2, interleaved in loader 0. */
  put(0x200, (DRAW_VERTICES - VRAM_GUEST + VRAM_PHYSICAL) >> 3);
  put(0x201, 0xF | 0xF << 4 | 0x7 << 8);
  put(0x202, 2u << 28);
  put(0x204, 0x210);
  put(0x205, (4u * VERTEX_FLOATS) << 16 | 3u << 28);
  put(0x2BA, 2);
  put(0x2BB, 0x210);

#ifdef DRAW_THROUGH_TEXTURE
  static const uint32_t buffers[2] = {DRAW_OFFSCREEN_BUFFER, DRAW_BOTTOM_BUFFER};
#else
  static const uint32_t buffers[2] = {DRAW_TOP_BUFFER, DRAW_BOTTOM_BUFFER};
#endif
  static const uint32_t heights[2] = {DRAW_TOP_HEIGHT, DRAW_BOTTOM_HEIGHT};
  static const uint32_t half_heights[2] = {F24_200, F24_160};
  for (uint32_t which = 0; which < 2; ++which) {
    put(0x11D, (buffers[which] - VRAM_GUEST + VRAM_PHYSICAL) >> 3);
    put(0x117, 0);
    put(0x11E, DRAW_WIDTH | (heights[which] - 1) << 12);
    put(0x41, F24_120);
    put(0x43, half_heights[which]);
    put(0x68, 0);
    put(0x203, 3 * 4 * VERTEX_FLOATS * which);
    put(0x228, 3);
    put(0x22A, 0);
    put(0x22E, 1);
  }
#ifdef DRAW_THROUGH_TEXTURE
  /* The top buffer: unit 0 samples the offscreen buffer (Rgba8, nearest, clamped), and
     combiner 0 replaces with it. */
  put(0x11D, (DRAW_TOP_BUFFER - VRAM_GUEST + VRAM_PHYSICAL) >> 3);
  put(0x11E, DRAW_WIDTH | (DRAW_TOP_HEIGHT - 1) << 12);
  put(0x41, F24_120);
  put(0x43, F24_200);
  put(0x80, 1);
  put(0x82, DRAW_WIDTH << 16 | DRAW_TOP_HEIGHT);
  put(0x83, 0);
  put(0x85, (DRAW_OFFSCREEN_BUFFER - VRAM_GUEST + VRAM_PHYSICAL) >> 3);
  put(0x8E, 0);
  put(0xC0, 0x00030003);
  put(0x203, 6 * 4 * VERTEX_FLOATS);
  put(0x228, 6);
  put(0x22A, 0);
  put(0x22E, 1);
#endif
}

static uint32_t buffer_end(uint32_t start, uint32_t height) {
  return start + DRAW_WIDTH * height * 4;
}

void title_main(void) {
  static const char srv_name[] = "srv:";
  *at(DRAW_STATUS) = 0;
  const Regs port = call(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0, 0);
  expect("ConnectToPort", port.r[0], 0);
  const uint32_t gsp = get_service_handle(port.r[1], "gsp::Gpu", 8);

  const Regs event = call(svc_create_event, 0, 0, 0, 0, 0);
  expect("CreateEvent", event.r[0], 0);
  const uint32_t relay[] = {0x00130042, 1, 0, event.r[1]};
  send(gsp, relay, 4);
  expect("RegisterInterruptRelayQueue result", word(1), 0x2A07);
  expect("map the GSP block", call(svc_map_memory_block, word(4), GSP_BLOCK, 3, 3, 0).r[0], 0);

  const Regs linear = call(svc_control_memory, 0x10003, 0, 0, 0x1000, 3);
  expect("linear COMMIT", linear.r[0], 0);
  list = at(linear.r[1]);
  write_vertices();
  write_command_list();

#ifdef DRAW_THROUGH_TEXTURE
  const uint32_t top_target = DRAW_OFFSCREEN_BUFFER;
#else
  const uint32_t top_target = DRAW_TOP_BUFFER;
#endif
  const uint32_t fill[] = {0x000F0200,
                           top_target,
                           DRAW_TOP_FILL,
                           buffer_end(top_target, DRAW_TOP_HEIGHT),
                           DRAW_BOTTOM_BUFFER,
                           DRAW_BOTTOM_FILL,
                           buffer_end(DRAW_BOTTOM_BUFFER, DRAW_BOTTOM_HEIGHT),
                           0x200,
                           0x200};
  gsp_request(gsp, "SetMemoryFill", fill, 9);
  const uint32_t command_list[] = {0x00060082, linear.r[1], 4 * list_length, 0, 0};
  gsp_request(gsp, "SetCommandList", command_list, 5);
  /* Tiled Rgba8 to linear Rgba8 rows. */
  const uint32_t top_transfer[] = {0x000D0140,
                                   DRAW_TOP_BUFFER,
                                   DRAW_TOP_SCREEN,
                                   DRAW_WIDTH | DRAW_TOP_HEIGHT << 16,
                                   DRAW_WIDTH | DRAW_TOP_HEIGHT << 16,
                                   0};
  gsp_request(gsp, "SetDisplayTransfer top", top_transfer, 6);
  const uint32_t bottom_transfer[] = {0x000D0140,
                                      DRAW_BOTTOM_BUFFER,
                                      DRAW_BOTTOM_SCREEN,
                                      DRAW_WIDTH | DRAW_BOTTOM_HEIGHT << 16,
                                      DRAW_WIDTH | DRAW_BOTTOM_HEIGHT << 16,
                                      0};
  gsp_request(gsp, "SetDisplayTransfer bottom", bottom_transfer, 6);
  const uint32_t show_top[] = {0x00050180,     0, 0, DRAW_TOP_SCREEN, DRAW_TOP_SCREEN,
                               4 * DRAW_WIDTH, 0};
  gsp_request(gsp, "SetBufferSwap top", show_top, 7);
  const uint32_t show_bottom[] = {0x00050180,     1, 0, DRAW_BOTTOM_SCREEN, DRAW_BOTTOM_SCREEN,
                                  4 * DRAW_WIDTH, 0};
  gsp_request(gsp, "SetBufferSwap bottom", show_bottom, 7);

  uint32_t counts[8] = {0};
  for (int n = 0; n < WAIT_LIMIT && !all_arrived(counts); ++n) {
    take_interrupts(counts);
    if (all_arrived(counts)) break;
    expect("relay event", call(svc_wait_synchronization1, event.r[1], 0, SECOND_NS, 0, 0).r[0], 0);
  }
  expect("both fills, the list and both transfers arrived", (uint32_t)all_arrived(counts), 1);
  report_checks("draw title");
  *at(DRAW_STATUS) = failed == 0 ? DRAW_DONE : failed;

#ifdef DRAW_REPEAT
  /* The same fills, list and transfers again once the last ones arrived, a frame apart, until
     the test lets it end. */
  while (*at(DRAW_GO) != DRAW_GO_VALUE) {
    gsp_request(gsp, "SetMemoryFill", fill, 9);
    gsp_request(gsp, "SetCommandList", command_list, 5);
    gsp_request(gsp, "SetDisplayTransfer top", top_transfer, 6);
    gsp_request(gsp, "SetDisplayTransfer bottom", bottom_transfer, 6);
    uint32_t again[8] = {0};
    for (int n = 0; n < WAIT_LIMIT && !all_arrived(again); ++n) {
      take_interrupts(again);
      if (all_arrived(again)) break;
      call(svc_wait_synchronization1, event.r[1], 0, SECOND_NS, 0, 0);
    }
    /* About one frame. */
    call(svc_sleep_thread, FRAME_NS, 0, 0, 0, 0);
  }
#endif

  while (*at(DRAW_GO) != DRAW_GO_VALUE) {
    call(svc_sleep_thread, MILLISECOND_NS, 0, 0, 0, 0);
  }
}
