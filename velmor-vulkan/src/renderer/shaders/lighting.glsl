// Fragment lighting: the primary and secondary colours summed over the lights with the lookup
// tables, in the CPU's order of operations. The set-up is the 328-word lighting block at word
// 68 of the uniform block; a specialised pipeline takes the part that its key words 30-31 hold
// (counts, tables, inputs, vectors needed, bump, shadow, Fresnel, clamp) as constants instead,
// so both read the same block through the same functions. Needs word(), K26, K30, K31,
// texture_colour() and luts.glsl.

const bool LIT = K26 == 1u;
const bool LIGHTING_CONSTANT = K30 != 0u || K31 != 0u;

uint light_word(uint i) {
  return word(68u + i);
}

vec3 light_vec(uint group) {
  return uintBitsToFloat(uvec3(light_word(4u * group), light_word(4u * group + 1u),
                               light_word(4u * group + 2u)));
}

uint lighting_config() {
  return LIGHTING_CONSTANT ? (K30 >> 19) & 0xFu : light_word(0u);
}
uint light_count() {
  return LIGHTING_CONSTANT ? (K30 >> 1) & 0xFu : light_word(1u);
}
// 0 none, 1 normal map, 2 tangent map.
uint bump_mode() {
  return LIGHTING_CONSTANT ? (K30 >> 25) & 3u : light_word(2u) & 3u;
}
bool shadow_on() {
  return LIGHTING_CONSTANT ? ((K30 >> 27) & 1u) != 0u : (light_word(3u) & 1u) != 0u;
}
bool fresnel_primary() {
  return LIGHTING_CONSTANT ? ((K30 >> 28) & 1u) != 0u : light_word(4u) != 0u;
}
bool fresnel_secondary() {
  return LIGHTING_CONSTANT ? ((K30 >> 29) & 1u) != 0u : light_word(5u) != 0u;
}
bool clamp_highlights() {
  return LIGHTING_CONSTANT ? ((K30 >> 30) & 1u) != 0u : light_word(6u) != 0u;
}
bool need_half() {
  return LIGHTING_CONSTANT ? ((K30 >> 23) & 1u) != 0u : (light_word(7u) & 1u) != 0u;
}
bool need_view() {
  return LIGHTING_CONSTANT ? ((K30 >> 24) & 1u) != 0u : (light_word(7u) & 2u) != 0u;
}

// Table slots in block order.
const uint SLOT_D0 = 0u;
const uint SLOT_D1 = 1u;
const uint SLOT_FR = 2u;
const uint SLOT_RR = 3u;
const uint SLOT_RG = 4u;
const uint SLOT_RB = 5u;
const uint SLOT_SP = 6u;

bool slot_present(uint k) {
  return LIGHTING_CONSTANT ? ((K30 >> (5u + k)) & 1u) != 0u : light_word(8u + 4u * k) != 0u;
}
uint slot_input(uint k) {
  return LIGHTING_CONSTANT ? (K31 >> (3u * k)) & 7u : light_word(9u + 4u * k);
}
bool slot_unsigned(uint k) {
  return LIGHTING_CONSTANT ? ((K30 >> (12u + k)) & 1u) != 0u : light_word(10u + 4u * k) == 1u;
}
float slot_scale(uint k) {
  return uintBitsToFloat(light_word(11u + 4u * k));
}

// Light slot l's group j: 0 specular 0, 1 specular 1, 2 diffuse, 3 ambient, 4 position,
// 5 normalised position, 6 spot direction, 7 attenuation bias and scale, 8 flags and number.
uint light_group(uint l, uint j) {
  return 10u + 9u * l + j;
}

// Light flags.
const uint LIGHT_DIRECTIONAL = 1u;
const uint LIGHT_TWO_SIDED = 2u;
const uint LIGHT_GEOMETRIC0 = 4u;
const uint LIGHT_GEOMETRIC1 = 8u;
const uint LIGHT_ATTENUATION = 16u;
const uint LIGHT_SPOT = 32u;
const uint LIGHT_SHADOW = 64u;

precise float dot_of(vec3 a, vec3 b) {
  precise float r = a.x * b.x + a.y * b.y + a.z * b.z;
  return r;
}

precise vec3 cross_of(vec3 a, vec3 b) {
  precise vec3 r = vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
  return r;
}

precise vec3 normalised(vec3 v) {
  precise float len = sqrt(dot_of(v, v));
  precise vec3 r = v / len;
  return r;
}

// n + 2 cross(q.xyz, cross(q.xyz, n) + q.w n)
precise vec3 rotated(vec4 q, vec3 n) {
  precise vec3 inner = cross_of(q.xyz, n) + n * q.w;
  precise vec3 r = n + cross_of(q.xyz, inner) * 2.0;
  return r;
}

// The vectors a table lookup reads.
struct LightVectors {
  vec3 normal;
  vec3 half_vector;
  vec3 view;
  vec3 light;
  vec3 tangent;
  vec3 spot;
};

// One table lookup through slot k into table t, for a light with `two_sided`.
precise float lookup(LightVectors v, bool two_sided, uint k, uint t) {
  precise float x = 0.0;
  switch (slot_input(k)) {
    case 0u: x = dot_of(v.normal, v.half_vector); break;
    case 1u: x = dot_of(v.view, v.half_vector); break;
    case 2u: x = dot_of(v.normal, v.view); break;
    case 3u: x = dot_of(v.light, v.normal); break;
    case 4u: x = dot_of(v.light, v.spot); break;
    case 5u:
      if (lighting_config() == 8u) {
        precise vec3 off_normal = v.half_vector - v.normal * dot_of(v.normal, v.half_vector);
        x = dot_of(off_normal, v.tangent);
      }
      break;
    default: break;
  }
  uint index;
  precise float frac;
  if (slot_unsigned(k)) {
    precise float ux = two_sided ? abs(x) : max(x, 0.0);
    precise float y = ux * 256.0;
    const float f = min(floor(y), 255.0);
    index = f > 0.0 ? uint(f) : 0u;
    frac = y - f;
  } else {
    precise float y = x * 128.0;
    const float fl = floor(y);
    const float f = fl > -128.0 ? min(fl, 127.0) : -128.0;
    index = uint(int(f)) & 0xFFu;
    frac = y - f;
  }
  precise float r = lut_read(LUT_LIGHTING + 2u * (256u * t + index), frac) * slot_scale(k);
  return r;
}

// Limited to [0, 1] and brought to 8-bit steps; NaN gives 0.
float byte_step(float x) {
  const float limited = x > 0.0 ? min(x, 1.0) : 0.0;
  precise float s = limited * 255.0;
  return trunc(s) / 255.0;
}

// The primary and secondary fragment colours of the fragment.
void light_fragment(vec4 quaternion, vec3 view, out vec4 primary_colour,
                    out vec4 secondary_colour) {
  vec4 q = vec4(0.0, 0.0, 0.0, 1.0);
  precise float q2 = quaternion.x * quaternion.x + quaternion.y * quaternion.y +
                     quaternion.z * quaternion.z + quaternion.w * quaternion.w;
  if (q2 > 0.0) {
    precise vec4 unit_q = quaternion / sqrt(q2);
    q = unit_q;
  }

  const uint shadow_word = light_word(3u);
  vec4 shadow = vec4(1.0);
  if (shadow_on()) {
    shadow = texture_colour((shadow_word >> 4) & 3u);
    if (((shadow_word >> 8) & 1u) != 0u) shadow = vec4(1.0) - shadow;
  }

  vec3 n = vec3(0.0, 0.0, 1.0);
  vec3 t = vec3(1.0, 0.0, 0.0);
  const uint bump = bump_mode();
  if (bump != 0u) {
    const uint bump_word = light_word(2u);
    precise vec4 texel = texture_colour((bump_word >> 4) & 3u) * 2.0 - 1.0;
    if (bump == 1u) {
      n.xy = texel.xy;
      if (((bump_word >> 8) & 1u) != 0u) {
        precise float z2 = 1.0 - texel.x * texel.x - texel.y * texel.y;
        n.z = sqrt(max(0.0, z2));
      } else {
        n.z = texel.z;
      }
    } else if (bump == 2u) {
      t = texel.xyz;
    }
  }

  LightVectors v;
  v.normal = rotated(q, n);
  v.tangent = lighting_config() == 8u ? rotated(q, t) : vec3(0.0);
  v.view = need_view() ? normalised(view) : vec3(0.0);
  v.half_vector = vec3(0.0);

  precise vec3 primary = vec3(0.0);
  precise vec3 secondary = vec3(0.0);
  float primary_alpha = 1.0;
  float secondary_alpha = 1.0;
  const uint count = min(light_count(), 8u);

  // Bounded by the count alone: a run-time count keeps the loop a loop, a constant unrolls it.
  for (uint i = 0u; i < count; ++i) {
    const uint flags = light_word(4u * light_group(i, 8u));
    const uint number = light_word(4u * light_group(i, 8u) + 1u) & 7u;
    const bool two_sided = (flags & LIGHT_TWO_SIDED) != 0u;
    precise vec3 to_light = light_vec(light_group(i, 4u)) + view;
    v.light = (flags & LIGHT_DIRECTIONAL) != 0u ? light_vec(light_group(i, 5u))
                                                : normalised(to_light);
    v.spot = light_vec(light_group(i, 6u));
    precise float h2 = 0.0;
    if (need_half()) {
      precise vec3 sum = v.light + v.view;
      v.half_vector = normalised(sum);
      h2 = dot_of(sum, sum);
    } else {
      v.half_vector = vec3(0.0);
    }

    precise float attenuation = 1.0;
    if ((flags & LIGHT_ATTENUATION) != 0u) {
      const uint at = 4u * light_group(i, 7u);
      const float bias = uintBitsToFloat(light_word(at));
      const float scale = uintBitsToFloat(light_word(at + 1u));
      precise float d = sqrt(dot_of(to_light, to_light));
      precise float z = min(max(d * scale + bias, 0.0), 1.0) * 256.0;
      const float fl = floor(z);
      const float f = fl > 0.0 ? min(fl, 255.0) : 0.0;
      attenuation = lut_read(LUT_LIGHTING + 2u * (256u * (16u + number) + uint(f)), z - f);
    }
    const float spot = (flags & LIGHT_SPOT) != 0u && slot_present(SLOT_SP)
                           ? lookup(v, two_sided, SLOT_SP, 8u + number)
                           : 1.0;
    const float d0 = slot_present(SLOT_D0) ? lookup(v, two_sided, SLOT_D0, 0u) : 1.0;
    const float rr = slot_present(SLOT_RR) ? lookup(v, two_sided, SLOT_RR, 6u) : 1.0;
    const float rg = slot_present(SLOT_RG) ? lookup(v, two_sided, SLOT_RG, 5u) : rr;
    const float rb = slot_present(SLOT_RB) ? lookup(v, two_sided, SLOT_RB, 4u) : rr;
    const float d1 = slot_present(SLOT_D1) ? lookup(v, two_sided, SLOT_D1, 1u) : 1.0;

    // The Fresnel table reads the last light's vectors and reaches only the alphas.
    if (i + 1u == count && slot_present(SLOT_FR)) {
      const float fresnel = lookup(v, two_sided, SLOT_FR, 3u);
      if (fresnel_primary()) primary_alpha = fresnel;
      if (fresnel_secondary()) secondary_alpha = fresnel;
    }

    precise float c = dot_of(v.light, v.normal);
    c = two_sided ? abs(c) : max(c, 0.0);

    precise vec3 spec0 = light_vec(light_group(i, 0u)) * d0;
    precise vec3 spec1 = light_vec(light_group(i, 1u)) * vec3(rr, rg, rb) * d1;
    precise float g = h2 == 0.0 ? 0.0 : min(c / h2, 1.0);
    if ((flags & LIGHT_GEOMETRIC0) != 0u) spec0 = spec0 * g;
    if ((flags & LIGHT_GEOMETRIC1) != 0u) spec1 = spec1 * g;
    const float clamp_factor = clamp_highlights() && c == 0.0 ? 0.0 : 1.0;

    const bool shadowed = shadow_on() && (flags & LIGHT_SHADOW) != 0u;
    const vec3 primary_shadow =
        shadowed && ((shadow_word >> 9) & 1u) != 0u ? shadow.rgb : vec3(1.0);
    const vec3 secondary_shadow =
        shadowed && ((shadow_word >> 10) & 1u) != 0u ? shadow.rgb : vec3(1.0);

    precise vec3 lit = light_vec(light_group(i, 3u)) + light_vec(light_group(i, 2u)) * c;
    primary = primary + lit * attenuation * spot * primary_shadow;
    precise vec3 specular = (spec0 + spec1) * clamp_factor;
    secondary = secondary + specular * attenuation * spot * secondary_shadow;
  }

  if (shadow_on() && ((shadow_word >> 11) & 1u) != 0u) {
    if (fresnel_primary()) primary_alpha *= shadow.a;
    if (fresnel_secondary()) secondary_alpha *= shadow.a;
  }

  precise vec3 total = primary + light_vec(9u);
  primary_colour = vec4(byte_step(total.r), byte_step(total.g), byte_step(total.b),
                        byte_step(primary_alpha));
  secondary_colour = vec4(byte_step(secondary.r), byte_step(secondary.g), byte_step(secondary.b),
                          byte_step(secondary_alpha));
}
