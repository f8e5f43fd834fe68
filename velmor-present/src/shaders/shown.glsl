// The colour of a picture at `at` (its texture coordinates), with `covered` picture pixels under
// this fragment: magnified with the filter mode, shrunk by averaging up to 4 x 4 taps (mode 0:
// half as many across, at least 2), never sampling outside `bounds`. Needs
// `vec3 shown_tap(int image, vec2 at)`, a level-0 sample of picture `image`, declared before it.
vec3 shown_at(int image, vec2 at, vec2 size, vec2 covered, vec4 bounds, int mode) {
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
    return shown_tap(image, clamp(at, bounds.xy, bounds.zw));
  }
  vec2 smooth_taps = vec2(covered.x > 1.001 ? clamp(ceil(covered.x * 0.5), 2.0, 4.0) : 1.0,
                          covered.y > 1.001 ? clamp(ceil(covered.y * 0.5), 2.0, 4.0) : 1.0);
  vec2 taps = mode == 0 ? smooth_taps : clamp(ceil(covered), vec2(1.0), vec2(4.0));
  if (taps.x == 1.0 && taps.y == 1.0) {
    return shown_tap(image, clamp(at, bounds.xy, bounds.zw));
  }
  vec3 sum = vec3(0.0);
  for (int y = 0; y < int(taps.y); ++y) {
    for (int x = 0; x < int(taps.x); ++x) {
      vec2 offset = ((vec2(x, y) + 0.5) / taps - 0.5) * covered / size;
      sum += shown_tap(image, clamp(at + offset, bounds.xy, bounds.zw));
    }
  }
  return sum / (taps.x * taps.y);
}
