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

vec3 shown_tap(int image, vec2 at) {
  return textureLod(screen, at, 0.0).rgb;
}

#include "shown.glsl"

void main() {
  vec2 at = crop.area.xy + uv * crop.area.zw;
  vec2 size = vec2(textureSize(screen, 0));
  colour = vec4(shown_at(0, at, size, fwidth(at) * size, crop.bounds, crop.mode), 1.0);
}
