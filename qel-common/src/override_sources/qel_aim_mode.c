/* Cinderwing: Vigilant (USA), title 00040000000F7E00: the kind of play, for the front end.
 *
 * Every tick the game hands its touch and aim input to either the on-foot or the air-battle
 * controller through a virtual call. These overrides note in the host mailbox which of the two
 * ran, and the front end chooses by it between mouse look, air reticle aim and a free menu
 * pointer. */
#include "overrides.h"

/* Mailbox word 3: Velmor's HOST_MAILBOX_VADDR + 12. */
#define GAME_MODE 0x0700000C
#define GAME_ON_FOOT 1
#define GAME_FLYING 2

/* The on-foot controller's input update. */
KESTLE_OVERRIDE(0x006EA040) {
  mem_write32(ctx, GAME_MODE, GAME_ON_FOOT);
  CALL(KESTLE_ORIGINAL(0x006EA040));
}

/* The air-battle controller's input update. */
KESTLE_OVERRIDE(0x00A3EDCC) {
  mem_write32(ctx, GAME_MODE, GAME_FLYING);
  CALL(KESTLE_ORIGINAL(0x00A3EDCC));
}
