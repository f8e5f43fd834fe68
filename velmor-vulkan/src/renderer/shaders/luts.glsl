// The draw's lookup tables, one storage buffer of f32 words: 24 lighting tables of 256
// (value, difference) pairs, the procedural texture's three curves of 128 pairs, its 256
// colours and 256 colour differences, and the 128 fog pairs.

layout(std430, set = 0, binding = 4) readonly buffer LookupTables {
  float lut[];
};

const uint LUT_LIGHTING = 0u;
const uint LUT_PROCTEX_CURVES = 12288u;
const uint LUT_PROCTEX_COLOURS = LUT_PROCTEX_CURVES + 768u;
const uint LUT_PROCTEX_DIFFERENCES = LUT_PROCTEX_COLOURS + 1024u;
const uint LUT_FOG = LUT_PROCTEX_DIFFERENCES + 1024u;

// Value plus difference times the fraction, as the CPU computes it.
precise float lut_read(uint pair_at, float frac) {
  precise float r = frac * lut[pair_at + 1u] + lut[pair_at];
  return r;
}
