#version 450
// The special screens' place holder: their inputs, and the top picture over the rectangle.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D top;
layout(set = 0, binding = 1) uniform texture2D bottom;
layout(set = 0, binding = 2) uniform sampler picture_sampler;
layout(push_constant) uniform Special {
  vec4 words[5];
} special;

void main() {
  colour = vec4(textureLod(sampler2D(top, picture_sampler), uv, 0.0).rgb, 1.0);
}
