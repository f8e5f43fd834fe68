// Cells of the software draw path's switches.
#include "velmor-gpu/src/raster/raster_switches.hpp"

#include <algorithm>

#include "velmor-base/src/switches.hpp"
#include "velmor-gpu/src/switch_rules.hpp"

namespace velmor::gpu::raster {
namespace {

// Rule is a parser passed as a template argument. The lambda hands it the variable's raw value,
// and the cell runs the lambda only while it is still empty.
template <auto Rule>
bool flag(base::OnceCell<bool>& cell, const char* name) {
  return cell.get([name] { return Rule(raw_env(name)); });
}

// The same scheme for values other than bool. Parse supplies both the fallback and any lower
// bound, so the cell holds the final value and callers need no check of their own.
template <class T, auto Parse>
T number(base::OnceCell<T>& cell, const char* name) {
  return cell.get([name] { return Parse(raw_env(name)); });
}

}  // namespace

// Text other than these three words gives Default, so a misspelt value behaves like the standard
// rule.
FilterRule filter_rule_from(const char* raw) {
  const auto text = text_of(raw);
  if (text == "split") return FilterRule::Split;
  if (text == "any") return FilterRule::Any;
  if (text == "linear") return FilterRule::Linear;
  return FilterRule::Default;
}

// A value that does not parse gives a tolerance of one pixel; a parsed one is not clamped.
float reuse_px_from(const char* raw) {
  return static_cast<float>(float_of(raw).value_or(1.0));
}

// The fallback applies before the floor: no number gives 256, 4 is raised to 16, and 1000 stays as
// it is.
std::size_t shade_chunk_from(const char* raw) {
  return std::max<std::size_t>(unsigned_of(raw).value_or(256), 16);
}

// Falls back to 2, and 0 becomes 1.
std::size_t shade_depth_from(const char* raw) {
  return std::max<std::size_t>(unsigned_of(raw).value_or(2), 1);
}

// There is no floor here: 0 is kept, and then no vertex list is short enough for the calling
// thread.
std::size_t parallel_vertices_from(const char* raw) {
  return unsigned_of(raw).value_or(32);
}

// clang-format off
bool gpu_geometry()  { static base::OnceCell<bool> c; return flag<on_unless_zero>(c, "VELMOR_GPU_GEOMETRY"); }
// The static cell is local to its function, so switches that share a template instance still keep
// separate values.
bool portraits()     { static base::OnceCell<bool> c; return flag<on_unless_zero>(c, "VELMOR_PORTRAITS"); }
bool cpu_shade_log() { static base::OnceCell<bool> c; return flag<presence>(c, "VELMOR_CPU_SHADE_LOG"); }
bool no_vcache()     { static base::OnceCell<bool> c; return flag<presence>(c, "VELMOR_NO_VCACHE"); }
bool battle_detect() { static base::OnceCell<bool> c; return flag<presence>(c, "VELMOR_BATTLE_DETECT"); }
bool log_draws()     { static base::OnceCell<bool> c; return flag<off_unless_set>(c, "VELMOR_LOG_DRAWS"); }
bool shade_ahead()   { static base::OnceCell<bool> c; return flag<off_unless_set>(c, "VELMOR_SHADE_AHEAD"); }
float reuse_px()     { static base::OnceCell<float> c; return number<float, reuse_px_from>(c, "VELMOR_REUSE_PX"); }
FilterRule filter_rule() { static base::OnceCell<FilterRule> c; return number<FilterRule, filter_rule_from>(c, "VELMOR_FILTER"); }
std::size_t shade_chunk() { static base::OnceCell<std::size_t> c; return number<std::size_t, shade_chunk_from>(c, "VELMOR_SHADE_CHUNK"); }
std::size_t shade_depth() { static base::OnceCell<std::size_t> c; return number<std::size_t, shade_depth_from>(c, "VELMOR_SHADE_DEPTH"); }
std::size_t parallel_vertices() { static base::OnceCell<std::size_t> c; return number<std::size_t, parallel_vertices_from>(c, "VELMOR_PARALLEL_VERTICES"); }
// clang-format on

}  // namespace velmor::gpu::raster
