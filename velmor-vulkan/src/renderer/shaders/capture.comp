#version 450
// A surface turned to screen orientation: the console keeps its screens rotated in memory.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0, rgba8) uniform readonly image2D surface_image;
layout(binding = 1, rgba8) uniform writeonly image2D screen_image;

layout(push_constant) uniform Size {
  int width;   // of the output: scale times the surface's height
  int height;  // scale times the surface's width
} size;

void main() {
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= size.width || p.y >= size.height) return;
  const vec4 colour = imageLoad(surface_image, ivec2(size.height - 1 - p.y, size.width - 1 - p.x));
  imageStore(screen_image, p, colour);
}
