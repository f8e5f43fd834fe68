// Fog: the combiner's colour bytes blended toward the fog colour by a factor that the fog
// table gives for the fragment's depth. Needs word() and luts.glsl.

// Register 0xE0's mode 5 fogs; any other mode draws without fog.
bool fog_on() {
  return (word(48u) & 7u) == 5u;
}

// `rgb` are bytes as floats; the result is bytes again, truncated.
vec3 fogged(vec3 rgb, float depth) {
  precise float d = ((word(48u) >> 16) & 1u) != 0u ? 1.0 - depth : depth;
  precise float x = d * 128.0;
  const float floor_x = floor(x);
  const float i = floor_x >= 127.0 ? 127.0 : (floor_x > 0.0 ? floor_x : 0.0);
  precise float f = clamp(lut_read(LUT_FOG + 2u * uint(i), x - i), 0.0, 1.0);
  const uint colour = word(404u);
  const vec3 fog_colour = vec3(float(colour & 0xFFu), float((colour >> 8) & 0xFFu),
                               float((colour >> 16) & 0xFFu));
  vec3 out_rgb;
  for (int c = 0; c < 3; ++c) {
    precise float blended = fog_colour[c] * (1.0 - f) + rgb[c] * f;
    // NaN fogs to 0.
    out_rgb[c] = blended > 0.0 ? floor(min(blended, 255.0)) : 0.0;
  }
  return out_rgb;
}
