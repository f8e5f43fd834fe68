// The OpenGL form of `shown`: bounds half a texel inside the source rectangle, and as many taps
// as texels covered (at most 4 per axis) in every mode.
vec3 shown(sampler2D image, vec4 area, int mode) {
  vec2 at = area.xy + uv * area.zw;
  vec2 size = vec2(textureSize(image, 0));
  vec2 low = area.xy + 0.5 / size;
  vec2 high = area.xy + area.zw - 0.5 / size;
  vec2 covered = fwidth(at) * size;
  if (max(covered.x, covered.y) <= 1.001) {
    vec2 texel = at * size;
    if (mode == 1) {
      at = (floor(texel) + 0.5) / size;
    } else if (mode == 2) {
      vec2 scale = 1.0 / max(covered, vec2(1e-6));
      vec2 centred = texel - 0.5;
      vec2 blend = clamp((fract(centred) - 0.5) * scale + 0.5, 0.0, 1.0);
      at = (floor(centred) + 0.5 + blend) / size;
    }
    return textureLod(image, clamp(at, low, high), 0.0).rgb;
  }
  vec2 taps = clamp(ceil(covered), vec2(1.0), vec2(4.0));
  vec3 sum = vec3(0.0);
  for (int y = 0; y < int(taps.y); ++y) {
    for (int x = 0; x < int(taps.x); ++x) {
      vec2 offset = ((vec2(x, y) + 0.5) / taps - 0.5) * covered / size;
      sum += textureLod(image, clamp(at + offset, low, high), 0.0).rgb;
    }
  }
  return sum / (taps.x * taps.y);
}
