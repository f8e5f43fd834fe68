#version 450
#extension GL_GOOGLE_include_directive : require
// The Warden's Crucible: a drawn background, the top screen's panel, title and badge, the whole
// bottom screen with its bright parts kept, its corner button and a drawn cursor.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D top_screen;
layout(set = 0, binding = 1) uniform texture2D bot_screen;
layout(set = 0, binding = 2) uniform sampler screen_sampler;
layout(push_constant) uniform CrucibleCrop {
  vec4 top_area;
  vec4 top_bounds;
  vec4 bot_area;
  vec4 bot_bounds;
  float cursor_x;
  float cursor_opacity;
  int hud_visible;
  int mode;
} crop;

#include "special.glsl"
#include "special_top_fast.glsl"

// A canvas rectangle from m of size s, shown from the picture pixels t0 of size S.
vec2 source_pixel(vec2 q, vec2 m, vec2 s, vec2 t0, vec2 S) {
  return t0 + (q - m) / s * S;
}

vec3 top_fast_at(vec2 pixel) {
  return sample_top_fast(pixel / TOP_PIXELS);
}

bool inside(vec2 q, vec2 lo, vec2 hi) {
  return q.x >= lo.x && q.x <= hi.x && q.y >= lo.y && q.y <= hi.y;
}

bool in_ellipse(vec2 b, vec2 centre, vec2 radii) {
  vec2 k = (b - centre) / radii;
  return dot(k, k) <= 1.0;
}

float badge_opacity(vec2 t) {
  if (t.x < 14.5 || t.x > 104.0 || t.y < 163.2 || t.y > 235.5) return 0.0;
  float m = max3(top_fast_at(t));
  m = max(m, max3(top_fast_at(t + vec2(1.7, 0.0))));
  m = max(m, max3(top_fast_at(t + vec2(-1.7, 0.0))));
  m = max(m, max3(top_fast_at(t + vec2(0.0, 1.7))));
  m = max(m, max3(top_fast_at(t + vec2(0.0, -1.7))));
  m = max(m, max3(top_fast_at(t + vec2(1.2, 1.2))));
  m = max(m, max3(top_fast_at(t + vec2(1.2, -1.2))));
  m = max(m, max3(top_fast_at(t + vec2(-1.2, 1.2))));
  m = max(m, max3(top_fast_at(t + vec2(-1.2, -1.2))));
  return smoothstep(0.08, 0.24, m);
}

void main() {
  vec2 p = uv * CANVAS;
  vec2 dp = max(fwidth(p), vec2(0.05));
  bool visible = (crop.hud_visible & 1) != 0;

  // Background.
  float peak = max(max3(top_fast_at(vec2(42.0, 36.0))),
                   max(max3(top_fast_at(vec2(358.0, 36.0))), max3(top_fast_at(vec2(42.0, 152.0)))));
  float fade = visible ? clamp(peak / 0.55, 0.0, 1.0) : 1.0;
  uint tint = uint(crop.hud_visible) >> 8;
  vec3 base = tint != 0u
                  ? vec3(float(tint & 0xFFu), float((tint >> 8) & 0xFFu), float(tint >> 16)) / 255.0
                  : vec3(0.13, 0.02, 0.015);
  vec2 n = uv * 2.0 - 1.0;
  float edge = clamp(length(vec2(0.9 * n.x, 0.5 * n.y)) - 0.62, 0.0, 1.0);
  float lift = clamp(1.0 - p.y / 53.0, 0.0, 1.0) * 0.55;
  float warmth = clamp(0.85 * edge + 0.42 * lift, 0.0, 1.0);
  vec3 col = base * warmth * fade;

  // Panel.
  if (visible) {
    vec2 lo = vec2(19.5, 43.0);
    vec2 size = vec2(407.2, 203.5) - lo;
    float d = box_distance(p - (lo + size * 0.5), size * 0.5, 3.1);
    if (d < dp.x) {
      vec2 local = clamp((p - lo) / size, 0.0, 1.0);
      vec2 source = vec2(30.0, 25.0) + local * vec2(340.0, 136.0);
      vec3 c = sample_top(source / TOP_PIXELS, dp / size * (vec2(340.0, 136.0) / TOP_PIXELS)) * 0.88;
      float k = length((local - vec2(0.5, 0.73)) / vec2(0.165, 0.235));
      c *= mix(0.75, 1.0, smoothstep(0.18, 1.0, k));
      col = mix(col, c, fill(d, dp));
    }
    if (abs(d) < 0.36 + dp.x) {
      col = mix(col, vec3(0.533, 0.345, 0.212),
                clamp(1.0 - (abs(d) - 0.33) / dp.x, 0.0, 1.0) * 0.84 * fade);
    }
  }

  // Title strip.
  if (visible && inside(p, vec2(96.9, 0.8), vec2(329.7, 13.4))) {
    vec2 m = vec2(96.9, 0.8);
    vec2 s = vec2(329.7, 13.4) - m;
    vec2 S = vec2(388.0, 21.0);
    vec2 source = source_pixel(p, m, s, vec2(6.0, 1.5), S);
    vec3 c = sample_top(source / TOP_PIXELS, dp / s * (S / TOP_PIXELS));
    vec3 above = top_fast_at(source - vec2(0.0, 1.0));
    col = mix(col, vec3(0.0), smoothstep(0.08, 0.34, max3(above)) * 0.68);
    col = mix(col, c, smoothstep(0.08, 0.34, max3(c)));
  }

  // Bottom picture.
  vec2 bot_lo = vec2(62.22222, 13.0);
  vec2 bot_size = vec2(364.44444, 240.0) - bot_lo;
  if (inside(p, bot_lo, bot_lo + bot_size)) {
    vec2 local = (p - bot_lo) / bot_size;
    vec2 b = local * BOT_PIXELS;
    bool corner = b.x < 38.0 && b.y > 202.0;
    if (corner) local.x = 1.0 - local.x;
    vec3 c = sample_bot(local, dp / bot_size);
    float lum = max3(c);
    float low = min3(c);
    float f = clamp(min(b.x, 320.0 - b.x) / 18.0, 0.0, 1.0) * clamp(b.y / 14.0, 0.0, 1.0) *
              (abs(b.x - 163.5) > 118.0 ? clamp((236.0 - b.y) / 18.0, 0.0, 1.0) : 1.0);
    float w = mix(f * f, 1.0, smoothstep(0.04, 0.12, lum));
    if (!visible) {
      col = 1.0 - (1.0 - col) * (1.0 - c * w);
      if (!corner &&
          ((b.x >= 224.0 && b.y <= 30.0) || (b.x >= 48.0 && b.x <= 279.0 && b.y >= 184.0))) {
        col = mix(col, c, smoothstep(0.035, 0.13, lum));
      }
    } else {
      float a = smoothstep(0.035, 0.52, lum) * w;
      col = clamp(col * (1.0 - 0.84 * a) + c * w, 0.0, 1.0);
      bool r1 = inside(b, vec2(8.0, 0.0), vec2(312.0, 36.0));
      bool s1 = inside(b, vec2(14.0, 15.2), vec2(303.0, 28.8));
      bool r2 = inside(b, vec2(221.0, 143.5), vec2(320.0, 172.0));
      bool s2 = inside(b, vec2(223.5, 146.0), vec2(318.5, 169.5));
      bool r3 = (b.x >= 48.0 && b.x <= 279.0 && b.y >= 202.0) ||
                (b.x >= 72.0 && b.x <= 255.0 && b.y >= 184.0 && (c.b > c.r + 0.035 || low > 0.20));
      bool r6 = in_ellipse(b, vec2(160.0, 148.0), vec2(48.0, 38.5)) ||
                in_ellipse(b, vec2(160.0, 117.0), vec2(51.5, 11.5));
      bool r7 = in_ellipse(b, vec2(160.0, 97.5), vec2(65.0, 21.0));
      bool r8 = abs(b.x - 160.0) <= 86.5 && b.y >= 79.0 && b.y <= 95.5;
      bool r9 = abs(b.x - 160.0) <= 74.0 && b.y >= 34.0 && b.y <= 98.0;
      bool r10 = segment_distance(b, vec2(160.0, 96.0), vec2(226.0, 158.0)) <= 5.5;
      if (!corner && (r1 || r2 || r3 || r6 || r7 || r8 || r9 || r10)) {
        vec2 range = r9 && !r6 && !r7 && !r8 ? vec2(0.12, 0.25) : vec2(0.045, 0.14);
        float alpha = s1 || s2 ? 1.0 : smoothstep(range.x, range.y, lum);
        col = mix(col, c, alpha);
      }
    }
  }

  // Badge.
  if (visible && inside(p, vec2(9.0 - 3.0, 41.5 - 2.0), vec2(82.5 + 3.0, 99.0 + 4.0))) {
    vec2 m = vec2(9.0, 41.5);
    vec2 s = vec2(82.5, 99.0) - m;
    vec2 t0 = vec2(16.0, 166.0);
    vec2 S = vec2(86.4, 67.76);
    float shadow = badge_opacity(source_pixel(p - vec2(0.0, 1.4), m, s, t0, S));
    col = mix(col, vec3(0.0), 0.58 * shadow);
    vec2 source = source_pixel(p, m, s, t0, S);
    col = mix(col, sample_top(source / TOP_PIXELS, dp / s * (S / TOP_PIXELS)),
              badge_opacity(source));
  }

  // Corner button.
  if (inside(p, vec2(10.5 - 2.0, 201.0 - 2.0), vec2(43.0 + 2.0, 232.0 + 3.0))) {
    vec2 m = vec2(10.5, 201.0);
    vec2 hi = vec2(43.0, 232.0);
    vec2 s = hi - m;
    vec2 t0 = vec2(1.3, 204.0);
    vec2 S = vec2(34.7, 33.3);
    vec2 q = p - vec2(0.0, 1.2);
    if (inside(q, m, hi)) {
      vec3 shade = sample_bot_fast(source_pixel(q, m, s, t0, S) / BOT_PIXELS);
      col = mix(col, vec3(0.0), smoothstep(0.09, 0.22, max3(shade)) * 0.65);
    }
    if (inside(p, m, hi)) {
      vec3 c = sample_bot(source_pixel(p, m, s, t0, S) / BOT_PIXELS, dp / s * (S / BOT_PIXELS));
      col = mix(col, c, smoothstep(0.09, 0.22, max3(c)));
    }
  }

  // Cursor.
  float x = 62.22222 + crop.cursor_x * 302.22222 / 320.0;
  vec2 centre = vec2(clamp(x, 48.0, 378.0), 66.4);
  if (visible && abs(p.x - centre.x) <= 46.5 && p.y >= centre.y - 27.3 &&
      p.y <= centre.y + 24.3) {
    vec2 half_size = vec2(32.5, 16.3);
    float o = clamp(crop.cursor_opacity, 0.0, 1.0);
    float act = clamp((o - 0.48) / 0.52, 0.0, 1.0);
    float d = box_distance(p - centre, half_size, 4.6);

    float lowered = box_distance(p - (centre + vec2(0.0, 1.3)), half_size, 4.6);
    float s = clamp(1.0 - max(lowered, 0.0) / 2.6, 0.0, 1.0);
    col = mix(col, vec3(0.0), s * s * mix(0.24, 0.68, act) * fade);

    if (act > 0.01 && d > 0.0) {
      col = mix(col, vec3(1.0, 0.58, 0.22), exp(-0.55 * d) * act * 0.38 * fade);
    }

    vec2 q = p - vec2(x, centre.y - 16.8);
    float u = -q.y;
    float pointer = max(-u, max((abs(q.x) - 4.4 * (1.0 - u / 8.6)) * 0.888, u - 8.6));
    if (pointer < dp.x) {
      vec3 c = mix(mix(vec3(0.42, 0.55, 1.0), vec3(0.52, 0.68, 1.0), act),
                   mix(vec3(0.20, 0.28, 0.78), vec3(1.0, 0.85, 0.52), 0.85 * act),
                   0.85 * rim(pointer, dp));
      col = mix(col, c, fill(pointer, dp) * o * fade);
    }

    float arrow = 1e9;
    for (int k = 0; k < 2; ++k) {
      float direction = k == 0 ? -1.0 : 1.0;
      vec2 a = p - vec2(centre.x + direction * 33.9, centre.y);
      float v = a.x * direction;
      arrow = min(arrow, max(-v, max((abs(a.y) - 4.9 * (1.0 - v / 5.0)) * 0.714, v - 5.0)));
    }
    if (arrow < dp.x) {
      vec3 c = mix(mix(vec3(0.80, 0.24, 0.17), vec3(0.92, 0.20, 0.14), act),
                   mix(vec3(0.75, 0.53, 0.37), vec3(1.0, 0.84, 0.55), act), 0.85 * rim(arrow, dp));
      col = mix(col, c, fill(arrow, dp) * o * fade);
    }

    if (d < dp.x) {
      vec2 box = vec2(65.0, 32.6);
      vec2 local = clamp((p - (centre - half_size)) / box, 0.0, 1.0);
      vec2 S = vec2(133.6, 70.6);
      vec3 c = sample_top((vec2(188.2, 167.4) + local * S) / TOP_PIXELS, dp / box * (S / TOP_PIXELS));
      float band = clamp(1.0 - abs(d + 0.32) / dp.x * 0.9, 0.0, 1.0);
      c = mix(c, mix(vec3(0.72, 0.50, 0.35), vec3(1.0, 0.83, 0.48), act),
              band * mix(0.25, 0.95, act));
      col = mix(col, c, fill(d, dp) * o * fade);
    }
  }

  colour = vec4(clamp(col, 0.0, 1.0), 1.0);
}
