// The recording renderer's answers and records.
#include "testing/renderer/recording_renderer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace velmor::testing {
namespace {

// Turns a borrowed span into a list of its own, so a record can still be read after the caller's
// storage is gone.
template <class T>
std::vector<T> copied(std::span<const T> list) {
  return {list.begin(), list.end()};
}

// Only the presence of a text decides: any text, even an empty one, is a failure, and none is
// success.
base::Status<std::string> answer(const std::optional<std::string>& error) {
  if (error) return std::unexpected(*error);
  return {};
}

// Ends are exclusive, so ranges that merely touch do not overlap. The sums are taken in 64 bits
// because a range ending at the top of the 32-bit address space would otherwise wrap to 0.
bool overlaps(const CoreSurface& s, std::uint32_t start, std::uint32_t len) {
  return s.start < std::uint64_t{start} + len && start < std::uint64_t{s.start} + s.len;
}

}  // namespace

// Records the request before deciding its outcome, so draws that fail or throw still appear in
// both calls and draws. The throw is tested before the queued answers, and a draw that throws uses
// none of them up.
base::Status<std::string> RecordingRenderer::draw(const gpu::MemoryContext&,
                                                  const gpu::RendererRequest& request) {
  // Counted from 0 and never reset, so a throw_from of 2 lets two draws through and makes the
  // third and all later ones throw.
  const std::size_t call = draw_calls_++;
  calls.push_back("draw");
  RecordedRequest r;
  r.request = request;
  // The variant's index; RecordedRequest::triangles counts slots instead of indices when it is 2.
  r.form = request.geometry.index();
  r.regs = copied(request.regs);
  std::visit(
      [&r](const auto& g) {
        using G = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<G, gpu::ShadedTriangles>) {
          r.vertices = copied(g.vertices);
          r.indices = copied(g.triangles);
        } else if constexpr (std::is_same_v<G, gpu::GpuShadedVertices>) {
          r.inputs = copied(g.inputs);
          r.indices = copied(g.indices);
          r.raw_arrays = g.arrays != nullptr;
          // Copies what the pointer leads to, while raw_arrays keeps whether there was one.
          if (g.arrays) r.arrays = *g.arrays;
        } else {
          // Every form but the two above lands here, so a new one without inputs and slots would
          // not compile.
          r.inputs = copied(g.inputs);
          r.slots = copied(g.slots);
        }
      },
      request.geometry);
  draws.push_back(std::move(r));
  if (throw_from && call >= *throw_from) throw std::runtime_error("the recording renderer threw");
  // An entry is used up even when it is none. With none and then "lost" queued, the first draw
  // succeeds, the second fails with "lost", and later ones follow draw_error.
  if (!draw_answers.empty()) {
    const std::optional<std::string> next = draw_answers.front();
    draw_answers.erase(draw_answers.begin());
    return answer(next);
  }
  return answer(draw_error);
}

base::Status<std::string> RecordingRenderer::submit_batch() {
  calls.push_back("submit");
  return answer(submit_error);
}

base::Status<std::string> RecordingRenderer::wait_for_batch() {
  calls.push_back("wait");
  return answer(wait_error);
}

// The units and layouts are ignored: every request gets the one program the test set, or null.
std::shared_ptr<const gpu::TranslatedProgram> RecordingRenderer::translated_program(
    const gpu::shader::ShaderUnit&, const gpu::shader::ShaderUnit&, const gpu::GeometryLayout&,
    const gpu::OutputLayout&) {
  calls.push_back("translated program");
  return program;
}

// Found by address alone. The size goes only into the call's text, and the format is not looked
// at.
std::optional<gpu::TextureSurfaceState> RecordingRenderer::texture_surface_state(
    std::uint32_t address, std::uint32_t width, std::uint32_t height, gpu::ColorFormat) {
  calls.push_back(fmt::format("texture 0x{:08X} {}x{}", address, width, height));
  if (auto it = textures.find(address); it != textures.end()) return it->second;
  return std::nullopt;
}

// Answers from the same map as texture_surface_state but leaves no entry in calls.
std::optional<std::size_t> RecordingRenderer::find_surface(std::uint32_t address, std::uint32_t,
                                                           gpu::SurfaceFormat) {
  if (auto it = textures.find(address); it != textures.end()) return it->second.surface;
  return std::nullopt;
}

std::optional<gpu::SurfaceView> RecordingRenderer::surface_view(std::size_t surface) const {
  if (surface >= surfaces.size()) return std::nullopt;
  return surfaces[surface];
}

// The bounds are tested before the iterator is moved, and the length before the bytes are
// compared, since std::equal reads as many kept bytes as it is given. An empty range within the
// contents matches empty bytes.
bool RecordingRenderer::write_matches_contents(std::size_t surface, std::uint64_t first,
                                               std::uint64_t end, base::Bytes bytes) const {
  if (surface >= contents.size() || first > end || end > contents[surface].size()) return false;
  const auto begin = contents[surface].begin() + static_cast<std::ptrdiff_t>(first);
  return bytes.size() == end - first && std::equal(bytes.begin(), bytes.end(), begin);
}

// Reads the flags in surfaces; core_surfaces has its own, which the memory watch's queries use.
std::vector<std::size_t> RecordingRenderer::dirty_surfaces() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    if (surfaces[i].dirty) out.push_back(i);
  }
  return out;
}

// Records and answers only: the dirty flags stay as they were, unlike after write_back_surfaces.
base::Status<std::string> RecordingRenderer::write_back_range(const gpu::MemoryContext&,
                                                              std::uint32_t start,
                                                              std::uint32_t length) {
  calls.push_back(fmt::format("write back 0x{:08X}+0x{:X}", start, length));
  return answer(range_error);
}

std::vector<std::size_t> RecordingRenderer::dirty_surfaces_overlapping(std::uint32_t start,
                                                                       std::uint32_t length) {
  std::vector<std::size_t> out;
  const std::uint64_t end = std::uint64_t{start} + length;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const gpu::SurfaceView& s = surfaces[i];
    // Takes the rows as lying without gaps, in 64 bits: 240 rows of 400 pixels at 4 bytes span
    // 384000 bytes.
    const std::uint64_t s_end = s.base + std::uint64_t{s.rows} * s.width * s.bytes_per_pixel;
    if (s.dirty && s.base < end && start < s_end) out.push_back(i);
  }
  return out;
}

// Looks at the depth flag and the range, so clean depth surfaces are listed too.
std::vector<std::size_t> RecordingRenderer::depth_surfaces_overlapping(std::uint32_t start,
                                                                       std::uint32_t len) const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < core_surfaces.size(); ++i) {
    if (core_surfaces[i].depth && overlaps(core_surfaces[i], start, len)) out.push_back(i);
  }
  return out;
}

// The range is not tested again; the picked indices are filtered by flag alone, keep their order,
// and are dropped when past the end.
std::vector<std::size_t> RecordingRenderer::dirty_overlapping(
    const std::vector<std::size_t>& picked, std::uint32_t, std::uint32_t) const {
  std::vector<std::size_t> out;
  for (const std::size_t i : picked) {
    if (i < core_surfaces.size() && core_surfaces[i].dirty) out.push_back(i);
  }
  return out;
}

std::vector<std::string> RecordingRenderer::describe_surfaces(
    const std::vector<std::size_t>& picked) const {
  std::vector<std::string> out;
  for (const std::size_t i : picked) out.push_back(fmt::format("surface {}", i));
  return out;
}

// The list is recorded before the outcome is known. On failure the flags stay set; on success they
// are cleared in surfaces, while core_surfaces keeps its own.
base::Status<std::string> RecordingRenderer::write_back_surfaces(
    memory::GuestMemory&, std::uint32_t, const std::vector<std::size_t>& list) {
  calls.push_back(fmt::format("write back surfaces {}", fmt::join(list, ",")));
  written_back.push_back(list);
  if (write_back_error) return std::unexpected(*write_back_error);
  for (const std::size_t i : list) {
    if (i < surfaces.size()) surfaces[i].dirty = false;
  }
  return {};
}

void RecordingRenderer::clear_write_back_pending(std::size_t surface) {
  if (surface < core_surfaces.size()) core_surfaces[surface].pending = false;
}

// The text holds the address in hex, then the other figures and the byte count in decimal.
// compared gains an entry per call, but compared_bytes keeps only the last call's bytes.
std::optional<gpu::SurfaceMatch> RecordingRenderer::write_matches_surface(
    std::uint32_t address, std::uint32_t height, std::uint32_t width,
    std::uint32_t pixels_per_column, std::uint32_t format, base::Bytes bytes) {
  compared.push_back(fmt::format("{:08X} {} {} {} {} {}", address, height, width, pixels_per_column,
                                 format, bytes.size()));
  compared_bytes.assign(bytes.begin(), bytes.end());
  return match;
}

// Keeps the latest ranges in a mutable member, as the query is const. A surface is tested by its
// whole range and listed once, however many ranges touch it.
std::vector<std::size_t> RecordingRenderer::surfaces_with_dirty_rows(
    std::span<const gpu::GuestRange> ranges) const {
  dirty_ranges_asked.assign(ranges.begin(), ranges.end());
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < core_surfaces.size(); ++i) {
    const CoreSurface& s = core_surfaces[i];
    const bool over = std::any_of(ranges.begin(), ranges.end(), [&](const gpu::GuestRange& r) {
      return overlaps(s, r.address, r.size);
    });
    if (s.dirty && over) out.push_back(i);
  }
  return out;
}

}  // namespace velmor::testing
