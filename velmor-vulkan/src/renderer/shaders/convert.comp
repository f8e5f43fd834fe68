#version 450
// Display transfers a blit cannot do: colour formats quantised on the way in and out, 2x
// averaging along either axis, and windows read upside down. Surface images are bottom-up.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0, rgba8) uniform readonly image2D source_image;
layout(binding = 1, rgba8) uniform writeonly image2D destination_image;

layout(push_constant) uniform Transfer {
  int width;
  int rows;
  int input_rows;
  int output_rows;
  int x_factor;
  int y_factor;
  int flip;
  int input_format;
  int output_format;
  int input_first_row;
  int input_height;
} t;

const int RGBA8 = 0;
const int RGB8 = 1;
const int RGB565 = 2;
const int RGB5A1 = 3;
const int RGBA4 = 4;

uint widen5(uint c) {
  const uint c5 = c >> 3;
  return (c5 << 3) | (c5 >> 2);
}

uint widen6(uint c) {
  const uint c6 = c >> 2;
  return (c6 << 2) | (c6 >> 4);
}

// A pixel of 0..255 channels as the format stores it.
uvec4 quantise(uvec4 c, int format) {
  if (format == RGB8) return uvec4(c.rgb, 255u);
  if (format == RGB565) return uvec4(widen5(c.r), widen6(c.g), widen5(c.b), 255u);
  if (format == RGB5A1) {
    return uvec4(widen5(c.r), widen5(c.g), widen5(c.b), c.a >= 128u ? 255u : 0u);
  }
  if (format == RGBA4) return (c >> 4u) * 17u;
  return c;
}

void main() {
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= t.width || p.y >= t.rows) return;
  uvec4 sum = uvec4(0u);
  for (int j = 0; j < t.y_factor; ++j) {
    for (int i = 0; i < t.x_factor; ++i) {
      const int column = p.x * t.x_factor + i;
      int row = p.y * t.y_factor + j;
      if (t.flip == 1) row = t.input_rows - 1 - row;
      const int host_row = t.input_height - 1 - (t.input_first_row + row);
      const vec4 texel = imageLoad(source_image, ivec2(column, host_row));
      const uvec4 c = uvec4(clamp(floor(texel * 255.0 + 0.5), 0.0, 255.0));
      sum += quantise(c, t.input_format);
    }
  }
  const uint n = uint(t.x_factor * t.y_factor);
  const uvec4 average = (sum + n / 2u) / n;
  const uvec4 out_colour = quantise(average, t.output_format);
  imageStore(destination_image, ivec2(p.x, t.output_rows - 1 - p.y), vec4(out_colour) / 255.0);
}
