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

vec3 shown_tap(int image, vec2 at) {
  return image == 0 ? textureLod(screen, at, 0.0).rgb : textureLod(right_eye, at, 0.0).rgb;
}

#include "shown.glsl"

vec3 shown_eye(int image, vec4 area, vec4 bounds) {
  vec2 at = area.xy + uv * area.zw;
  vec2 size = image == 0 ? vec2(textureSize(screen, 0)) : vec2(textureSize(right_eye, 0));
  return shown_at(image, at, size, fwidth(at) * size, bounds, crop.mode);
}

void main() {
  vec3 left = shown_eye(0, crop.area, crop.bounds);
  vec3 right = shown_eye(1, crop.right_area, crop.right_bounds);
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
