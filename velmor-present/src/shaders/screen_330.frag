#version 330 core
// One picture into one rectangle with the chosen filter.
in vec2 uv;
out vec4 colour;
uniform sampler2D screen;
uniform int mode;
uniform vec4 uv_rect = vec4(0.0, 0.0, 1.0, 1.0);

#include "shown_330.glsl"

void main() {
  colour = vec4(shown(screen, uv_rect, mode), 1.0);
}
