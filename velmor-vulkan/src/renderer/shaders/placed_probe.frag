#version 450
// For tests: each input of the fragment programs' interface written to a colour attachment of
// its own.

layout(location = 0) in vec4 in_color;
layout(location = 1) in vec4 in_texcoord01;
layout(location = 2) in vec3 in_texcoord2_w;
layout(location = 3) noperspective in float in_depth;
layout(location = 4) in vec4 in_quaternion;
layout(location = 5) in vec3 in_view;

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec4 out_texcoord01;
layout(location = 2) out vec4 out_texcoord2_w;
layout(location = 3) out vec4 out_depth;
layout(location = 4) out vec4 out_quaternion;
layout(location = 5) out vec4 out_view;

void main() {
  out_color = in_color;
  out_texcoord01 = in_texcoord01;
  out_texcoord2_w = vec4(in_texcoord2_w, 0.0);
  out_depth = vec4(in_depth, 0.0, 0.0, 0.0);
  out_quaternion = in_quaternion;
  out_view = vec4(in_view, 0.0);
}
