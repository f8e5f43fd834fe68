// The GPU's save and restore. A restore checks every size before it changes anything, so a state
// that does not fit leaves the Gpu as it was.
#include "velmor-gpu/src/gpu_state.hpp"

#include <algorithm>
#include <string>

#include "velmor-gpu/src/gpu.hpp"

namespace velmor::gpu {
namespace {

// The lighting tables are saved as one flat list of 24 times 256, or 6144, pairs.
constexpr std::size_t STATE_LIGHTING_PAIRS =
    raster::LIGHTING_TABLES * raster::LIGHTING_TABLE_ENTRIES;

// The state holds vectors where the Gpu holds fixed arrays, so a length that was part of the type
// becomes data that a restore has to check.
template <class T, std::size_t N>
std::vector<T> state_list(const std::array<T, N>& items) {
  return {items.begin(), items.end()};
}

// Copies as many elements as the list has and does not compare that with N. The lists must have
// passed check_state first, since a longer one would write past the array.
template <class T, std::size_t N>
void copy_from_list(const std::vector<T>& from, std::array<T, N>& to) {
  std::copy(from.begin(), from.end(), to.begin());
}

// The number of immediate vertices is free, and an empty list fits, but each vertex present must
// have 16 inputs.
bool state_registers_fit(const GpuState& s) {
  return s.external_regs.size() == EXTERNAL_REGS && s.regs.size() == PICA_REGS &&
         s.fixed_attributes.size() == 16 && s.immediate_vertex.size() == 16 &&
         std::all_of(s.immediate_vertices.begin(), s.immediate_vertices.end(),
                     [](const std::vector<Vec4>& v) { return v.size() == 16; });
}

bool state_tables_fit(const GpuState& s) {
  return s.lighting.size() == STATE_LIGHTING_PAIRS &&
         s.proctex_pairs.size() == raster::PROCTEX_CURVE_PAIRS &&
         s.proctex_colours.size() == raster::PROCTEX_COLOURS &&
         s.proctex_colour_differences.size() == raster::PROCTEX_COLOURS &&
         s.fog.size() == raster::FOG_ENTRIES;
}

}  // namespace

// Copies the state out without changing the Gpu. The accumulated list time behind
// statistics().busy is not part of it.
GpuState Gpu::saved() const {
  GpuState s;
  s.external_regs = state_list(*external_regs);
  s.regs = state_list(*regs);
  s.vertex_unit = vertex_unit.saved();
  s.geometry_unit = geometry_unit.saved();
  s.fixed_attributes = state_list(fixed_attributes);
  s.attribute_words = attribute_words;
  s.attribute_word_index = static_cast<std::uint32_t>(attribute_word_index);
  s.immediate_vertex = state_list(immediate_vertex);
  s.immediate_attribute = static_cast<std::uint32_t>(immediate_attribute);
  s.immediate_vertices.reserve(immediate_vertices.size());
  for (const VertexInputs& v : immediate_vertices) s.immediate_vertices.push_back(state_list(v));
  s.pending_jump = pending_jump;
  s.top_screen = screens[0];
  s.bottom_screen = screens[1];
  s.frames = stats.frames;
  s.draws = stats.draws;
  s.fills = stats.fills;
  s.transfers = stats.transfers;
  s.vertices = stats.vertices;
  s.lighting.reserve(STATE_LIGHTING_PAIRS);
  // The tables are laid end to end, so entry e of table t lands at t * 256 + e: entry 5 of table 2
  // is pair 517. The slicing in restore() relies on this layout.
  for (const raster::LightingTable& table : *lighting.tables) {
    s.lighting.insert(s.lighting.end(), table.begin(), table.end());
  }
  raster::ProcTexSaved proctex_saved = proctex.saved();
  // proctex_saved is a local value, so its lists can be moved out instead of copied.
  s.proctex_pairs = std::move(proctex_saved.pairs);
  s.proctex_colours = std::move(proctex_saved.colours);
  s.proctex_colour_differences = std::move(proctex_saved.colour_differences);
  s.fog = state_list(fog.entries);
  return s;
}

// The order of the checks decides the message: a state with several misfits is reported by its
// registers first, then its shader units, then its tables.
base::Status<std::string> Gpu::check_state(const GpuState& s) const {
  if (!state_registers_fit(s))
    return std::unexpected(std::string("the GPU's registers do not fit"));
  if (!shader::ShaderUnit::fits(s.vertex_unit) || !shader::ShaderUnit::fits(s.geometry_unit)) {
    return std::unexpected(std::string("the shader units do not fit"));
  }
  if (!state_tables_fit(s)) return std::unexpected(std::string("the lookup tables do not fit"));
  return {};
}

// Mirrors saved() field by field, so a new GpuState field needs a line in both, and in the codec's
// writer and reader. After the check there is no early return that could leave a restore half
// done.
base::Result<void, std::string> Gpu::restore(const GpuState& s) {
  // Every size first: the first text that applies, and nothing changed.
  VELMOR_TRY_STATUS(check_state(s));

  copy_from_list(s.external_regs, *external_regs);
  copy_from_list(s.regs, *regs);
  vertex_unit.restore(s.vertex_unit);
  geometry_unit.restore(s.geometry_unit);
  copy_from_list(s.fixed_attributes, fixed_attributes);
  attribute_words = s.attribute_words;
  attribute_word_index = s.attribute_word_index;
  copy_from_list(s.immediate_vertex, immediate_vertex);
  immediate_attribute = s.immediate_attribute;
  // The saved vertices replace the current ones instead of joining them. Each checked list of 16
  // becomes a fixed array again.
  immediate_vertices.clear();
  immediate_vertices.reserve(s.immediate_vertices.size());
  for (const std::vector<Vec4>& v : s.immediate_vertices) {
    VertexInputs inputs{};
    copy_from_list(v, inputs);
    immediate_vertices.push_back(inputs);
  }
  pending_jump = s.pending_jump;
  screens[0] = s.top_screen;
  screens[1] = s.bottom_screen;
  stats.frames = s.frames;
  stats.draws = s.draws;
  stats.fills = s.fills;
  stats.transfers = s.transfers;
  stats.vertices = s.vertices;

  // The change counters rise, never reset, so every renderer uploads the restored tables.
  for (std::size_t t = 0; t < raster::LIGHTING_TABLES; ++t) {
    // Table t begins at pair t * 256. The last one, table 23, covers 5888 up to 6144, exactly the
    // length the check demanded.
    const auto first =
        s.lighting.begin() + static_cast<std::ptrdiff_t>(t * raster::LIGHTING_TABLE_ENTRIES);
    std::copy(first, first + raster::LIGHTING_TABLE_ENTRIES, (*lighting.tables)[t].begin());
  }
  ++lighting.changes;
  copy_from_list(s.proctex_pairs, proctex.tables->pairs);
  copy_from_list(s.proctex_colours, proctex.tables->colours);
  copy_from_list(s.proctex_colour_differences, proctex.tables->colour_differences);
  ++proctex.changes;
  copy_from_list(s.fog, fog.entries);
  ++fog.changes;

  // This comes last, when the registers and tables already hold their new values: what was derived
  // from the old ones no longer matches them.
  forget_derived_state();
  return {};
}

}  // namespace velmor::gpu
