#version 450
// Premultiplied vertex colour times the texture; into an sRGB image the colour goes as linear
// light, so that the image's own encoding gives back the menus' colours.
layout(push_constant) uniform Frame {
  vec2 size;
  uint srgb;
  uint zero;
} frame;

layout(set = 0, binding = 0) uniform sampler2D image;
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec4 result;

void main() {
  vec4 c = colour * texture(image, uv);
  if (frame.srgb != 0u) {
    vec3 low = c.rgb / 12.92;
    vec3 high = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
    c.rgb = mix(high, low, lessThan(c.rgb, vec3(0.04045)));
  }
  result = c;
}
