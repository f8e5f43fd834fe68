// What the special-screen programs share: their samplers over both pictures, the canvas and the
// distance helpers. Needs uv, top_screen, bot_screen, screen_sampler and the block `crop`.
vec3 shown_tap(int image, vec2 at) {
  if (image == 0) return textureLod(sampler2D(top_screen, screen_sampler), at, 0.0).rgb;
  return textureLod(sampler2D(bot_screen, screen_sampler), at, 0.0).rgb;
}

#include "shown.glsl"

const float W = 426.66666;
const float H = 240.0;
const vec2 CANVAS = vec2(W, H);
const vec2 TOP_PIXELS = vec2(400.0, 240.0);
const vec2 BOT_PIXELS = vec2(320.0, 240.0);

vec3 sample_top(vec2 local, vec2 duv) {
  vec2 size = vec2(textureSize(sampler2D(top_screen, screen_sampler), 0));
  vec2 at = crop.top_area.xy + local * crop.top_area.zw;
  return shown_at(0, at, size, abs(duv * crop.top_area.zw) * size, crop.top_bounds, crop.mode);
}

vec3 sample_bot(vec2 local, vec2 duv) {
  vec2 size = vec2(textureSize(sampler2D(bot_screen, screen_sampler), 0));
  vec2 at = crop.bot_area.xy + local * crop.bot_area.zw;
  return shown_at(1, at, size, abs(duv * crop.bot_area.zw) * size, crop.bot_bounds, crop.mode);
}

vec3 sample_bot_fast(vec2 local) {
  return shown_tap(1, clamp(crop.bot_area.xy + local * crop.bot_area.zw, crop.bot_bounds.xy,
                            crop.bot_bounds.zw));
}

float max3(vec3 c) {
  return max(c.r, max(c.g, c.b));
}

float min3(vec3 c) {
  return min(c.r, min(c.g, c.b));
}

float luma(vec3 c) {
  return dot(c, vec3(0.299, 0.587, 0.114));
}

float box_distance(vec2 q, vec2 half_size, float radius) {
  vec2 d = abs(q) - half_size + radius;
  return min(max(d.x, d.y), 0.0) + length(max(d, 0.0)) - radius;
}

float segment_distance(vec2 q, vec2 a, vec2 b) {
  vec2 ab = b - a;
  float h = clamp(dot(q - a, ab) / max(dot(ab, ab), 1e-5), 0.0, 1.0);
  return length(q - a - ab * h);
}

float fill(float d, vec2 dp) {
  return clamp(0.5 - d / dp.x, 0.0, 1.0);
}

float rim(float d, vec2 dp) {
  return clamp(1.0 - abs(d) / dp.x, 0.0, 1.0);
}
