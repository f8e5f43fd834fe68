// The colour of a picture at this fragment: magnified with the filter mode, shrunk by averaging
// up to 4 x 4 taps, never sampling outside `bounds`. Needs `uv` declared before it.
vec3 shown(sampler2D image, vec4 area, vec4 bounds, int mode) {
  vec2 at = area.xy + uv * area.zw;
  vec2 size = vec2(textureSize(image, 0));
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
    return textureLod(image, clamp(at, bounds.xy, bounds.zw), 0.0).rgb;
  }
  vec2 smooth_taps = vec2(covered.x > 1.001 ? clamp(ceil(covered.x * 0.5), 2.0, 4.0) : 1.0,
                          covered.y > 1.001 ? clamp(ceil(covered.y * 0.5), 2.0, 4.0) : 1.0);
  vec2 taps = mode == 0 ? smooth_taps : clamp(ceil(covered), vec2(1.0), vec2(4.0));
  if (taps.x == 1.0 && taps.y == 1.0) {
    return textureLod(image, clamp(at, bounds.xy, bounds.zw), 0.0).rgb;
  }
  vec3 sum = vec3(0.0);
  for (int y = 0; y < int(taps.y); ++y) {
    for (int x = 0; x < int(taps.x); ++x) {
      vec2 offset = ((vec2(x, y) + 0.5) / taps - 0.5) * covered / size;
      sum += textureLod(image, clamp(at + offset, bounds.xy, bounds.zw), 0.0).rgb;
    }
  }
  return sum / (taps.x * taps.y);
}
