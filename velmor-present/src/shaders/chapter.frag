#version 450
#extension GL_GOOGLE_include_directive : require
// The chapter screen: the top screen's header, title and pages, and the bottom screen's panel,
// blended onto a drawn sheet of paper.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D top_screen;
layout(set = 0, binding = 1) uniform texture2D bot_screen;
layout(set = 0, binding = 2) uniform sampler screen_sampler;
layout(push_constant) uniform ChapterCrop {
  vec4 top_area;
  vec4 top_bounds;
  vec4 bot_area;
  vec4 bot_bounds;
  float title_right;
  float pad0;
  int pad1;
  int mode;
} crop;

#include "special.glsl"
#include "special_top_fast.glsl"

vec3 fast(float x, float y) {
  return sample_top_fast(vec2(x, y) / TOP_PIXELS);
}

// r + dot(r, r.yzx + 33.33) with every product rounded. A compiler that fuses the dot's
// products into multiply-adds moves the result across a whole number at some lattice points,
// and the grain there jumps; reading the products a second time (they are never negative, so
// the max is the sum) leaves nothing to fuse.
float hash(vec2 q) {
  vec3 r = fract(vec3(q.x, q.y, q.x) * 0.1031);
  vec3 m = r * (r.yzx + 33.33);
  r += max(m.x + m.y + m.z, min3(m));
  return fract((r.x + r.y) * r.z);
}

float noise(vec2 q) {
  vec2 i = floor(q);
  vec2 f = fract(q);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = hash(i);
  float b = hash(i + vec2(1.0, 0.0));
  float c = hash(i + vec2(0.0, 1.0));
  float d = hash(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

vec3 paper_blend(vec3 bg, vec3 src, vec3 paper, float e) {
  vec3 ps = max(paper, vec3(0.08));
  vec3 m = bg * clamp(src / ps, 0.0, 1.0);
  float rel = luma(src) / max(luma(ps), 0.08);
  float sat = (max3(src) - min3(src)) / (max3(src) + 0.004);
  float w = max(smoothstep(0.68, 0.38, rel), smoothstep(0.15, 0.34, sat) * smoothstep(0.95, 0.80, rel));
  return mix(bg, mix(m, src, w), clamp(e, 0.0, 1.0));
}

// How far inside the rectangle lo-hi a point is, from each side.
vec4 side_distances(vec2 p, vec2 lo, vec2 hi) {
  return vec4(p.x - lo.x, hi.x - p.x, p.y - lo.y, hi.y - p.y);
}

bool inside(vec2 q, vec2 lo, vec2 hi) {
  return q.x >= lo.x && q.x <= hi.x && q.y >= lo.y && q.y <= hi.y;
}

void main() {
  vec2 p = uv * CANVAS;
  vec2 dp = max(fwidth(p), vec2(0.05));
  vec3 paper = fast(380.0, 100.0);
  vec3 tint = clamp(paper / vec3(0.935, 0.895, 0.825), 0.0, 1.06);

  // Background.
  float grain = 0.014 * (noise(1.65 * p) - 0.5) + 0.020 * (noise(0.42 * p) - 0.5);
  vec2 n = (uv - vec2(0.46, 0.48)) / 0.55;
  vec2 nn = n * vec2(0.80, 0.92);
  float r = clamp(dot(nn, nn), 0.0, 1.45);
  vec3 col = clamp((mix(vec3(0.980, 0.961, 0.922), vec3(0.906, 0.855, 0.772), 0.54 * r) + grain) *
                       tint, 0.0, 1.0);

  // Header.
  const float S = 0.56;
  if (p.y <= 13.8) {
    float ty = p.y / S;
    float e1 = smoothstep(24.6, 19.5, ty);
    vec2 duv = dp / S / TOP_PIXELS;
    if (p.x <= 190.4) {
      float tx = p.x / S;
      vec3 c = sample_top(vec2(tx, ty) / TOP_PIXELS, duv);
      col = paper_blend(col, c, 0.98 * paper, e1 * smoothstep(340.0, 316.0, tx));
    }
    if (p.x >= 306.0 && p.x <= 416.3) {
      float tx = 332.0 - (p.x - 306.0) / S;
      vec3 c = sample_top(vec2(tx, ty) / TOP_PIXELS, duv);
      col = paper_blend(col, c, 0.98 * paper,
                        e1 * smoothstep(332.0, 314.0, tx) * smoothstep(135.0, 155.0, tx));
    }
  }
  if (p.y >= 13.8 && p.y <= 37.0) {
    float ty = 25.0 + (p.y - 14.0) / S;
    float right = crop.title_right > 80.0 ? crop.title_right : 302.0;
    float x1 = clamp(right + 6.0, 175.0, 390.0);
    float span = (x1 - 18.0) * S;
    float start = (W - span) / 2.0;
    float end = (W + span) / 2.0;
    if (ty >= 25.0 && ty <= 59.5) {
      float fy = smoothstep(25.0, 26.8, ty) * smoothstep(59.5, 57.8, ty);
      vec3 prof = clamp(fast(394.0, clamp(ty, 26.0, 58.0)) / max(fast(394.0, 26.6), vec3(0.08)),
                        0.88, 1.06);
      vec3 band = clamp(fast(mix(20.0, 368.0, clamp(p.x / W, 0.0, 1.0)), 26.6) * prof, 0.0, 1.0);
      col = mix(col, band, 0.95 * fy);
      if (p.x >= start && p.x <= end) {
        float tx = 18.0 + (p.x - start) / S;
        vec3 c = sample_top(vec2(tx, ty) / TOP_PIXELS, dp / S / TOP_PIXELS);
        vec3 ref = clamp(fast(clamp(tx, 20.0, 368.0), 26.6) * prof, 0.08, 1.0);
        float ex = smoothstep(start, start + 2.5, p.x) * smoothstep(end, end - 2.5, p.x);
        col = mix(col, col * clamp(c / ref, 0.0, 1.0),
                  smoothstep(0.94, 0.52, luma(c) / max(luma(ref), 0.08)) * ex * fy);
        float warm_c = max(c.r, c.g) - c.b;
        float warm_ref = max(ref.r, ref.g) - ref.b;
        col = mix(col, c, smoothstep(0.06, 0.18, warm_c - warm_ref) *
                              smoothstep(0.20, 0.40, max(c.r, c.g)) * ex * fy);
      }
    }
    if (p.x >= 18.67 && p.x <= 408.0 && ty >= 59.8 && ty <= 64.5) {
      col = mix(col, vec3(0.212, 0.145, 0.098) * tint,
                smoothstep(59.6, 60.5, ty) * smoothstep(64.6, 63.7, ty));
    }
  }

  // Upper left.
  {
    vec2 lo = vec2(18.67, 40.5);
    vec2 hi = vec2(212.0, 104.5);
    if (inside(p, lo, hi)) {
      vec2 s = hi - lo;
      vec2 T = vec2(302.0, 100.0);
      vec2 source = vec2(55.0, 68.0) + (p - lo) / s * T;
      vec4 k = side_distances(p, lo, hi);
      float e = smoothstep(0.0, 3.5, k.x) * smoothstep(0.0, 4.5, k.y) * smoothstep(0.0, 2.8, k.z) *
                smoothstep(0.0, 3.5, k.w);
      col = paper_blend(col, sample_top(source / TOP_PIXELS, dp / s * (T / TOP_PIXELS)),
                        0.98 * paper, e);
    }
  }

  // Upper right.
  {
    vec2 lo = vec2(226.0, 52.5);
    vec2 hi = vec2(405.8, 89.8);
    if (inside(p, lo, hi)) {
      vec2 s = hi - lo;
      vec2 T = vec2(310.0, 64.3);
      vec2 source = vec2(14.0, 172.2) + (p - lo) / s * T;
      vec3 c = sample_top(source / TOP_PIXELS, dp / s * (T / TOP_PIXELS));
      vec3 lp = fast(10.0, source.y);
      float a = smoothstep(0.92, 0.45, luma(c) / max(luma(lp), 0.08));
      vec4 k = side_distances(p, lo, hi);
      float e = smoothstep(0.0, 3.0, k.x) * smoothstep(0.0, 3.0, k.y) * smoothstep(0.0, 2.0, k.z) *
                smoothstep(0.0, 2.0, k.w);
      col = mix(col, col * clamp(c / max(lp, vec3(0.08)), 0.0, 1.0), a * e);
    }
  }

  // Divider.
  if (p.x >= 18.67 && p.x <= 408.0 && p.y >= 108.0 && p.y <= 110.8) {
    float k1 = clamp(1.0 - abs(p.y - 108.6) / max(dp.y, 0.35), 0.0, 1.0);
    float k2 = clamp(1.0 - abs(p.y - 109.9) / max(dp.y, 0.35), 0.0, 1.0);
    col = mix(col, vec3(0.455, 0.345, 0.227) * tint, 0.68 * k1);
    col = mix(col, vec3(0.776, 0.643, 0.416) * tint, 0.58 * k2);
  }

  // Lower panel.
  {
    vec2 lo = vec2(18.67, 111.0);
    vec2 hi = vec2(408.0, 238.5);
    if (inside(p, lo, hi)) {
      vec2 s = hi - lo;
      vec2 T = vec2(320.0, 234.5);
      vec2 source = vec2(0.0, 4.0) + (p - lo) / s * T;
      vec3 bp = max(sample_bot_fast(vec2(160.0, 102.0) / BOT_PIXELS),
                    sample_bot_fast(vec2(20.0, 104.0) / BOT_PIXELS));
      vec4 k = side_distances(p, lo, hi);
      float e = smoothstep(0.0, 5.0, k.x) * smoothstep(0.0, 5.0, k.y) * smoothstep(0.0, 3.0, k.z) *
                smoothstep(0.0, 2.0, k.w);
      col = paper_blend(col, sample_bot(source / BOT_PIXELS, dp / s * (T / BOT_PIXELS)),
                        0.985 * bp, e);
    }
  }

  // Corner.
  {
    vec2 lo = vec2(393.5, 190.0);
    vec2 hi = vec2(426.67, 240.0);
    if (inside(p, lo, hi)) {
      vec2 s = hi - lo;
      vec2 T = vec2(74.0, 106.0);
      vec2 source = vec2(326.0, 134.0) + (p - lo) / s * T;
      float mask = max(smoothstep(361.0, 366.0, source.x), smoothstep(167.0, 172.0, source.y));
      if (mask > 0.001) {
        vec4 k = side_distances(p, lo, hi);
        col = paper_blend(col, sample_top(source / TOP_PIXELS, dp / s * (T / TOP_PIXELS)),
                          0.98 * paper, smoothstep(0.0, 4.5, k.x) * smoothstep(0.0, 3.5, k.z) * mask);
      }
    }
  }

  colour = vec4(clamp(col, 0.0, 1.0), 1.0);
}
