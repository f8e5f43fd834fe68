#version 450
// The vertex shader that runs the console's vertex programs, with its six attributes out. Until
// it interprets programs every vertex lands at the centre, white.

layout(location = 0) out vec4 out_color;
layout(location = 1) out vec4 out_texcoord01;
layout(location = 2) out vec3 out_texcoord2_w;
layout(location = 3) noperspective out float out_depth;
layout(location = 4) out vec4 out_quaternion;
layout(location = 5) out vec3 out_view;

void main() {
  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
  out_color = vec4(1.0);
  out_texcoord01 = vec4(0.0);
  out_texcoord2_w = vec3(0.0);
  out_depth = 0.0;
  out_quaternion = vec4(0.0, 0.0, 0.0, 1.0);
  out_view = vec3(0.0);
}
