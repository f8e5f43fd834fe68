/* A title whose frame loop calls the port's first hooked function, the on-foot report at
   0x006EA040, after each "HID:PadOrTouch1" signal, then the land camera's update at 0x007462A4
   over the game world of hook_world.h that it laid out in its heap at the start, and then copies
   the game-mode word of the host mailbox (0x0700000C) into its status word, the first of .data;
   the second counts its frames. Without the hooks the report only counts its calls, the mailbox
   word stays 0 and the camera update only adds s0 and s1 (both 0) to the camera's yaw and pitch.
   It never ends. The other functions the C override sources replace are stubs at their
   addresses, never called, so that a recompiled build can compile those sources. */
#include <stdint.h>

#include "../hos/hos.h"
#include "hook_world.h"

#define HID_BLOCK 0x10000000u
#define SECOND_NS 1000000000u
#define GAME_MODE_WORD 0x0700000Cu

/* The status word, then the frame count. */
volatile uint32_t hook_results[2] __attribute__((section(".data.results"))) = {0, 0};
volatile uint32_t hook_calls = 0;

__attribute__((noinline, section(".hook.on_foot"))) void report_on_foot(void) {
  hook_calls = hook_calls + 1;
}

#define STUB(name, where)                                           \
  __attribute__((noinline, used, section(where))) void name(void) { \
    hook_calls = hook_calls + 2;                                    \
  }
STUB(air_reticle_idle, ".hook.air_reticle_idle")
STUB(reticle_update, ".hook.reticle_update")
STUB(report_flying, ".hook.flying")

/* The camera update takes the turn in s0 and s1 into the camera's yaw (+0x34) and pitch
   (+0x38). Its caller gives it the controller and the camera in r0 and r1, s0 and s1 at 0, and
   the pitch limits' holder as the first word on the stack. */
void call_camera_look(uint32_t controller, uint32_t camera, uint32_t limits_holder);
__asm__(
    "  .section .hook.camera_look, \"ax\", %progbits\n"
    "  .fpu vfp\n"
    "  .type camera_look, %function\n"
    "camera_look:\n"
    "  vldr s2, [r1, #0x34]\n"
    "  vadd.f32 s2, s2, s0\n"
    "  vstr s2, [r1, #0x34]\n"
    "  vldr s3, [r1, #0x38]\n"
    "  vadd.f32 s3, s3, s1\n"
    "  vstr s3, [r1, #0x38]\n"
    "  bx lr\n"
    "  .text\n"
    "  .global call_camera_look\n"
    "  .type call_camera_look, %function\n"
    "call_camera_look:\n"
    "  push {r2, lr}\n"
    "  mov r3, #0\n"
    "  vmov s0, r3\n"
    "  vmov s1, r3\n"
    "  bl camera_look\n"
    "  pop {r2, pc}\n");

static Regs call5(void (*svc)(Regs*), uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3,
                  uint32_t r4) {
  Regs regs = {{r0, r1, r2, r3, r4, 0}};
  svc(&regs);
  return regs;
}

static void put32(uint32_t address, uint32_t value) {
  *(volatile uint32_t*)(uintptr_t)address = value;
}

static void put_f32(uint32_t address, float value) {
  *(volatile float*)(uintptr_t)address = value;
}

static void put_point(uint32_t address, float x, float y, float z) {
  put_f32(address, x);
  put_f32(address + 4, y);
  put_f32(address + 8, z);
}

/* The world of hook_world.h in the heap, the enemy list's guard and head in the bss. */
static void lay_out_world(void) {
  const Regs heap = call5(svc_control_memory, 3, 0, 0, HOOK_WORLD_HEAP_SIZE, 3);
  check("heap COMMIT", heap.r[0], 0);
  check("the heap's address", heap.r[1], HOOK_WORLD_HEAP);
  const uint32_t cam = HOOK_WORLD_CAMERA;
  put32(cam - 0x1B8, HOOK_WORLD_PLAYER);
  put_f32(cam - 0x178, HOOK_WORLD_FACING);
  *(volatile uint8_t*)(uintptr_t)(cam - 0xFF) = 0xFF;
  put_point(cam + 0x24, HOOK_WORLD_EYE_X, HOOK_WORLD_EYE_Y, HOOK_WORLD_EYE_Z);
  put_f32(cam + 0x30, HOOK_WORLD_DISTANCE);
  put_f32(cam + 0x34, HOOK_WORLD_YAW);
  put_f32(cam + 0x38, HOOK_WORLD_PITCH);
  put32(HOOK_WORLD_LIMITS_HOLDER, HOOK_WORLD_LIMITS);
  put_f32(HOOK_WORLD_LIMITS + 0x08, HOOK_WORLD_UPPER);
  put_f32(HOOK_WORLD_LIMITS + 0x14, HOOK_WORLD_LOWER);
  put32(HOOK_WORLD_ENEMY_GUARD, 1);
  put32(HOOK_WORLD_ENEMY_HEAD, HOOK_WORLD_NODES);
  uint32_t link = HOOK_WORLD_ENEMY_HEAD + 4;
  for (uint32_t i = 0; i < HOOK_WORLD_ENEMY_COUNT; ++i) {
    const uint32_t e = HOOK_WORLD_ENEMIES + i * HOOK_WORLD_ENEMY_SIZE;
    const float* at = HOOK_WORLD_ENEMY_AT[i];
    put32(e + 0x1F0, e + 0x200);
    put32(e + 0x200 + 0x20, e + 0x240);
    put32(e + 0x240 + 0x34, 4);
    put32(e + 0x240 + 0x38, 1);
    put_point(e + 0x240 + 0x54, at[0], at[1], at[2]);
    put_point(e + 0x240 + 0x60, at[0], at[1], at[2]);
    const uint32_t node = HOOK_WORLD_NODES + 16 * (i + 1);
    put32(link, node);
    put32(node, e);
    link = node + 4;
  }
  put32(link, HOOK_WORLD_NODES);
}

void title_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call4(svc_connect_to_port, 0, (uint32_t)(uintptr_t)srv_name, 0, 0);
  check("ConnectToPort", port.r[0], 0);
  const uint32_t hid = get_service_handle(port.r[1], "hid:USER", 8);
  const uint32_t handles[] = {0x000A0000};
  send_request(hid, handles, 1);
  check("GetIPCHandles result", reply_word(1), 0);
  const uint32_t block = reply_word(3);
  const uint32_t pad_event = reply_word(4);
  check("map the HID block", call4(svc_map_memory_block, block, HID_BLOCK, 1, 0).r[0], 0);
  lay_out_world();
  for (;;) {
    if (call4(svc_wait_synchronization1, pad_event, 0, SECOND_NS, 0).r[0] != 0) continue;
    report_on_foot();
    call_camera_look(HOOK_WORLD_CONTROLLER, HOOK_WORLD_CAMERA, HOOK_WORLD_LIMITS_HOLDER);
    hook_results[0] = *(volatile uint32_t*)(uintptr_t)GAME_MODE_WORD;
    hook_results[1] = hook_results[1] + 1;
  }
}
