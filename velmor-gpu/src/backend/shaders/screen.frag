#version 450
#extension GL_GOOGLE_include_directive : require
// One picture into one rectangle with the chosen filter.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform sampler2D screen;
layout(push_constant) uniform Crop {
  vec4 area;
  vec4 bounds;
  int mode;
} crop;

#include "shown.glsl"

void main() {
  colour = vec4(shown(screen, crop.area, crop.bounds, crop.mode), 1.0);
}
