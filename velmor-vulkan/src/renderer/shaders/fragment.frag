#version 450
#extension GL_GOOGLE_include_directive : require
// The draw's fragment stages: the texture units and the procedural texture, fragment lighting,
// the six texture combiners with their buffer, the alpha test, fog and, with WRITES_DEPTH, the
// window depth.
// The configuration comes from the specialization constants, or from the uniform block in the
// generic stand-in (constant 29 set); the procedural texture's, the fog's and much of the
// lighting's always come from the block. Each step is computed in single precision in the
// order the CPU computes it.

layout(location = 0) in vec4 in_color;
layout(location = 1) in vec4 in_texcoord01;
layout(location = 2) in vec3 in_texcoord2_w;
layout(location = 3) noperspective in float in_depth;
layout(location = 4) in vec4 in_quaternion;
layout(location = 5) in vec3 in_view;

layout(location = 0) out vec4 out_color;

layout(set = 0, binding = 0) uniform sampler2D texture0;
layout(set = 0, binding = 1) uniform sampler2D texture1;
layout(set = 0, binding = 2) uniform sampler2D texture2;

layout(std140, set = 0, binding = 3) uniform FragmentUniforms {
  uvec4 words[102];
} u;

layout(constant_id = 0) const uint K0 = 0u;
layout(constant_id = 1) const uint K1 = 0u;
layout(constant_id = 2) const uint K2 = 0u;
layout(constant_id = 3) const uint K3 = 0u;
layout(constant_id = 4) const uint K4 = 0u;
layout(constant_id = 5) const uint K5 = 0u;
layout(constant_id = 6) const uint K6 = 0u;
layout(constant_id = 7) const uint K7 = 0u;
layout(constant_id = 8) const uint K8 = 0u;
layout(constant_id = 9) const uint K9 = 0u;
layout(constant_id = 10) const uint K10 = 0u;
layout(constant_id = 11) const uint K11 = 0u;
layout(constant_id = 12) const uint K12 = 0u;
layout(constant_id = 13) const uint K13 = 0u;
layout(constant_id = 14) const uint K14 = 0u;
layout(constant_id = 15) const uint K15 = 0u;
layout(constant_id = 16) const uint K16 = 0u;
layout(constant_id = 17) const uint K17 = 0u;
layout(constant_id = 18) const uint K18 = 0u;
layout(constant_id = 19) const uint K19 = 0u;
layout(constant_id = 20) const uint K20 = 0u;
layout(constant_id = 21) const uint K21 = 0u;
layout(constant_id = 22) const uint K22 = 0u;
layout(constant_id = 23) const uint K23 = 0u;
layout(constant_id = 24) const uint K24 = 0u;
layout(constant_id = 25) const uint K25 = 0u;
layout(constant_id = 26) const uint K26 = 0u;
layout(constant_id = 27) const uint K27 = 0u;
layout(constant_id = 28) const uint K28 = 0u;
layout(constant_id = 29) const uint K29 = 0u;
layout(constant_id = 30) const uint K30 = 0u;
layout(constant_id = 31) const uint K31 = 0u;

const bool STAND_IN = K29 == 1u;

uint word(uint i) {
  return u.words[i >> 2][i & 3u];
}

#include "luts.glsl"
#include "proctex.glsl"
#include "fog.glsl"

// Set once per fragment before the combiners run.
vec4 proctex_colour = vec4(0.0, 0.0, 0.0, 1.0);
vec4 primary_fragment = vec4(0.0);
vec4 secondary_fragment = vec4(0.0, 0.0, 0.0, 1.0);

// Stage s's field (0 source, 1 operand, 2 function, 3 scale), masked as the key masks it.
uint stage_field(uint s, uint field) {
  const uint MASKS[4] = uint[](0x0FFF0FFFu, 0x00777FFFu, 0x000F000Fu, 0x00030003u);
  const uint OFFSETS[4] = uint[](0u, 1u, 2u, 4u);
  if (STAND_IN) return word(8u * s + OFFSETS[field]) & MASKS[field];
  const uint k[24] = uint[](K0, K1, K2, K3, K4, K5, K6, K7, K8, K9, K10, K11, K12, K13, K14, K15,
                            K16, K17, K18, K19, K20, K21, K22, K23);
  return k[6u * field + s];
}

uint buffer_updates() {
  return STAND_IN ? word(48u) & 0xFF00u : K24;
}

uint alpha_test() {
  return STAND_IN ? word(50u) & 0x71u : K27;
}

uint bound_units() {
  return STAND_IN ? word(51u) & 7u : K25 & 7u;
}

uint depth_modes() {
  return STAND_IN ? word(64u) | (K28 & 4u) : K28;
}

// Source fields the combiners read as the previous stage's output.
bool reads_previous(uint field) {
  return (field >= 7u && field <= 12u) || field == 15u;
}

vec4 colour_of(uint w) {
  return vec4(float(w & 0xFFu), float((w >> 8) & 0xFFu), float((w >> 16) & 0xFFu),
              float(w >> 24)) / 255.0;
}

float scale_of(uint field) {
  return field == 1u ? 2.0 : (field == 2u ? 4.0 : 1.0);
}

vec3 rgb_operand(vec4 c, uint op) {
  switch (op) {
    case 1u: return vec3(1.0) - c.rgb;
    case 2u: return vec3(c.a);
    case 3u: return vec3(1.0 - c.a);
    case 4u: return vec3(c.r);
    case 5u: return vec3(1.0 - c.r);
    case 8u: return vec3(c.g);
    case 9u: return vec3(1.0 - c.g);
    case 12u: return vec3(c.b);
    case 13u: return vec3(1.0 - c.b);
    default: return c.rgb;
  }
}

float alpha_operand(vec4 c, uint op) {
  switch (op) {
    case 1u: return 1.0 - c.a;
    case 2u: return c.r;
    case 3u: return 1.0 - c.r;
    case 4u: return c.g;
    case 5u: return 1.0 - c.g;
    case 6u: return c.b;
    case 7u: return 1.0 - c.b;
    default: return c.a;
  }
}

// One operation on three inputs; the host must not fuse a product with a sum.
precise float combine(uint op, float x1, float x2, float x3) {
  precise float r;
  switch (op) {
    case 1u: r = x1 * x2; break;
    case 2u: r = min(x1 + x2, 1.0); break;
    case 3u: r = clamp(x1 + x2 - 0.5, 0.0, 1.0); break;
    case 4u: {
      precise float a = x1 * x3;
      precise float b = x2 * (1.0 - x3);
      r = a + b;
      break;
    }
    case 5u: r = max(x1 - x2, 0.0); break;
    case 8u: {
      precise float p = x1 * x2;
      r = min(p + x3, 1.0);
      break;
    }
    case 9u: r = min(x1 + x2, 1.0) * x3; break;
    default: r = x1; break;
  }
  return r;
}

precise float dot3(vec3 a, vec3 b) {
  precise float r = (2.0 * a.r - 1.0) * (2.0 * b.r - 1.0);
  precise float g = (2.0 * a.g - 1.0) * (2.0 * b.g - 1.0);
  precise float bl = (2.0 * a.b - 1.0) * (2.0 * b.b - 1.0);
  precise float d = r + g + bl;
  return clamp(d, 0.0, 1.0);
}

#include "textures.glsl"

// Source fields 3-6: texture units 0-2 and the procedural texture; one without a sampler reads
// opaque black.
vec4 texture_colour(uint unit) {
  if (unit == 3u) return proctex_colour;
  if (unit > 2u || ((bound_units() >> unit) & 1u) == 0u) return vec4(0.0, 0.0, 0.0, 1.0);
  return unit_colours[unit];
}

#include "lighting.glsl"

// The texture coordinate the procedural texture reads: register 0x80 bits 8-9, 3 taken as 2;
// coordinate 0 as unit 0 reads it.
vec2 proctex_coordinate() {
  const uint coordinate = min((word(51u) >> 8) & 3u, 2u);
  if (coordinate == 2u) return in_texcoord2_w.xy;
  return unit_coordinate(coordinate);
}

// The depth the depth test compares, in [0, 1].
float window_depth() {
  float d = in_depth;
  if ((depth_modes() & 1u) != 0u) d = d / gl_FragCoord.w;
  return clamp(d, 0.0, 1.0);
}

vec4 fetch(uint field, vec4 vertex_colour, vec4 previous, vec4 buffer_value, vec4 constant) {
  switch (field) {
    case 0u: return vertex_colour;
    case 1u: return primary_fragment;
    case 2u: return secondary_fragment;
    case 3u: case 4u: case 5u: case 6u: return texture_colour(field - 3u);
    case 13u: return buffer_value;
    case 14u: return constant;
    default: return previous;
  }
}

// Times 255, limited to a byte and truncated, as the CPU stores colours; NaN gives 0.
float to_byte(float v) {
  float s = v * 255.0;
  if (!(s > 0.0)) return 0.0;
  return floor(min(s, 255.0));
}

bool passes(uint func, float value, float reference) {
  switch (func) {
    case 0u: return false;
    case 2u: return value == reference;
    case 3u: return value != reference;
    case 4u: return value < reference;
    case 5u: return value <= reference;
    case 6u: return value > reference;
    case 7u: return value >= reference;
    default: return true;
  }
}

void main() {
  sample_units();
  const vec4 vertex_colour = clamp(in_color, 0.0, 1.0);
  if (proctex_on()) {
    const vec2 uv = proctex_coordinate();
    proctex_colour = proctex_sample(uv.x, uv.y);
  }
  primary_fragment = vertex_colour;
  if (LIT) light_fragment(in_quaternion, in_view, primary_fragment, secondary_fragment);
  vec4 previous = vertex_colour;
  vec4 buffer_value = vec4(0.0);
  vec4 next_buffer = colour_of(word(49u));
  const uint updates = buffer_updates();

  for (uint s = 0u; s < 6u; ++s) {
    const uint source = stage_field(s, 0u);
    const uint operand = stage_field(s, 1u);
    const uint function = stage_field(s, 2u);
    const uint scale = stage_field(s, 3u);
    const vec4 constant = colour_of(word(8u * s + 3u));
    const uint rgb_op = min(function & 0xFu, 9u);
    const uint alpha_op = min((function >> 16) & 0xFu, 9u);
    const bool pass_through = rgb_op == 0u && alpha_op == 0u && reads_previous(source & 0xFu) &&
                              reads_previous((source >> 16) & 0xFu) && (operand & 0xFu) == 0u &&
                              ((operand >> 12) & 7u) == 0u && (scale & 3u) == 0u &&
                              ((scale >> 16) & 3u) == 0u;
    if (!pass_through) {
      vec3 c[3];
      float a[3];
      for (uint i = 0u; i < 3u; ++i) {
        c[i] = rgb_operand(fetch((source >> (4u * i)) & 0xFu, vertex_colour, previous,
                                 buffer_value, constant),
                           (operand >> (4u * i)) & 0xFu);
        a[i] = alpha_operand(fetch((source >> (16u + 4u * i)) & 0xFu, vertex_colour, previous,
                                   buffer_value, constant),
                             (operand >> (12u + 4u * i)) & 7u);
      }
      vec3 rgb;
      float alpha;
      if (rgb_op == 6u || rgb_op == 7u) {
        const float d = dot3(c[0], c[1]);
        rgb = vec3(d);
        alpha = rgb_op == 7u ? d : combine(alpha_op, a[0], a[1], a[2]);
      } else {
        rgb = vec3(combine(rgb_op, c[0].r, c[1].r, c[2].r), combine(rgb_op, c[0].g, c[1].g, c[2].g),
                   combine(rgb_op, c[0].b, c[1].b, c[2].b));
        alpha = combine(alpha_op, a[0], a[1], a[2]);
      }
      previous = clamp(vec4(rgb * scale_of(scale & 3u), alpha * scale_of((scale >> 16) & 3u)),
                       0.0, 1.0);
    }
    // A stage reads the buffer as it stood before the previous stage's update.
    buffer_value = next_buffer;
    if (s < 4u) {
      if (((updates >> (8u + s)) & 1u) != 0u) next_buffer.rgb = previous.rgb;
      if (((updates >> (12u + s)) & 1u) != 0u) next_buffer.a = previous.a;
    }
  }

  const vec4 bytes = vec4(to_byte(previous.r), to_byte(previous.g), to_byte(previous.b),
                          to_byte(previous.a));
  const uint test = alpha_test();
  if ((test & 1u) != 0u) {
    const float reference = float((word(50u) >> 8) & 0xFFu);
    if (!passes((test >> 4) & 7u, bytes.a, reference)) discard;
  }
  const vec3 rgb = fog_on() ? fogged(bytes.rgb, window_depth()) : bytes.rgb;
  out_color = vec4(rgb, bytes.a) / 255.0;

#ifdef WRITES_DEPTH
  gl_FragDepth = window_depth();
#endif
}
