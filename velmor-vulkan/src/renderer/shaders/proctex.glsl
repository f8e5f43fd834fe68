// The procedural texture: the coordinate shifted, disturbed by noise, clamped, mapped to one
// value, shaped by a curve and looked up in the colour table, in the CPU's order of
// operations. Needs word(), STAND_IN, K25 and luts.glsl; the configuration is registers
// 0xA8-0xAD at words 396-401.

// Register 0x80 bit 10, kept in the texture-unit word; a constant of specialised pipelines.
bool proctex_on() {
  return ((STAND_IN ? word(51u) : K25) & 0x400u) != 0u;
}

// A non-negative float truncated, saturating at `limit`; NaN gives 0.
uint proctex_truncate(float x, uint limit) {
  if (!(x > 0.0)) return 0u;
  if (x >= float(limit)) return limit;
  return uint(x);
}

// curve(c, z): the curve table's (128z - k) x difference + value, k = trunc(128z) in 0..127.
precise float proctex_curve(uint c, float z) {
  precise float scaled = 128.0 * z;
  const uint k = proctex_truncate(scaled, 127u);
  return lut_read(LUT_PROCTEX_CURVES + 2u * (128u * c + k), scaled - float(k));
}

float proctex_shift(uint shift, uint clamp_mode, float value) {
  const float k = clamp_mode == 3u ? 1.0 : 0.5;
  const uint n = proctex_truncate(value, 2147483647u);
  if (shift == 1u) return k * float((n / 2u) % 2u);
  if (shift == 2u) return k * float(((n + 1u) / 2u) % 2u);
  return 0.0;
}

// The noise tables' 4-bit entries, eight to a word from the low end, read without indexing an
// array.
uint nibble(uvec2 table, uint i) {
  return ((i < 8u ? table.x : table.y) >> (4u * (i & 7u))) & 15u;
}
// 0, 4, 10, 8, 4, 9, 7, 12, 5, 15, 13, 14, 11, 15, 2, 11
const uvec2 NOISE_P = uvec2(0xC7948A40u, 0xB2FBEDF5u);
// 10, 2, 15, 8, 0, 7, 4, 5, 5, 13, 2, 6, 13, 9, 3, 14
const uvec2 NOISE_Q = uvec2(0x54708F2Au, 0xE39D62D5u);

uint proctex_noise_r(uint n) {
  return ((3u * (n % 9u) + 6u) % 16u) ^ nibble(NOISE_P, (n / 9u) % 16u);
}

float proctex_gradient(uint i, uint j) {
  const uint r = proctex_noise_r(i);
  uint s = proctex_noise_r(j);
  if (r % 4u == 1u) s += 4u;
  if (r % 2u == 1u) s ^= 6u;
  s = (s + 10u + r) % 16u;
  s ^= nibble(NOISE_Q, r);
  precise float g = float(2u * s) / 15.0 - 1.0;
  return g;
}

precise float proctex_noise(float x, float y) {
  const uint xi = proctex_truncate(x, 4294967295u);
  const uint yi = proctex_truncate(y, 4294967295u);
  precise float fx = x - float(xi);
  precise float fy = y - float(yi);
  precise float wx = proctex_curve(0u, fx);
  precise float wy = proctex_curve(0u, fy);
  precise float a = proctex_gradient(xi, yi) * (fx + fy) * (1.0 - wx) +
                    proctex_gradient(xi + 1u, yi) * (fx + fy - 1.0) * wx;
  precise float b = proctex_gradient(xi, yi + 1u) * (fx + fy - 1.0) * (1.0 - wx) +
                    proctex_gradient(xi + 1u, yi + 1u) * (fx + fy - 2.0) * wx;
  precise float n = a * (1.0 - wy) + b * wy;
  return n;
}

precise float proctex_clamp(uint mode, float x) {
  switch (mode) {
    case 0u: return x > 1.0 ? 0.0 : x;
    case 1u: return min(x, 1.0);
    case 2u: return x - floor(x);
    case 3u: {
      const float n = trunc(x);
      precise float f = x - n;
      return mod(n, 2.0) != 0.0 ? 1.0 - f : f;
    }
    case 4u: return x > 0.5 ? 1.0 : 0.0;
    default: return clamp(x, 0.0, 1.0);
  }
}

precise float proctex_map(uint function, float u, float v) {
  switch (function) {
    case 0u: return u;
    case 1u: return u * u;
    case 2u: return v;
    case 3u: return v * v;
    case 4u: return (u + v) / 2.0;
    case 5u: return (u * u + v * v) / 2.0;
    case 6u: return min(sqrt(u * u + v * v), 1.0);
    case 7u: return min(u, v);
    case 8u: return max(u, v);
    case 9u: return min(((u + v) / 2.0 + sqrt(u * u + v * v)) / 2.0, 1.0);
    default: return 0.0;
  }
}

// The noise frequency's 16-bit float: exponent 0 is denormal, 31 is not special.
float proctex_half(uint bits) {
  const float sign = (bits & 0x8000u) != 0u ? -1.0 : 1.0;
  const int exponent = int((bits >> 10) & 0x1Fu);
  const float mantissa = float(bits & 0x3FFu) / 1024.0;
  if (exponent == 0) return sign * mantissa * ldexp(1.0, -14);
  return sign * (1.0 + mantissa) * ldexp(1.0, exponent - 15);
}

// Halves away from zero, as the CPU rounds.
float proctex_round(float p) {
  const float t = trunc(p);
  return abs(p - t) >= 0.5 ? t + sign(p) : t;
}

// The colour at (u, v), each channel in [0, 1].
vec4 proctex_sample(float u, float v) {
  const uint config = word(396u);
  const uint u_noise = word(397u);
  const uint v_noise = word(398u);
  const uint frequency = word(399u);
  const uint lut_config = word(400u);
  const uint lut_offset = word(401u);
  const uint u_clamp = config & 7u;
  const uint v_clamp = (config >> 3) & 7u;
  precise float a = abs(u);
  precise float b = abs(v);
  // Each coordinate is shifted by the other one's row, before the noise.
  const float u_offset = proctex_shift((config >> 16) & 3u, u_clamp, b);
  const float v_offset = proctex_shift((config >> 18) & 3u, v_clamp, a);

  if ((config & (1u << 15)) != 0u) {
    const float fu = proctex_half(frequency & 0xFFFFu);
    const float fv = proctex_half(frequency >> 16);
    const float pu = float(u_noise >> 16) / 4096.0;
    const float pv = float(v_noise >> 16) / 4096.0;
    const float au = float(int(u_noise << 16) >> 16) / 4095.0;
    const float av = float(int(v_noise << 16) >> 16) / 4095.0;
    precise float x = abs(pu + a) * 9.0 * fu;
    precise float y = abs(pv + b) * 9.0 * fv;
    precise float n = proctex_noise(x, y);
    precise float na = abs(a + n * au);
    precise float nb = abs(b + n * av);
    a = na;
    b = nb;
  }

  precise float uc = proctex_clamp(u_clamp, u_offset + a);
  precise float vc = proctex_clamp(v_clamp, v_offset + b);
  precise float c = proctex_curve(1u, proctex_map((config >> 6) & 0xFu, uc, vc));

  const float width = float((lut_config >> 11) & 0xFFu);
  const float offset = float(lut_offset & 0xFFu);
  precise float p = c * max(width - 1.0, 0.0) + offset;

  vec4 colour;
  const uint filter_mode = lut_config & 7u;
  if (filter_mode == 1u || filter_mode == 3u || filter_mode == 5u) {
    const uint k = proctex_truncate(p, 255u);
    precise float frac = p - float(k);
    for (int i = 0; i < 4; ++i) {
      precise float channel = lut[LUT_PROCTEX_COLOURS + 4u * k + uint(i)] +
                              frac * lut[LUT_PROCTEX_DIFFERENCES + 4u * k + uint(i)];
      colour[i] = channel;
    }
  } else {
    const uint k = proctex_truncate(proctex_round(p), 255u);
    for (int i = 0; i < 4; ++i) colour[i] = lut[LUT_PROCTEX_COLOURS + 4u * k + uint(i)];
  }
  for (int i = 0; i < 4; ++i) colour[i] = clamp(colour[i] / 255.0, 0.0, 1.0);

  if ((config & (1u << 14)) != 0u) {
    colour.a = clamp(proctex_curve(2u, proctex_map((config >> 10) & 0xFu, uc, vc)), 0.0, 1.0);
  }
  return colour;
}
