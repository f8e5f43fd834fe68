/* The drawing title whose top triangle reaches the top buffer through a texture: drawn into
   an offscreen buffer, then sampled onto the top buffer by a quad. */
#define DRAW_THROUGH_TEXTURE 1
#include "draw_title_program.c"
