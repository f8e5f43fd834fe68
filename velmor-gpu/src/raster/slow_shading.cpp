/*
 * Turns the record of one CPU shading call into a log line if the call was slow. The caller fills
 * in the start time and the counts; log_slow_shading takes the time elapsed up to its own call,
 * and slow_shading_message applies the threshold and formats the text without reading a clock.
 */
#include "velmor-gpu/src/raster/slow_shading.hpp"

#include <fmt/format.h>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"

namespace velmor::gpu::raster {
namespace {

double milliseconds(std::chrono::nanoseconds t) {
  return std::chrono::duration<double, std::milli>(t).count();
}

}  // namespace

std::optional<std::string> slow_shading_message(const SlowShading& call,
                                                std::chrono::nanoseconds elapsed) {
  // The cast drops the fraction: 999.9 microseconds count as 999 and give nothing, while 1000 give
  // "1.00 ms".
  if (std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() < 1000) {
    return std::nullopt;
  }
  return fmt::format(
      "slow CPU shading: {:.2f} ms ({}, vertex shader {:.2f} ms), {} inputs, {} in order, {} out, "
      "vs entry {}, gs entry {}, gs config 0x{:X}, gs input config 0x{:X}",
      milliseconds(elapsed), call.kind, milliseconds(call.vertex_shader), call.inputs,
      call.in_order, call.out, call.vs_entry, call.gs_entry, call.gs_config, call.gs_input_config);
}

void log_slow_shading(const SlowShading& call) {
  // Tested first, so that with the switch off neither the clock is read nor any text built.
  if (!cpu_shade_log()) return;
  const auto elapsed = std::chrono::steady_clock::now() - call.began;
  if (auto message = slow_shading_message(call, elapsed)) {
    static auto& diag = log::logger("velmor_gpu::diag");
    diag.info("{}", *message);
  }
}

}  // namespace velmor::gpu::raster
