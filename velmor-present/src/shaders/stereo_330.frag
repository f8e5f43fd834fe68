#version 330 core
// Both eyes of the top screen into one rectangle: red and cyan, or alternate rows.
in vec2 uv;
out vec4 colour;
uniform sampler2D screen;
uniform sampler2D right_eye;
uniform int mode;
uniform vec4 uv_rect = vec4(0.0, 0.0, 1.0, 1.0);
uniform int stereo;
uniform int swap;
uniform float height;

#include "shown_330.glsl"

void main() {
  vec3 left = shown(screen, uv_rect, mode);
  vec3 right = shown(right_eye, uv_rect, mode);
  if (swap != 0) {
    vec3 t = left;
    left = right;
    right = t;
  }
  vec3 rgb;
  if (stereo == 1) {
    vec3 red = vec3(dot(left, vec3(0.437, 0.449, 0.164)), dot(left, vec3(-0.062, -0.062, -0.024)),
                    dot(left, vec3(-0.048, -0.050, -0.017)));
    vec3 cyan = vec3(dot(right, vec3(-0.011, -0.032, -0.007)),
                     dot(right, vec3(0.377, 0.761, 0.009)), dot(right, vec3(-0.026, -0.093, 1.234)));
    rgb = clamp(red + cyan, 0.0, 1.0);
  } else {
    // Rows count from the window's top; GL's window y grows upwards.
    rgb = (int(floor(height - gl_FragCoord.y)) & 1) == 0 ? left : right;
  }
  colour = vec4(rgb, 1.0);
}
