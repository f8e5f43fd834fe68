// Per-fragment lighting: table lookups and the sum over the lights.
#include <algorithm>
#include <cmath>

#include "velmor-gpu/src/raster/lighting.hpp"

namespace velmor::gpu::raster {
namespace {

// Lights one fragment from a compiled LightingConfig. shade normalises the quaternion, builds the
// normal and tangent from the bump texture, and then, for each light, works out the light and half
// vectors, reads the tables through lookup and adds to the primary and secondary sums. The vectors
// a lookup reads live in one LightingVectors that the loop rewrites per light, so they must be set
// before the first lookup. Colours are limited and cut to 8-bit steps only at the end.
float dot(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 add(const Vec3& a, const Vec3& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 sub(const Vec3& a, const Vec3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 mul(const Vec3& a, const Vec3& b) {
  return {a[0] * b[0], a[1] * b[1], a[2] * b[2]};
}
Vec3 scale(const Vec3& a, float k) {
  return {a[0] * k, a[1] * k, a[2] * k};
}

Vec3 normalise(const Vec3& v) {
  const float length = std::sqrt(dot(v, v));
  return {v[0] / length, v[1] / length, v[2] / length};
}

// n + 2 cross(q.xyz, cross(q.xyz, n) + q.w n)
Vec3 rotate(const Rgba& q, const Vec3& n) {
  // The formula is a pure rotation only for a unit quaternion, so shade normalises q first.
  const Vec3 axis = {q[0], q[1], q[2]};
  return add(n, scale(cross(axis, add(cross(axis, n), scale(n, q[3]))), 2.0F));
}

// floor(y) limited to [lo, hi]; NaN reads lo.
int floor_within(float y, int lo, int hi) {
  const float f = std::floor(y);
  // Written as a negated test so that NaN takes this exit and never reaches the integer
  // conversion.
  if (!(f > static_cast<float>(lo))) return lo;
  if (f >= static_cast<float>(hi)) return hi;
  return static_cast<int>(f);
}

// Limited to [0, 1] and brought to 8-bit steps; NaN gives 0.
float to_byte_step(float x) {
  const float limited = x > 0.0F ? std::min(x, 1.0F) : 0.0F;
  // Truncates instead of rounding: 0.5 becomes 127.5, then 127, and gives 127/255.
  return std::trunc(limited * 255.0F) / 255.0F;
}

}  // namespace

float LightingConfig::lookup(const LightingLuts& luts, const LightingVectors& v,
                             const LightSetup& light, const LutSlot& slot,
                             std::size_t table) const {
  float x = 0.0F;
  switch (slot.input) {
    case 0:
      x = dot(v.normal, v.half);
      break;
    case 1:
      x = dot(v.view, v.half);
      break;
    case 2:
      x = dot(v.normal, v.view);
      break;
    case 3:
      x = dot(v.light, v.normal);
      break;
    case 4:
      x = dot(v.light, v.spot_direction);
      break;
    case 5:
      if (config == 8) {
        // Takes out of H its part along N, leaving the part in the surface plane to be measured
        // along the tangent. shade fills the tangent in for this configuration only.
        x = dot(sub(v.half, scale(v.normal, dot(v.normal, v.half))), v.tangent);
      }
      break;
    default:
      break;
  }
  std::size_t index = 0;
  float frac = 0.0F;
  if (slot.mode == LUT_UNSIGNED) {
    x = light.two_sided != 0 ? std::fabs(x) : std::max(x, 0.0F);
    const float y = x * 256.0F;
    // Limiting the entry but not y lets x = 1 reach the end of the table: y is 256, the entry 255
    // and the fraction 1, giving value plus difference.
    const float f = std::min(std::floor(y), 255.0F);
    index = static_cast<std::size_t>(floor_within(f, 0, 255));
    frac = y - f;
  } else {
    const float y = x * 128.0F;
    const int f = floor_within(y, -128, 127);
    // Negative steps wrap to the upper half of the table: -1 reads entry 255 and -128 reads entry
    // 128, while 0 to 127 read themselves.
    index = static_cast<std::uint8_t>(static_cast<std::int8_t>(f));
    frac = y - static_cast<float>(f);
  }
  const LutPair& pair = luts.table(table)[index];
  return (frac * pair.difference + pair.value) * slot.scale;
}

LightingColours LightingConfig::shade(const LightingLuts& luts, const Rgba& quaternion,
                                      const Vec3& view, const std::array<Rgba, 4>& textures) const {
  // The identity rotation stays in place for a zero quaternion, which has no length to divide by.
  Rgba q{0.0F, 0.0F, 0.0F, 1.0F};
  const float q2 = quaternion[0] * quaternion[0] + quaternion[1] * quaternion[1] +
                   quaternion[2] * quaternion[2] + quaternion[3] * quaternion[3];
  if (q2 > 0.0F) {
    const float length = std::sqrt(q2);
    q = {quaternion[0] / length, quaternion[1] / length, quaternion[2] / length,
         quaternion[3] / length};
  }

  Rgba shadow{1.0F, 1.0F, 1.0F, 1.0F};
  if (shadow_state != SHADOW_OFF) {
    shadow = textures[shadow_unit & 3];
    if (shadow_invert != 0) {
      // Alpha is inverted as well, and the alpha step after the loop uses it.
      for (float& c : shadow) c = 1.0F - c;
    }
  }

  Vec3 n = {0.0F, 0.0F, 1.0F};
  Vec3 t = {1.0F, 0.0F, 0.0F};
  const Rgba& bump = textures[bump_unit & 3];
  if (bump_mode == 1) {
    n[0] = 2.0F * bump[0] - 1.0F;
    n[1] = 2.0F * bump[1] - 1.0F;
    // Rebuilds z for a unit normal: x = 0.6 and y = 0 give 0.8. The max keeps the root real when x
    // and y alone are longer than 1.
    n[2] = recompute_z != 0 ? std::sqrt(std::max(0.0F, 1.0F - n[0] * n[0] - n[1] * n[1]))
                            : 2.0F * bump[2] - 1.0F;
  } else if (bump_mode == 2) {
    t = {2.0F * bump[0] - 1.0F, 2.0F * bump[1] - 1.0F, 2.0F * bump[2] - 1.0F};
  }

  LightingVectors v;
  v.normal = rotate(q, n);
  if (config == 8) v.tangent = rotate(q, t);
  if (need_view != 0) v.view = normalise(view);

  Vec3 primary{};
  Vec3 secondary{};
  float primary_alpha = 1.0F;
  float secondary_alpha = 1.0F;
  const Vec3 shadow_rgb = {shadow[0], shadow[1], shadow[2]};
  const Vec3 ones = {1.0F, 1.0F, 1.0F};

  for (std::size_t i = 0; i < count; ++i) {
    const LightSetup& light = lights[i];
    // Adds the view as passed in, not the normalised copy, because its length counts for both the
    // direction and the distance.
    const Vec3 to_light = add(light.position, view);
    v.light = light.directional != 0 ? light.direction : normalise(to_light);
    v.spot_direction = light.spot_direction;
    float h2 = 0.0F;
    if (need_half != 0) {
      const Vec3 sum = add(v.light, v.view);
      v.half = normalise(sum);
      // Keeps the squared length of L + V from before normalising, for the geometric factor below.
      h2 = dot(sum, sum);
    } else {
      v.half = {};
    }

    float attenuation = 1.0F;
    if (light.attenuation != 0) {
      const float d = std::sqrt(dot(to_light, to_light));
      // Maps the distance to 0-256: scale -1, bias 1 and distance 0.25 give 192, which is entry
      // 192 with fraction 0. At 256 the entry is 255 and the fraction 1.
      const float z =
          std::min(std::max(d * light.attenuation_scale + light.attenuation_bias, 0.0F), 1.0F) *
          256.0F;
      const int f = floor_within(z, 0, 255);
      const LutPair& pair = luts.table(LUT_DA + light.number)[static_cast<std::size_t>(f)];
      attenuation = (z - static_cast<float>(f)) * pair.difference + pair.value;
    }
    // Needs no check that the slot is present: compile sets a light's spot flag only in
    // configurations that offer SP, and any such flag makes the slot present.
    const float spot = light.spot != 0 ? lookup(luts, v, light, sp, LUT_SP + light.number) : 1.0F;
    const float d0_value = d0.present() ? lookup(luts, v, light, d0, LUT_D0) : 1.0F;
    const float rr_value = rr.present() ? lookup(luts, v, light, rr, LUT_RR) : 1.0F;
    // Without tables of their own, green and blue reuse the red value, which is itself 1 when RR
    // is absent.
    const float rg_value = rg.present() ? lookup(luts, v, light, rg, LUT_RG) : rr_value;
    const float rb_value = rb.present() ? lookup(luts, v, light, rb, LUT_RB) : rr_value;
    const float d1_value = d1.present() ? lookup(luts, v, light, d1, LUT_D1) : 1.0F;

    // The Fresnel table reads the last light's vectors and reaches only the alphas.
    if (i + 1 == count && fr.present()) {
      const float fresnel = lookup(luts, v, light, fr, LUT_FR);
      if (fresnel_primary != 0) primary_alpha = fresnel;
      if (fresnel_secondary != 0) secondary_alpha = fresnel;
    }

    float c = dot(v.light, v.normal);
    c = light.two_sided != 0 ? std::fabs(c) : std::max(c, 0.0F);

    Vec3 spec0 = scale(light.specular0, d0_value);
    Vec3 spec1 = scale(mul(light.specular1, Vec3{rr_value, rg_value, rb_value}), d1_value);
    // With L, V and N all equal, c is 1 and h2 is 4, so g is 0.25. The test for 0 avoids a
    // division by zero when L and V cancel out.
    const float g = h2 == 0.0F ? 0.0F : std::min(c / h2, 1.0F);
    if (light.geometric0 != 0) spec0 = scale(spec0, g);
    if (light.geometric1 != 0) spec1 = scale(spec1, g);
    // Relies on c already being limited: a one-sided light behind the surface has c equal to 0 and
    // loses its highlights.
    const float clamp_factor = clamp_highlights != 0 && c == 0.0F ? 0.0F : 1.0F;

    const bool shadowed = shadow_state != SHADOW_OFF && light.shadow != 0;
    const Vec3& primary_shadow = shadowed && shadow_primary != 0 ? shadow_rgb : ones;
    const Vec3& secondary_shadow = shadowed && shadow_secondary != 0 ? shadow_rgb : ones;

    // The light's ambient skips the c factor but is still reduced by attenuation, spot and shadow.
    // The global ambient, added after the loop, is not.
    primary = add(primary,
                  mul(scale(scale(add(light.ambient, scale(light.diffuse, c)), attenuation), spot),
                      primary_shadow));
    secondary =
        add(secondary, mul(scale(scale(scale(add(spec0, spec1), clamp_factor), attenuation), spot),
                           secondary_shadow));
  }

  // Shadow reaches an alpha only where Fresnel was written to it; otherwise that alpha stays 1.
  if (shadow_state == 1) {
    if (fresnel_primary != 0) primary_alpha *= shadow[3];
    if (fresnel_secondary != 0) secondary_alpha *= shadow[3];
  }

  const Vec3 lit = add(primary, global_ambient);
  return {{to_byte_step(lit[0]), to_byte_step(lit[1]), to_byte_step(lit[2]),
           to_byte_step(primary_alpha)},
          {to_byte_step(secondary[0]), to_byte_step(secondary[1]), to_byte_step(secondary[2]),
           to_byte_step(secondary_alpha)}};
}

}  // namespace velmor::gpu::raster
