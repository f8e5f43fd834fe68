/* A title that plays on foot until the console's X is pressed, then flies, and back at the next
   press. After each "HID:PadOrTouch1" signal its frame loop calls, on foot, the port's first
   hooked function, the on-foot report at 0x006EA040, the land camera's update at 0x007462A4 and
   the dash check at 0x0060F94C (with the circle pad as its stick); flying, the flying report at
   0x00A3EDCC, the reticle's update at 0x006D2ABC and its idle step at 0x006D269C; all over the
   game world of hook_world.h that it laid out in its heap at the start. It then copies the
   game-mode word of the host mailbox (0x0700000C) into its status word, the first of .data, and
   keeps its other result words (hook_world.h). Each press of the console's Y raises the game's
   menu (hook_world.h) over the play, or takes it away again. Without the hooks the reports only
   count their calls, the mailbox word stays 0, the camera update only adds s0 and s1 (both 0) to
   the camera's yaw and pitch, the reticle's update counts idle frames at +0x208, and the dash check
   answers 0. It never ends. */
#include <stdint.h>

#include "../hos/hos.h"
#include "hook_world.h"

#define HID_BLOCK 0x10000000u
#define SECOND_NS 1000000000u
#define GAME_MODE_WORD 0x0700000Cu
#define BUTTON_X 0x400u
#define BUTTON_Y 0x800u

/* The status word, then the words hook_world.h names. */
volatile uint32_t hook_results[HOOK_RESULT_COUNT] __attribute__((section(".data.results"))) = {0};
volatile uint32_t hook_calls = 0;

__attribute__((noinline, section(".hook.on_foot"))) void report_on_foot(void) {
  hook_calls = hook_calls + 1;
}

__attribute__((noinline, section(".hook.flying"))) void report_flying(void) {
  hook_calls = hook_calls + 1;
}

/* The reticle's update counts the frames the reticle stood idle. */
__attribute__((noipa, section(".hook.reticle_update"))) void reticle_update(uint32_t reticle,
                                                                            uint32_t manager) {
  (void)manager;
  *(volatile uint32_t*)(uintptr_t)(reticle + 0x208) += 1;
}

__attribute__((noipa, section(".hook.air_reticle_idle"))) void air_reticle_idle(
    uint32_t reticle, uint32_t unused, uint32_t aim_record) {
  (void)reticle;
  (void)unused;
  (void)aim_record;
  hook_calls = hook_calls + 2;
}

/* The game's own stick-flick dash never fires here. */
__attribute__((noipa, section(".hook.dash_detect"))) uint32_t dash_detect(uint32_t player,
                                                                          uint32_t stick) {
  (void)player;
  (void)stick;
  hook_calls = hook_calls + 2;
  return 0;
}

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

  const uint32_t reticle = HOOK_WORLD_RETICLE;
  put32(reticle, HOOK_WORLD_AIR_RETICLE_TYPE);
  *(volatile uint8_t*)(uintptr_t)(reticle + 0x81) = 1;
  put_f32(reticle + 0xA4, HOOK_WORLD_RETICLE_X);
  put_f32(reticle + 0xA8, HOOK_WORLD_RETICLE_Y);
  put_f32(HOOK_WORLD_MANAGER + 0x2BC, 1.6666666f);
  put32(HOOK_WORLD_DASH_PLAYER + 0x18, 0xFFFFFFFFu);
}

/* The game's menu up over the play, at its plain scene, or down. */
static void show_menu(uint32_t up) {
  put32(HOOK_MENU_GUARD, 1);
  put32(HOOK_MENU_POINTER, HOOK_WORLD_MENU);
  put32(HOOK_WORLD_MENU + 0x2440, HOOK_WORLD_MENU_SCENE);
  put32(HOOK_MENU_FLAGS, up != 0 ? 1u << 16 : 0);
}

/* The circle pad (x in the low half, y in the high, up to 156 each way) as the stick. */
static void put_stick(uint32_t circle) {
  put_f32(HOOK_WORLD_STICK, (float)(int16_t)(circle & 0xFFFFu) / 156.0f);
  put_f32(HOOK_WORLD_STICK + 4, (float)(int16_t)(circle >> 16) / 156.0f);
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
  uint32_t buttons_before = 0;
  uint32_t menu_up = 0;
  for (;;) {
    if (call4(svc_wait_synchronization1, pad_event, 0, SECOND_NS, 0).r[0] != 0) continue;
    const uint32_t pad =
        HID_BLOCK + 0x28 + *(volatile uint32_t*)(uintptr_t)(HID_BLOCK + 0x10) * 0x10;
    const uint32_t buttons = *(volatile uint32_t*)(uintptr_t)pad;
    if ((buttons & BUTTON_X) != 0 && (buttons_before & BUTTON_X) == 0) {
      hook_results[HOOK_RESULT_FLYING] ^= 1;
      *(volatile uint8_t*)(uintptr_t)(HOOK_WORLD_RETICLE + 0x81) =
          hook_results[HOOK_RESULT_FLYING] != 0 ? 0 : 1;
    }
    if ((buttons & BUTTON_Y) != 0 && (buttons_before & BUTTON_Y) == 0) {
      menu_up ^= 1;
      show_menu(menu_up);
    }
    buttons_before = buttons;
    if (hook_results[HOOK_RESULT_FLYING] != 0) {
      report_flying();
      reticle_update(HOOK_WORLD_RETICLE, HOOK_WORLD_MANAGER);
      air_reticle_idle(HOOK_WORLD_RETICLE, 0, HOOK_WORLD_AIM_RECORD);
    } else {
      report_on_foot();
      call_camera_look(HOOK_WORLD_CONTROLLER, HOOK_WORLD_CAMERA, HOOK_WORLD_LIMITS_HOLDER);
      put_stick(*(volatile uint32_t*)(uintptr_t)(pad + 12));
      if (dash_detect(HOOK_WORLD_DASH_PLAYER, HOOK_WORLD_STICK) == 0x800) {
        hook_results[HOOK_RESULT_DASHES] = hook_results[HOOK_RESULT_DASHES] + 1;
      }
    }
    hook_results[0] = *(volatile uint32_t*)(uintptr_t)GAME_MODE_WORD;
    hook_results[HOOK_RESULT_FRAMES] = hook_results[HOOK_RESULT_FRAMES] + 1;
  }
}
