/* Compiled by the tests with each C compiler, warnings as errors: the joined interface header
 * as the sources of a recompiled library include it. */
#include "kestle.h"

KESTLE_HIDDEN uint32_t kestle_starts[1] = {0x00100000u};
KESTLE_HIDDEN uint8_t kestle_stale[1];

KESTLE_OVERRIDE(0x00100000) {
  uint32_t target = ctx->r[15], resume = 0;
  if (LIKELY(target == kestle_starts[0])) goto L_00100000;
  STALE_CHECK(kestle_stale[0])
dispatch:
  if (!ctx->thumb) switch (target) {
      case 0x00100000u:
        goto L_00100000;
    }
  ctx->r[15] = target;
  CALL(kestle_call);
  RETURN();
L_00100000:
  BLOCK(0x00100000u, 1);
  if (ctx->r[0] != 0) JUMP_TO(ctx->r[1]);
  RETURN_TO_A(ctx->r[14]);
  OUT_OF_BUDGET();
}
