// The operations of a renderer that holds no surface of guest memory (and no shader translator),
// and the sampled log line of display transfers left to the CPU.
#include "velmor-gpu/src/renderer.hpp"

#include <atomic>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/texture_format.hpp"

namespace velmor::gpu {

std::shared_ptr<const TranslatedProgram> HardwareRenderer::translated_program(
    const shader::ShaderUnit&, const shader::ShaderUnit&, const GeometryLayout&,
    const OutputLayout&) {
  return nullptr;
}

std::optional<TextureSurfaceState> HardwareRenderer::texture_surface_state(std::uint32_t,
                                                                           std::uint32_t,
                                                                           std::uint32_t,
                                                                           ColorFormat) {
  return std::nullopt;
}

std::optional<std::size_t> HardwareRenderer::find_surface(std::uint32_t, std::uint32_t,
                                                          SurfaceFormat) {
  return std::nullopt;
}

std::optional<SurfaceView> HardwareRenderer::surface_view(std::size_t) const {
  return std::nullopt;
}

bool HardwareRenderer::write_matches_contents(std::size_t, std::uint64_t, std::uint64_t,
                                              base::Bytes) const {
  return false;
}

std::vector<std::size_t> HardwareRenderer::dirty_surfaces() const {
  return {};
}

base::Status<std::string> HardwareRenderer::write_back_range(const MemoryContext&, std::uint32_t,
                                                             std::uint32_t) {
  return {};
}

std::vector<std::size_t> HardwareRenderer::dirty_surfaces_overlapping(std::uint32_t,
                                                                      std::uint32_t) {
  return {};
}

std::vector<std::size_t> HardwareRenderer::surfaces_overlapping_range(
    const std::vector<std::size_t>&, std::uint32_t, std::uint32_t, std::uint32_t) {
  return {};
}

base::Status<std::string> HardwareRenderer::fill_memory(std::uint32_t, base::Bytes) {
  return {};
}

RendererResult<TransferOutcome> HardwareRenderer::display_transfer(const MemoryContext&,
                                                                   const DisplayTransferRequest&) {
  return TransferOutcome{.declined = TRANSFER_NO_SURFACE};
}

void HardwareRenderer::log_display_transfer_to_cpu(std::uint32_t reason,
                                                   const DisplayTransferRequest& r) {
  static std::atomic<std::uint64_t> calls{0};
  if (calls.fetch_add(1, std::memory_order_relaxed) % 100 != 0) return;
  static auto& diag = log::logger("velmor_gpu::diag");
  if (!diag.enabled(log::Level::Info)) return;
  // The copy size and the scale factors are pairs in their debug form.
  diag.info(
      "display transfer to the CPU (check {}): in {:08x} {}x? {} linear {} -> out {:08x} {}x{} {} "
      "tiled {} copy ({}, {}) flip {} scale ({}, {})",
      reason, r.physical_input, r.input_width, r.input_format, !r.input_tiled, r.physical_output,
      r.output_width, r.output_height, r.output_format, r.output_tiled, r.copy_width, r.copy_height,
      r.flip, r.scale_x, r.scale_y);
}

}  // namespace velmor::gpu
