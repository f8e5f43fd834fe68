#version 450
// The fragment shader's interface with the vertex colour drawn; WRITES_DEPTH makes the variant
// that also writes the window depth.

layout(location = 0) in vec4 in_color;
layout(location = 1) in vec4 in_texcoord01;
layout(location = 2) in vec3 in_texcoord2_w;
layout(location = 3) noperspective in float in_depth;
layout(location = 4) in vec4 in_quaternion;
layout(location = 5) in vec3 in_view;

layout(location = 0) out vec4 out_color;

void main() {
  out_color = in_color;
#ifdef WRITES_DEPTH
  gl_FragDepth = in_depth;
#endif
}
