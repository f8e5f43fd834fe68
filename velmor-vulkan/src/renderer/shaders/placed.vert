#version 450
// Vertices the CPU shaded and placed: the host vertex's clip position and attributes, passed on.

layout(location = 0) in vec4 in_position;        // clip x, y, z and w
layout(location = 1) in vec4 in_color;
layout(location = 2) in vec4 in_texcoord01;      // u0, v0, u1, v1
layout(location = 3) in vec4 in_texcoord2_more;  // u2, v2, window depth, texcoord 0's w
layout(location = 4) in vec4 in_quaternion;
layout(location = 5) in vec4 in_view;            // x, y, z and a spare 0

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec4 out_texcoord01;
layout(location = 2) out vec3 out_texcoord2_w;
// The window depth is already divided by w.
layout(location = 3) noperspective out float out_depth;
layout(location = 4) out vec4 out_quaternion;
layout(location = 5) out vec3 out_view;

void main() {
  gl_Position = in_position;
  out_color = in_color;
  out_texcoord01 = in_texcoord01;
  out_texcoord2_w = in_texcoord2_more.xyw;
  out_depth = in_texcoord2_more.z;
  out_quaternion = in_quaternion;
  out_view = in_view.xyz;
}
