#version 450
#extension GL_GOOGLE_include_directive : require
// Both eyes of the top screen into one rectangle: red and cyan, or alternate rows.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform sampler2D screen;
layout(set = 0, binding = 1) uniform sampler2D right_eye;
layout(push_constant) uniform Crop {
  vec4 area;
  vec4 bounds;
  int mode;
  int stereo;
  int swap;
  int unused;
  vec4 right_area;
  vec4 right_bounds;
} crop;

#include "shown.glsl"

void main() {
  vec3 left = shown(screen, crop.area, crop.bounds, crop.mode);
  vec3 right = shown(right_eye, crop.right_area, crop.right_bounds, crop.mode);
  if (crop.swap != 0) {
    vec3 t = left;
    left = right;
    right = t;
  }
  vec3 rgb;
  if (crop.stereo == 1) {
    vec3 red = vec3(dot(left, vec3(0.437, 0.449, 0.164)), dot(left, vec3(-0.062, -0.062, -0.024)),
                    dot(left, vec3(-0.048, -0.050, -0.017)));
    vec3 cyan = vec3(dot(right, vec3(-0.011, -0.032, -0.007)),
                     dot(right, vec3(0.377, 0.761, 0.009)), dot(right, vec3(-0.026, -0.093, 1.234)));
    rgb = clamp(red + cyan, 0.0, 1.0);
  } else {
    // Rows count from the window's top.
    rgb = (int(floor(gl_FragCoord.y)) & 1) == 0 ? left : right;
  }
  colour = vec4(rgb, 1.0);
}
