#version 450
#extension GL_GOOGLE_include_directive : require
// The hub screens: the top screen stretched over the canvas with the bottom screen keyed over it
// (on blue, cyan or magenta), in a panel, as a tab or as a card.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D top_screen;
layout(set = 0, binding = 1) uniform texture2D bot_screen;
layout(set = 0, binding = 2) uniform sampler screen_sampler;
layout(push_constant) uniform HubCrop {
  vec4 top_area;
  vec4 top_bounds;
  vec4 bot_area;
  vec4 bot_bounds;
  float pad0;
  float pad1;
  int layout_kind;
  int mode;
} crop;

#include "special.glsl"

vec3 bot_fast_at(vec2 pixel) {
  return sample_bot_fast(pixel / BOT_PIXELS);
}

// The keyed bottom colour c over col: bg is how much of the key (1 in its channels) it holds,
// k the reference's measure of the key.
vec3 keyed(vec3 col, vec3 c, float k, vec3 key, float bg) {
  float a = (1.0 - bg) * clamp(k, 0.0, 1.0);
  vec3 fg = clamp(c - bg * key, 0.0, 1.0) * clamp(k, 0.0, 1.0);
  return clamp(col * (1.0 - a) + fg, 0.0, 1.0);
}

float key_measure(vec3 c) {
  return min(c.r, c.b) - c.g;
}

void main() {
  vec2 p = uv * CANVAS;
  vec2 dp = max(fwidth(p), vec2(0.05));
  vec3 col = sample_top(uv, dp / CANVAS);

  if (crop.layout_kind == 0) {
    vec3 ref = sample_bot_fast(vec2(4.0 / W, 4.0 / H));
    float k = ref.b - max(ref.r, ref.g);
    if (k > 0.05 && p.y < 202.0) {
      vec3 b = sample_bot(uv, dp / CANVAS);
      vec3 c = clamp((b - ref) / k + vec3(0.0, 0.0, 1.0), 0.0, 1.0);
      float bg = clamp((c.b - max(1.45 * c.r, 1.65 * c.g) - 0.06) / 0.94, 0.0, 1.0);
      col = keyed(col, c, k, vec3(0.0, 0.0, 1.0), bg);
    }
  } else if (crop.layout_kind == 2) {
    vec3 ref = sample_bot_fast(vec2(4.0 / W, 4.0 / H));
    float k = min(ref.g, ref.b) - ref.r;
    if (k > 0.05 && p.y >= 114.0) {
      vec3 b = sample_bot(uv, dp / CANVAS);
      vec3 c = clamp((b - ref) / k + vec3(0.0, 1.0, 1.0), 0.0, 1.0);
      float bg = clamp(min(c.g, c.b) - c.r - 1.2 * abs(c.g - c.b), 0.0, 1.0);
      col = keyed(col, c, k, vec3(0.0, 1.0, 1.0), bg);
    }
  } else if (crop.layout_kind == 3) {
    float s = max(abs(crop.pad1), 0.01);
    vec2 size = vec2(320.0, 240.0) * s;
    vec2 lo = vec2(crop.pad0, H - size.y);
    vec3 ref = bot_fast_at(vec2(318.5, 238.5));
    float k = key_measure(ref);
    vec3 candidates[3] = vec3[3](bot_fast_at(vec2(318.5, 2.0)), bot_fast_at(vec2(72.0, 234.0)),
                                 bot_fast_at(vec2(1.5, 2.0)));
    for (int i = 0; i < 3; ++i) {
      float m = key_measure(candidates[i]);
      if (m > k) {
        k = m;
        ref = candidates[i];
      }
    }
    if (k > 0.04 && p.x >= lo.x && p.x <= lo.x + size.x && p.y >= lo.y && p.y <= lo.y + size.y) {
      vec2 local = (p - lo) / size;
      vec3 b = sample_bot(local, dp / size);
      vec3 c = clamp((b - ref) / k + vec3(1.0, 0.0, 1.0), 0.0, 1.0);
      float raw = min(c.r, c.b) - c.g - 3.2 * abs(c.r - c.b);
      vec2 q = local * BOT_PIXELS;
      bool well = false;
      if (crop.pad1 < 0.0) {
        well = (q.x >= 1.0 && q.x <= 148.0 && q.y >= 50.0 && q.y <= 200.0) ||
               (q.x >= 147.0 && q.x <= 307.0 && q.y >= 26.0 && q.y <= 200.0);
      } else if (crop.pad1 > 0.0 && crop.pad1 < 0.775) {
        well = q.x >= 3.5 && q.x <= 314.5 && q.y >= 31.0 && q.y <= 192.0;
      }
      float bg = well ? smoothstep(0.90, 0.97, raw) : clamp((raw - 0.03) / 0.97, 0.0, 1.0);
      col = clamp(col * bg + clamp(b - bg * ref, 0.0, 1.0), 0.0, 1.0);
    }
  } else if (crop.layout_kind == 4) {
    if (crop.pad0 >= 9.5) {
      // The top picture alone.
    } else if (crop.pad0 >= 8.5) {
      vec2 lo = vec2(W - 88.0, H - 30.0);
      if (p.x >= lo.x && p.y >= lo.y) {
        vec2 local = (p - lo) / vec2(88.0, 30.0);
        vec2 T = vec2(98.0, 33.0);
        col = sample_bot((vec2(222.0, 207.0) + local * T) / BOT_PIXELS,
                         dp / vec2(88.0, 30.0) * (T / BOT_PIXELS));
      }
    } else {
      bool small = crop.pad0 >= 4.5;
      vec2 size = small ? vec2(224.0, 168.0) : vec2(256.0, 192.0);
      vec2 lo = vec2((W - size.x) / 2.0, small ? 10.0 : (H - 192.0) / 2.0);
      vec2 centre = lo + size * 0.5;
      float d = box_distance(p - centre, size * 0.5, 4.0);
      float aa = 0.75 * max(dp.x, dp.y);
      float ds = box_distance(p - vec2(0.0, 3.0) - centre, size * 0.5, 4.0) - 3.0;
      if (ds > 0.0 && ds < 12.0) col *= 1.0 - 0.62 * (1.0 - smoothstep(0.0, 12.0, ds));
      col = mix(col, vec3(0.09, 0.06, 0.05), 0.94 * (1.0 - smoothstep(3.0 - aa, 3.0 + aa, d)));
      vec3 gold = mix(vec3(0.96, 0.86, 0.54), vec3(0.74, 0.58, 0.25),
                      clamp((p.y - lo.y) / size.y, 0.0, 1.0));
      col = mix(col, gold, 1.0 - smoothstep(2.1 - aa, 2.1 + aa, d));
      col = mix(col, vec3(0.11, 0.08, 0.06), 1.0 - smoothstep(0.65 - aa, 0.65 + aa, d));
      col = mix(col, sample_bot(clamp((p - lo) / size, 0.0, 1.0), dp / size),
                1.0 - smoothstep(-aa, aa, d));
    }
  } else {
    vec3 ref = sample_bot_fast(vec2(0.5, 8.0 / H));
    float k = key_measure(ref);
    if (k > 0.05) {
      vec3 b = sample_bot(uv, dp / CANVAS);
      vec3 c = clamp((b - ref) / k + vec3(1.0, 0.0, 1.0), 0.0, 1.0);
      float bg = clamp(min(c.r, c.b) - c.g - 1.2 * abs(c.r - c.b), 0.0, 1.0);
      col = keyed(col, c, k, vec3(1.0, 0.0, 1.0), bg);
    }
  }

  colour = vec4(clamp(col, 0.0, 1.0), 1.0);
}
