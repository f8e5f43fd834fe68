// A hardware renderer for tests: it draws nothing, keeps a copy of every request and every call,
// and answers what the test sets (surfaces, failures, a throw).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmor-gpu/src/renderer.hpp"

namespace velmor::testing {

// A request with copies of the lists it borrowed; the request's own spans are not to be read.
struct RecordedRequest {
  gpu::RendererRequest request;
  std::size_t form = 0;  // RequestGeometry's tag
  bool raw_arrays = false;
  std::vector<std::uint32_t> regs;
  std::vector<gpu::Screen> vertices;      // ShadedTriangles
  std::vector<std::uint32_t> indices;     // triangles or triangle-list indices
  std::vector<gpu::VertexInputs> inputs;  // GpuShadedVertices, GpuGeometryProgram
  std::optional<gpu::raster::GpuArrays> arrays;
  std::vector<std::uint32_t> slots;  // GpuGeometryProgram

  // Triangles of the request: index triples, or slot entries / 3 for a geometry program.
  [[nodiscard]] std::size_t triangles() const {
    return (form == 2 ? slots.size() : indices.size()) / 3;
  }
};

// A surface as the core's memory watch sees it: a guest range with its flags.
struct CoreSurface {
  std::uint32_t start = 0;
  std::uint32_t len = 0;
  bool depth = true;
  bool dirty = true;
  bool pending = true;  // its write-back flag
};

class RecordingRenderer final : public gpu::HardwareRenderer {
 public:
  // What the renderer answers.
  bool gpu_shaders = true;
  bool translates = true;
  std::uint32_t pass = 0;
  bool straight = false;      // presents straight, and so records frames for in-between frames
  bool pairing_flag = false;  // frame interpolation pairs draws
  // The answers of the next draws, taken in order (an error, or none for success); once they are
  // used up every draw answers `draw_error`.
  std::vector<std::optional<std::string>> draw_answers;
  std::optional<std::string> draw_error;
  // The draws from this one on (counted from 0 over the renderer's life) throw.
  std::optional<std::size_t> throw_from;
  std::optional<std::string> write_back_error;  // write_back_surfaces
  std::optional<std::string> range_error;       // write_back_range
  std::optional<std::string> submit_error;
  std::optional<std::string> wait_error;
  std::shared_ptr<const gpu::TranslatedProgram> program;  // none: not available

  // Surfaces by index, with their kept contents, and where textures lie in them (by address).
  std::vector<gpu::SurfaceView> surfaces;
  std::vector<std::vector<std::uint8_t>> contents;
  std::map<std::uint32_t, gpu::TextureSurfaceState> textures;

  // The core's view of the surfaces: the memory watch's queries, framebuffer comparisons and
  // scale changes answer from these.
  std::vector<CoreSurface> core_surfaces;
  bool skip_screen = false;
  std::optional<gpu::SurfaceMatch> match;  // what every framebuffer comparison finds
  bool blits = false;                      // RGBA8 blits both ways
  std::uint32_t max_side = 0;              // the largest 2D image side

  // What it was asked.
  std::vector<std::string> calls;
  std::vector<RecordedRequest> draws;
  std::vector<std::vector<std::size_t>> written_back;  // write_back_surfaces' lists
  mutable std::vector<gpu::GuestRange> dirty_ranges_asked;
  std::vector<std::string> compared;  // framebuffer comparisons
  std::vector<std::uint8_t> compared_bytes;
  std::vector<std::uint8_t> anisotropy_levels;
  std::vector<bool> recording_switches;   // set_recording's arguments
  std::vector<std::uint32_t> draw_modes;  // set_draw_mode's arguments

  [[nodiscard]] std::string device_name() const override { return "recording renderer"; }
  [[nodiscard]] bool shades_vertices_on_gpu() const override { return gpu_shaders; }
  [[nodiscard]] bool translates_shaders() const override { return translates; }
  [[nodiscard]] std::uint32_t in_between_pass() const override { return pass; }
  [[nodiscard]] bool presents_straight() const override { return straight; }

  std::uint32_t reset_surfaces(std::uint32_t scale) override { return scale == 0 ? 1 : scale; }
  void clear_replaced() override {}
  void discard_recording(bool /*keep*/ = false) override {}
  void set_recording(bool on) override { recording_switches.push_back(on); }
  [[nodiscard]] bool pairing() const override { return pairing_flag; }
  void set_pairing(bool on) override { pairing_flag = on; }
  void set_draw_mode(std::uint32_t mode) override { draw_modes.push_back(mode); }
  void set_anisotropy(std::uint8_t level) override { anisotropy_levels.push_back(level); }
  void forget_recordings() override {}
  gpu::RendererResult<std::optional<gpu::ScreenSurface>> replayed_screen_surface(
      const gpu::FramebufferDesc&) override {
    return std::nullopt;
  }
  gpu::RendererResult<std::optional<gpu::ScreenSurface>> screen_surface(const gpu::FramebufferDesc&,
                                                                        bool) override {
    return std::nullopt;
  }
  gpu::RendererResult<std::optional<gpu::ScreenPixels>> screen_pixels(
      const gpu::FramebufferDesc&) override {
    return std::nullopt;
  }
  // Each replay's position; it answers `replay_answer`.
  std::vector<double> replays;
  gpu::RendererResult<bool> replay_answer = false;
  gpu::RendererResult<bool> replay_interpolated_frame(double t) override {
    replays.push_back(t);
    return replay_answer;
  }
  void reset_replay_slot() override {}

  base::Status<std::string> draw(const gpu::MemoryContext& memory,
                                 const gpu::RendererRequest& request) override;
  base::Status<std::string> submit_batch() override;
  base::Status<std::string> wait_for_batch() override;
  std::shared_ptr<const gpu::TranslatedProgram> translated_program(
      const gpu::shader::ShaderUnit& vertex_unit, const gpu::shader::ShaderUnit& geometry_unit,
      const gpu::GeometryLayout& geometry, const gpu::OutputLayout& outputs) override;

  std::optional<gpu::TextureSurfaceState> texture_surface_state(std::uint32_t address,
                                                                std::uint32_t width,
                                                                std::uint32_t height,
                                                                gpu::ColorFormat format) override;
  std::optional<std::size_t> find_surface(std::uint32_t address, std::uint32_t width,
                                          gpu::SurfaceFormat format) override;
  [[nodiscard]] std::optional<gpu::SurfaceView> surface_view(std::size_t surface) const override;
  [[nodiscard]] bool write_matches_contents(std::size_t surface, std::uint64_t first,
                                            std::uint64_t end, base::Bytes bytes) const override;
  [[nodiscard]] std::vector<std::size_t> dirty_surfaces() const override;
  base::Status<std::string> write_back_range(const gpu::MemoryContext& memory, std::uint32_t start,
                                             std::uint32_t length) override;
  std::vector<std::size_t> dirty_surfaces_overlapping(std::uint32_t start,
                                                      std::uint32_t length) override;

  [[nodiscard]] bool skip_screen_sync() const override { return skip_screen; }
  [[nodiscard]] std::vector<std::size_t> depth_surfaces_overlapping(
      std::uint32_t start, std::uint32_t len) const override;
  [[nodiscard]] std::vector<std::size_t> dirty_overlapping(const std::vector<std::size_t>& picked,
                                                           std::uint32_t,
                                                           std::uint32_t) const override;
  [[nodiscard]] std::vector<std::string> describe_surfaces(
      const std::vector<std::size_t>& picked) const override;
  base::Status<std::string> write_back_surfaces(memory::GuestMemory& memory,
                                                std::uint32_t linear_heap_base,
                                                const std::vector<std::size_t>& list) override;
  void clear_write_back_pending(std::size_t surface) override;
  std::optional<gpu::SurfaceMatch> write_matches_surface(std::uint32_t address,
                                                         std::uint32_t height, std::uint32_t width,
                                                         std::uint32_t pixels_per_column,
                                                         std::uint32_t format,
                                                         base::Bytes bytes) override;
  [[nodiscard]] bool can_blit_rgba8() const override { return blits; }
  [[nodiscard]] std::uint32_t max_image_side() const override { return max_side; }
  [[nodiscard]] std::vector<std::size_t> surfaces_with_dirty_rows(
      std::span<const gpu::GuestRange> ranges) const override;

 private:
  std::size_t draw_calls_ = 0;
};

}  // namespace velmor::testing
