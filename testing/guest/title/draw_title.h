/* What the drawing title and the test that reads its screens back agree on: where it draws,
   the colours, the triangle's corners, and the two words through which it reports and is told
   to end. Plain C, read by the guest program and by the host test. */
#ifndef VELMOR_GUEST_DRAW_TITLE_H
#define VELMOR_GUEST_DRAW_TITLE_H

/* Guest addresses in VRAM (mapped at 0x1F000000). The colour buffers are tiled Rgba8, the
   screens linear Rgba8 rows, 240 pixels each. */
#define DRAW_TOP_BUFFER 0x1F000000u    /* 240 x 400 */
#define DRAW_BOTTOM_BUFFER 0x1F080000u /* 240 x 320 */
#define DRAW_TOP_SCREEN 0x1F200000u
#define DRAW_BOTTOM_SCREEN 0x1F280000u
#define DRAW_VERTICES 0x1F300000u
/* The textured variant draws the top triangle here (tiled Rgba8, 240 x 400), then samples it
   onto the top buffer with a quad. */
#define DRAW_OFFSCREEN_BUFFER 0x1F100000u
#define DRAW_TOP_HEIGHT 400u
#define DRAW_BOTTOM_HEIGHT 320u
#define DRAW_WIDTH 240u

/* Colour words as an Rgba8 buffer holds them: red in the high byte, alpha in the low. */
#define DRAW_TOP_FILL 0x336699FFu
#define DRAW_BOTTOM_FILL 0x996633FFu
#define DRAW_TRIANGLE 0xFF00FFFFu /* every corner's colour (1, 0, 1, 1) */

/* Corners in window pixels (y up) on the 1/16 grid, so that no pixel centre lies on an edge:
   top x0 y0 x1 y1 x2 y2, then bottom. */
#define DRAW_TOP_CORNERS 20.25, 30.5, 215.75, 90.25, 100.5, 370.75
#define DRAW_BOTTOM_CORNERS 10.5, 20.25, 230.25, 40.75, 60.75, 300.5

/* The title writes DRAW_DONE here once the relay queue has told it that its fills, its list
   and both transfers are done (or the number of its failed checks, when some failed), and it
   ends once DRAW_GO_VALUE appears at DRAW_GO. */
#define DRAW_STATUS 0x1F3FF000u
#define DRAW_GO 0x1F3FF004u
#define DRAW_DONE 0x600DF00Du
#define DRAW_GO_VALUE 0x00600D60u

#endif
