/* The drawing title that repeats its fills, list and transfers once it reported, so that a run
   draws on every frame. */
#define DRAW_REPEAT 1
#include "draw_title_program.c"
