#version 450
// The menus' triangles in window pixels from the top-left; Vulkan's clip y grows downwards.
layout(push_constant) uniform Frame {
  vec2 size;
  uint srgb;
  uint zero;
} frame;

layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv_in;
layout(location = 2) in vec4 colour_in;
layout(location = 0) out vec2 uv;
layout(location = 1) out vec4 colour;

void main() {
  gl_Position = vec4(position / frame.size * 2.0 - 1.0, 0.0, 1.0);
  uv = uv_in;
  colour = colour_in;
}
