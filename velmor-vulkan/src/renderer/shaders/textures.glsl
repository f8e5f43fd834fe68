// The texture stage of fragment.frag: each unit that received a sampler sampled once per
// fragment at its coordinate, and the border colour of a unit clamped to its border. The
// sampler clamps such a unit to the edge, so the colour is the border's mixed with the sample by
// the share of the filter's footprint that lies inside the texture.

// Units 0-2; a unit without a sampler reads opaque black.
vec4 unit_colours[3];

// The wrap code of a unit's parameter register as the sampler takes it.
const uint WRAP_OF_CODE[8] = uint[](0u, 1u, 2u, 3u, 0u, 1u, 2u, 2u);
const uint WRAP_CLAMP_TO_BORDER = 1u;

uint unit_parameters(uint unit) {
  return word(52u + 4u * unit);
}

// Unit 0 reads coordinate 0, divided by its w in projection mode; unit 1 coordinate 1; unit 2
// coordinate 2, or 1 when the unit-enable register says so.
vec2 unit_coordinate(uint unit) {
  if (unit == 0u) {
    vec2 uv = in_texcoord01.xy;
    const float w = in_texcoord2_w.z;
    if (((unit_parameters(0u) >> 28) & 7u) == 3u && w != 0.0) uv = uv / w;
    return uv;
  }
  if (unit == 1u) return in_texcoord01.zw;
  return ((word(51u) >> 13) & 1u) != 0u ? in_texcoord01.zw : in_texcoord2_w.xy;
}

// Of the texels a sample at s (in texels) reads along one axis of n texels, the weight of those
// inside.
float inside_share(float s, float n, bool linear) {
  if (!linear) {
    const float x = floor(s);
    return x >= 0.0 && x < n ? 1.0 : 0.0;
  }
  const float t = s - 0.5;
  const float x0 = floor(t);
  const float f = t - x0;
  float share = 0.0;
  if (x0 >= 0.0 && x0 < n) share += 1.0 - f;
  if (x0 + 1.0 >= 0.0 && x0 + 1.0 < n) share += f;
  return share;
}

vec4 sample_unit(sampler2D unit_sampler, uint unit) {
  const vec2 uv = unit_coordinate(unit);
  // Row 0 of the texels lies at v = 1; a surface sampled straight holds its rows bottom-up.
  const bool direct = word(54u + 4u * unit) != 0u;
  const vec2 st = vec2(uv.x, direct ? uv.y : 1.0 - uv.y);
  const vec4 sampled = texture(unit_sampler, st);
  const uint parameters = unit_parameters(unit);
  const bool border_s = WRAP_OF_CODE[(parameters >> 12) & 7u] == WRAP_CLAMP_TO_BORDER;
  const bool border_t = WRAP_OF_CODE[(parameters >> 8) & 7u] == WRAP_CLAMP_TO_BORDER;
  if (!border_s && !border_t) return sampled;
  const vec2 size = vec2(textureSize(unit_sampler, 0));
  const bool linear = (parameters & 2u) != 0u;
  float share = 1.0;
  if (border_s) share *= inside_share(st.x * size.x, size.x, linear);
  if (border_t) share *= inside_share(st.y * size.y, size.y, linear);
  return mix(colour_of(word(53u + 4u * unit)), sampled, share);
}

// Before the combiners, in uniform control flow, so that the samplers' level of detail sees
// the coordinates of the whole quad of fragments.
void sample_units() {
  const uint bound = bound_units();
  const vec4 black = vec4(0.0, 0.0, 0.0, 1.0);
  unit_colours[0] = (bound & 1u) != 0u ? sample_unit(texture0, 0u) : black;
  unit_colours[1] = (bound & 2u) != 0u ? sample_unit(texture1, 1u) : black;
  unit_colours[2] = (bound & 4u) != 0u ? sample_unit(texture2, 2u) : black;
}
