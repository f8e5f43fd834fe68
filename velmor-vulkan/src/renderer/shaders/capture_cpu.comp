#version 450
// A surface turned to screen orientation into packed RGBA8 words for the CPU, R in the low byte.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0, rgba8) uniform readonly image2D surface_image;
layout(binding = 1, std430) writeonly buffer Pixels {
  uint words[];
} pixels;

layout(push_constant) uniform Size {
  int width;
  int height;
} size;

void main() {
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= size.width || p.y >= size.height) return;
  const vec4 colour = imageLoad(surface_image, ivec2(size.height - 1 - p.y, size.width - 1 - p.x));
  pixels.words[p.y * size.width + p.x] = packUnorm4x8(colour);
}
