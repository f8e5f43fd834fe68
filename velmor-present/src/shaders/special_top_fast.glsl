// The top picture's one clamped level-0 sample, for the programs that take it.
vec3 sample_top_fast(vec2 local) {
  return shown_tap(0, clamp(crop.top_area.xy + local * crop.top_area.zw, crop.top_bounds.xy,
                            crop.top_bounds.zw));
}
