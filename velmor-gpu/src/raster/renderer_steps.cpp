// The renderer steps around a draw: textures held by the renderer's surfaces, the CPU-shading
// counts, and the coherence work before a software draw. Without a renderer each declines.
#include "velmor-gpu/src/raster/renderer_steps.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/cpu_shade_stats.hpp"
#include "velmor-gpu/src/raster/draw.hpp"
#include "velmor-gpu/src/raster/gather.hpp"
#include "velmor-gpu/src/raster/guest_view.hpp"
#include "velmor-gpu/src/raster/raster_log.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {
namespace {

// First register of each texture unit. The size word is at +1 for all three; the format word is at
// +5 for units 1 and 2 (0x96 and 0x9E), while unit 0 has it at 0x8E.
constexpr std::array<std::uint32_t, 3> UNIT_REGS{0x81, 0x91, 0x99};

// Texture formats 0-4 are the colour-buffer formats, in another order.
std::optional<ColorFormat> surface_texture_format(std::uint32_t format) {
  switch (format) {
    case 0:
      return ColorFormat::Rgba8;
    case 1:
      return ColorFormat::Rgb8;
    case 2:
      return ColorFormat::Rgb5A1;
    case 3:
      return ColorFormat::Rgb565;
    case 4:
      return ColorFormat::Rgba4;
    default:
      return std::nullopt;
  }
}

// Saturates rather than wraps: a length of 0x100000000 becomes 0xFFFFFFFF, where a plain cast
// would give 0 and an empty range.
std::uint32_t length32(std::uint64_t length) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFFFFFF));
}

// Guest memory still equals the clean surface over the texture's bytes.
bool matches_surface(const RendererStepContext& c, HardwareRenderer& renderer, std::size_t surface,
                     const SurfaceView& view, const TextureRange& range) {
  // The offsets below are unsigned, so an address under the surface's base would wrap to a huge
  // value.
  if (range.address < view.base) return false;
  const std::uint64_t first = range.address - view.base;
  const std::uint64_t end = first + range.length;
  // Compares guest memory in place when the range has a direct view; otherwise the bytes are first
  // copied out through read_guest.
  if (const std::uint8_t* in_place = direct_view(c.memory, range.address, range.length)) {
    return renderer.write_matches_contents(surface, first, end,
                                           {in_place, static_cast<std::size_t>(range.length)});
  }
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(range.length));
  read_guest(c.memory, range.address, copy);
  return renderer.write_matches_contents(surface, first, end, copy);
}

// The unit's surface when it is to be sampled from one.
std::optional<SurfaceReference> surface_of(const RendererStepContext& c, HardwareRenderer& renderer,
                                           std::size_t unit, ColorFormat format,
                                           const TextureRange& range) {
  // Width is in bits 16 to 26 and height in bits 0 to 10: 0x01000080 is 256 wide and 128 high.
  const std::uint32_t size = c.regs[UNIT_REGS[unit] + 1];
  const std::uint32_t width = (size >> 16) & 0x7FF;
  const std::uint32_t height = size & 0x7FF;
  const std::optional<TextureSurfaceState> at =
      renderer.texture_surface_state(range.address, width, height, format);
  if (!at) return std::nullopt;
  const std::optional<SurfaceView> view = renderer.surface_view(at->surface);
  if (!view) return std::nullopt;
  // A dirty surface is taken without comparing bytes. A clean one must keep a copy or be taped,
  // contain the texture's first row, have no dirty surface over the same bytes, and still equal
  // guest memory. The byte comparison is the costly test and comes last, so the others can rule it
  // out.
  const bool usable =
      view->dirty ||
      ((view->keeps_copy || view->taped) && at->row < view->rows &&
       renderer.dirty_surfaces_overlapping(range.address, length32(range.length)).empty() &&
       matches_surface(c, renderer, at->surface, *view, range));
  if (!usable) return std::nullopt;
  // This second lookup goes by address, width and format without the height, so it may find
  // another surface than the one tested above. Its row count decides short_rows.
  const std::optional<std::size_t> found = renderer.find_surface(range.address, width, format);
  if (!found) return std::nullopt;
  const std::optional<SurfaceView> holder = renderer.surface_view(*found);
  // Added in 64 bits so the sum cannot wrap. A texture of 128 rows starting at row 64 needs 192,
  // so a holder of 160 rows is marked short.
  const std::uint64_t rows_needed = std::uint64_t{at->row} + height;
  return SurfaceReference{.address = range.address,
                          .width = width,
                          .height = height,
                          .format = format,
                          .short_rows = !holder || holder->rows < rows_needed};
}

// Takes the renderer out of the Gpu and puts it back on every way out.
class RendererAway {
 public:
  // Moving the pointer out leaves gpu.renderer null, so code that runs during this object's
  // lifetime takes the paths for having no renderer. The destructor restores it even when an
  // exception passes through.
  explicit RendererAway(Gpu& gpu) : gpu_(gpu), renderer_(std::move(gpu.renderer)) {}
  ~RendererAway() { gpu_.renderer = std::move(renderer_); }
  RendererAway(const RendererAway&) = delete;
  RendererAway& operator=(const RendererAway&) = delete;

 private:
  Gpu& gpu_;
  std::unique_ptr<HardwareRenderer> renderer_;
};

}  // namespace

void prepare_surface_textures(RendererStepContext& context) {
  // Cleared before the renderer check, so that without a renderer no unit stays marked from
  // earlier.
  context.sampled_from_surface = {};
  context.surfaces = {};
  HardwareRenderer* renderer = context.gpu.renderer.get();
  if (renderer == nullptr) return;
  const RegisterFile regs = context.regs;
  for (std::size_t unit = 0; unit < 3; ++unit) {
    // Bit n of register 0x80 enables unit n; disabled units keep their cleared marks.
    if ((regs[0x80] & (1u << unit)) == 0) continue;
    const std::uint32_t format_word = unit == 0 ? regs[0x8E] : regs[UNIT_REGS[unit] + 5];
    const std::optional<ColorFormat> format = surface_texture_format(format_word);
    const std::optional<TextureRange> range =
        texture_guest_range(regs, context.memory.linear_heap_base, unit);
    if (!format || !range) continue;
    context.surfaces[unit] = surface_of(context, *renderer, unit, *format, *range);
    context.sampled_from_surface[unit] = context.surfaces[unit].has_value();
    if (context.surfaces[unit]) continue;
    const std::uint32_t length = length32(range->length);
    // This unit will be read from guest memory, so newer pixels held in overlapping dirty surfaces
    // must get there first. A failed write-back is only logged, and the remaining units are still
    // handled.
    if (renderer->dirty_surfaces_overlapping(range->address, length).empty()) continue;
    if (auto done = renderer->write_back_range(context.memory, range->address, length); !done) {
      raster_log().error("the GPU could not write back a buffer, {}", done.error());
    }
  }
}

void count_cpu_shading(const RendererStepContext& context) {
  const HardwareRenderer* renderer = context.gpu.renderer.get();
  if (renderer == nullptr || !renderer->shades_vertices_on_gpu() || !cpu_shade_log()) return;
  // The reason that stands when neither test below matches. Already shaded vertices take
  // precedence over geometry, and a remaining draw to a target of whole 8x8 tiles is not counted:
  // 400x240 returns, 404x240 is counted.
  CpuShadeReason reason = CpuShadeReason::NotWholeTiles;
  if (std::holds_alternative<DrawVertices::Shaded>(context.vertices.source) ||
      std::holds_alternative<DrawVertices::ShadedIndexed>(context.vertices.source)) {
    reason = CpuShadeReason::AlreadyShaded;
  } else if ((context.regs[0x229] & 3) == 2) {
    reason = CpuShadeReason::Geometry;
  } else if (context.whole_tiles()) {
    return;
  }
  const DrawTarget& t = context.target.target;
  // The statistics return a line only on some calls; the other draws are counted silently.
  if (auto line = cpu_shade_stats().count(reason, context.count, t.width, t.height)) {
    static auto& diag = log::logger("velmor_gpu::diag");
    diag.info("{}", *line);
  }
}

std::optional<DrawResult> before_software_draw(RendererStepContext& context) {
  Gpu& gpu = context.gpu;
  HardwareRenderer* renderer = gpu.renderer.get();
  if (renderer == nullptr) return std::nullopt;
  // An in-between frame's replay draws nothing the host GPU cannot take.
  if (renderer->in_between_pass() > 1) return DrawResult{true, 0};

  const std::vector<std::size_t> dirty = renderer->dirty_surfaces();
  base::Status<std::string> synced;
  if (!dirty.empty()) {
    base::add_perf_count(base::PerfCount::WriteBackSyncs);
    synced = renderer->write_back_surfaces(context.memory.memory, context.memory.linear_heap_base,
                                           dirty);
  }
  // The write-back has to be submitted and waited for before the CPU touches the same memory. Each
  // step runs only if the one before it succeeded, and after a failure the draw still goes on with
  // what guest memory holds.
  if (synced) synced = renderer->submit_batch();
  if (synced) synced = renderer->wait_for_batch();
  if (!synced) raster_log().error("the GPU could not write back its buffers, {}", synced.error());

  const bool any_surface = std::ranges::any_of(context.sampled_from_surface, std::identity{});
  // With no unit marked for surface sampling, or no CPU vertices to draw again from, the caller
  // carries on with its own software draw.
  if (!any_surface || context.cpu == nullptr) return std::nullopt;
  // The CPU cannot sample a surface: the draw is made again from guest memory.
  const CpuVertices& cpu = *context.cpu;
  // The number of corners to draw: the index count for an indexed draw, else the vertex count.
  // Gathering resolves the indices, so the second draw gets its vertices already in draw order.
  const std::size_t n = cpu.indices ? cpu.indices->size() : cpu.vertices.size();
  const std::vector<shader::OutputVertex> ordered =
      gather_output_vertices(0, n, cpu.indices, cpu.vertices);
  // Must come before the drain and the draw. With the renderer gone, prepare_surface_textures
  // marks no unit and this function returns at its null check, so the nested draw reads the
  // textures from the guest memory just written back and cannot recurse again. The renderer
  // returns once the result has been made.
  const RendererAway away(gpu);
  drain_pending_draws(gpu, context.memory);
  return raster::draw(context.regs, context.memory, gpu,
                      DrawVertices{DrawVertices::Shaded{ordered}});
}

// Gives callers the fingerprint while ShaderUnit is only forward-declared in the header. It is the
// same value that geometry_slots_cached uses in its key.
std::uint64_t program_fingerprint(const shader::ShaderUnit& unit) {
  return unit.fingerprint();
}

}  // namespace velmor::gpu::raster
