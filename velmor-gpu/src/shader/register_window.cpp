/*
 * Passes a GPU register write to the shader unit whose window holds it, as an offset from that
 * window's start.
 */
#include "velmor-gpu/src/shader/register_window.hpp"

#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::shader {

bool route_register(ShaderUnit& vertex, ShaderUnit& geometry, std::uint32_t register_244,
                    std::uint32_t reg, std::uint32_t value) {
  if (reg >= GEOMETRY_WINDOW && reg < GEOMETRY_WINDOW + WINDOW_SIZE) {
    geometry.write_register(reg - GEOMETRY_WINDOW, value);
    return true;
  }
  if (reg < VERTEX_WINDOW || reg >= VERTEX_WINDOW + WINDOW_SIZE) return false;
  const std::uint32_t offset = reg - VERTEX_WINDOW;
  vertex.write_register(offset, value);
  // Cursors (27, 37) are shared along with the data words, or the geometry unit would store them
  // at its own position.
  const bool program_words = (offset >= 27 && offset <= 35) || (offset >= 37 && offset <= 45);
  if (program_words && (register_244 & 1) == 0) geometry.write_register(offset, value);
  return true;
}

}  // namespace velmor::gpu::shader
