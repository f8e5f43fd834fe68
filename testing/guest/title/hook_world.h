/* The game world the hook title lays out in its heap for the camera hook, and the tests that
   compute what the hook makes of it: a land camera on foot with its player and controller, and
   three enemies in the enemy list (the fighter list is not live). Entities follow the game's
   records: holder at +0x1F0, its component at holder +0x20 with flags +0x34 (bit 2 targetable)
   and +0x38 (bit 0), and a bounding box of one point at +0x54 and +0x60. */
#ifndef VELMOR_GUEST_HOOK_WORLD_H
#define VELMOR_GUEST_HOOK_WORLD_H

#define HOOK_WORLD_HEAP 0x08000000u
#define HOOK_WORLD_HEAP_SIZE 0x10000u
#define HOOK_WORLD_PLAYER 0x08000800u
#define HOOK_WORLD_CAMERA 0x08001000u
#define HOOK_WORLD_CONTROLLER 0x08002000u
#define HOOK_WORLD_ENEMIES 0x08003000u /* then one every HOOK_WORLD_ENEMY_SIZE bytes */
#define HOOK_WORLD_ENEMY_SIZE 0x400u
#define HOOK_WORLD_NODES 0x08004000u /* the sentinel, then a node every 16 bytes */
#define HOOK_WORLD_ENEMY_COUNT 3
/* The first word on the stack at the camera's update names the holder of its pitch limits. */
#define HOOK_WORLD_LIMITS_HOLDER 0x08005000u
#define HOOK_WORLD_LIMITS 0x08005100u
#define HOOK_WORLD_UPPER 0.6f
#define HOOK_WORLD_LOWER -0.6f

/* Flying: the air reticle (at its position, kept through the idle call), its camera manager and
   the player's aim record. */
#define HOOK_WORLD_RETICLE 0x08006000u
#define HOOK_WORLD_MANAGER 0x08007000u
#define HOOK_WORLD_AIM_RECORD 0x08008000u
#define HOOK_WORLD_AIR_RETICLE_TYPE 0x00CF1B40u
#define HOOK_WORLD_RETICLE_X 100.0f
#define HOOK_WORLD_RETICLE_Y 60.0f
/* On foot: the player's record for the dash check (its dash word at +0x18 starts all ones) and
   the circle pad as a stick vector of two floats. */
#define HOOK_WORLD_DASH_PLAYER 0x08009000u
#define HOOK_WORLD_STICK 0x08009200u

/* The title's result words after its status word: frames, dashes (0x800 results) and 1 while
   flying. */
#define HOOK_RESULT_FRAMES 1
#define HOOK_RESULT_DASHES 2
#define HOOK_RESULT_FLYING 3
#define HOOK_RESULT_COUNT 4

#define HOOK_WORLD_ENEMY_GUARD 0x00D63710u
#define HOOK_WORLD_ENEMY_HEAD 0x00F25A78u

/* The game's menu: its guard (bit 0, the menus are set up), its flags (bit 16, a menu is up),
   the pointer to its record in the bss, and the record in the heap with the menu scene at
   +0x2440. */
#define HOOK_MENU_GUARD 0x00D636C0u
#define HOOK_MENU_FLAGS 0x00EE3158u
#define HOOK_MENU_POINTER 0x00EE31D8u
#define HOOK_WORLD_MENU 0x0800C000u
#define HOOK_WORLD_MENU_SCENE 3u

/* The camera: its orbit point (the eye), distance, yaw and pitch, and the player's facing. */
#define HOOK_WORLD_EYE_X 0.0f
#define HOOK_WORLD_EYE_Y 1.5f
#define HOOK_WORLD_EYE_Z 0.0f
#define HOOK_WORLD_DISTANCE 5.0f
#define HOOK_WORLD_YAW 0.3f
#define HOOK_WORLD_PITCH 0.0f
#define HOOK_WORLD_FACING 0.1f

static const float HOOK_WORLD_ENEMY_AT[HOOK_WORLD_ENEMY_COUNT][3] = {
    {-8.0f, 1.5f, 30.0f},
    {9.0f, 2.5f, 24.0f},
    {20.0f, 1.0f, 45.0f},
};

#endif
