#version 450
// A depth and stencil read-back turned into the RGBA8 picture a draw samples when the guest
// reads its depth buffer as a colour texture. Surface images hold guest rows bottom-up.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0, std430) readonly buffer Depth {
  uint words[];
} depth;
layout(binding = 1, std430) readonly buffer Stencil {
  uint words[];  // four stencil bytes each
} stencil;
layout(binding = 2, rgba8) uniform writeonly image2D picture;

layout(push_constant) uniform Region {
  uint width;      // of the region, scaled
  uint height;
  uint image_width;
  uint image_height;
  uint first_row;  // scaled
  uint with_stencil;  // all ones: 4 bytes a pixel, the stencil byte comes first
  uint float_depth;   // all ones: the depth words are floats
} region;

const uint DEPTH_MAX = 0xFFFFFFu;

// Floats from 0 to 1 back to the 24 bits they stand for. Edge cases are read from the bits, so
// that no compiler's view of NaN decides them.
uint depth24_of_float(uint bits) {
  const bool negative = (bits & 0x80000000u) != 0u;
  const bool nan = (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0u;
  if (negative || nan || bits == 0u) return 0u;
  const float d = uintBitsToFloat(bits);
  if (d >= 1.0) return DEPTH_MAX;
  // Exact: a power-of-two scale of a float below 1.
  const float scaled = d * 16777216.0;
  const float whole = floor(scaled);
  uint v = uint(whole);
  if (d >= 0.5) {
    if (d > 0.5) v -= 1u;
  } else if (scaled - whole > 0.5) {
    v += 1u;
  }
  return v;
}

void main() {
  const uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x >= region.width || p.y >= region.height) return;
  const uint i = (region.image_height - 1u - (region.first_row + p.y)) * region.image_width + p.x;
  const uint word = depth.words[i];
  const uint v = region.float_depth != 0u ? depth24_of_float(word) : (word & DEPTH_MAX);
  uvec4 texel;
  if (region.with_stencil != 0u) {
    const uint s = (stencil.words[i / 4u] >> (8u * (i % 4u))) & 0xFFu;
    texel = uvec4(s, v >> 16u, (v >> 8u) & 0xFFu, v & 0xFFu);
  } else {
    texel = uvec4(v >> 16u, (v >> 8u) & 0xFFu, v & 0xFFu, 255u);
  }
  imageStore(picture, ivec2(p), vec4(texel) / 255.0);
}
