// Display transfers (command kind 2): the screen bookkeeping around a rendered image's copy to
// a framebuffer or texture, the offer to the hardware renderer, and the copy on the CPU.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_set>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_job.hpp"
#include "velmor-gpu/src/gpu_log.hpp"
#include "velmor-gpu/src/guest_pieces.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/texture_format.hpp"
#include "velmor-gpu/src/transfer_engine.hpp"
#include "velmor-gpu/src/transfer_pixels.hpp"
#include "velmor-gpu/src/transfer_switches.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu {
namespace {

namespace mem = velmor::memory;

// Right-eye addresses are left out on purpose of this test: a copy to one is not treated as a new
// frame by address.
bool is_left_address(const ScreenRegs& screen, std::uint32_t address) {
  return address == screen.buffer0_left || address == screen.buffer1_left;
}

// Bits 1 and 5 clear: a tiled picture made linear, as a screen framebuffer is.
bool screen_layout(std::uint32_t flags) {
  return (flags & 0x22) == 0;
}

// The lower bound is tested first, because the unsigned subtraction would wrap for addresses below
// the base.
bool physical_vram(std::uint32_t address) {
  return address >= mem::VRAM_BASE && address - mem::VRAM_BASE < mem::VRAM_SIZE;
}

// Words 0 and 1 are the physical addresses, 2 and 3 the sizes with width in the low half, 4 the
// flags. The guest addresses and shows_screen stay unset here; display_transfer fills them in.
DisplayTransferRequest decode(const GpuCommand& command) {
  const std::uint32_t flags = command.words[4];
  DisplayTransferRequest r;
  r.physical_input = command.words[0];
  r.physical_output = command.words[1];
  r.input_width = command.words[2] & 0xFFFF;
  r.input_height = command.words[2] >> 16;
  const std::uint32_t ow = command.words[3] & 0xFFFF;
  const std::uint32_t oh = command.words[3] >> 16;
  r.flags = flags;
  r.flip = (flags & 1) != 0;
  r.input_tiled = (flags & 2) == 0;
  // Bit 5 keeps the input's layout and its absence changes it: flags 0 go from tiled to linear,
  // 0x20 tiled to tiled, 0x02 linear to tiled, 0x22 linear to linear.
  r.output_tiled = (((flags >> 1) ^ (flags >> 5)) & 1) != 0;
  // The shifted flags still carry higher bits, so the conversion has to ignore all but the format
  // code.
  r.input_format = color_format_from_code(flags >> 8);
  r.output_format = color_format_from_code(flags >> 12);
  // 1 halves the width, 2 halves both directions; 3 is treated like 0, without scaling.
  const std::uint32_t scaling = (flags >> 24) & 3;
  r.scale_x = scaling == 1 || scaling == 2 ? 2 : 1;
  r.scale_y = scaling == 2 ? 2 : 1;
  r.output_width = ow / r.scale_x;
  r.output_height = oh / r.scale_y;
  // The overlap is taken in unscaled pixels and then divided, so 240x400 to 240x400 with scaling 2
  // copies 120x200.
  r.copy_width = std::min(ow, r.input_width) / r.scale_x;
  r.copy_height = std::min(oh, r.input_height) / r.scale_y;
  if ((flags & 5) == 5) {
    // The output moves down by the rows the flip leaves above the copied ones; the address
    // wraps in 32 bits as the GPU's does.
    const std::uint64_t rows = r.output_height == 0 ? 0 : r.output_height - 1;
    // Tested before subtracting, since an output wider than the input would wrap. For 64x16 to
    // 32x16 at 4 bytes a pixel the output moves by 15 x 32 x 4 = 1920 bytes.
    const std::uint64_t excess = r.input_width > ow ? r.input_width - ow : 0;
    r.physical_output +=
        static_cast<std::uint32_t>(rows * excess * bytes_per_pixel(r.output_format));
  }
  return r;
}

// The right-eye rule, the live options, pending draws and the frame's flags, frame skip, the
// top-screen frame and the bottom-screen gate: false when the transfer is dropped.
bool screen_bookkeeping(Gpu& gpu, const MemoryContext& memory, const GpuCommand& command) {
  const std::uint32_t in = command.words[0];
  const std::uint32_t out = command.words[1];
  const std::uint32_t ow = command.words[3] & 0xFFFF;
  const std::uint32_t oh = command.words[3] >> 16;
  const std::uint32_t flags = command.words[4];
  // Comes first so that a dropped right-eye copy finishes no draws and publishes nothing. The call
  // also updates the right-eye state that is_right_eye_draw relies on, so it must run once per
  // transfer.
  if (gpu.drops_right_eye_transfer(in, out)) return false;

  // The bottom-screen gate below reads screen_options, so the live options have to be taken over
  // before it.
  gpu.refresh_live_options();
  // Pending draws may still be writing the image this transfer is about to copy.
  gpu.finish_pending_draws(memory);
  gpu.publish_scene();

  const ScreenRegs& top = gpu.screens[0];
  const ScreenRegs& bottom = gpu.screens[1];
  // Only copies into a screen's left buffers are dropped with the frame; other transfers go on, as
  // their output may be used as a texture later.
  if (gpu.skip_frame && (is_left_address(top, out) || is_left_address(bottom, out))) {
    return false;
  }

  // A frame is recognised by its address or by its shape. The size is the raw one from the
  // command, before any scaling.
  const bool top_frame = (!gpu.skip_frame && is_left_address(top, out)) ||
                         (ow == 240 && oh == 400 && screen_layout(flags));
  if (top_frame && raster::portraits()) {
    TopFrameMarks& marks = gpu.top_frame;
    marks.seen = true;
    marks.source = in;
    // For a source outside VRAM, or with tags disabled, the old tag stays. Example: 0x18001800 >>
    // 3 = 0x03000300, masked to 0x03000000.
    if (physical_vram(in) && marks.tag_enabled) marks.tag = (in >> 3) & 0x030F0000;
    if (!marks.end_frame_suppressed) gpu.draw_path->end_frame(gpu, memory);
    // Suppression covers one top frame only, so it is cleared whether or not end_frame ran.
    marks.end_frame_suppressed = false;
  }

  const bool plain_bottom =
      is_left_address(bottom, out) || (ow == 240 && oh == 320 && screen_layout(flags));
  if (!plain_bottom) return true;
  ScreenPassFlags& passes = gpu.screen_pass;
  // Cleared for every plain bottom transfer, including one that is then dropped; top-screen and
  // other transfers leave the marks alone.
  passes.bottom_marks.fill(false);
  const ScreenOptions& options = gpu.screen_options;
  const bool any_element = std::ranges::any_of(passes.elements, [](bool e) { return e; });
  const bool held = options.bottom_hold_single
                        ? passes.holds[3]
                        : std::ranges::any_of(passes.holds, [](bool h) { return h; });
  // A needed transfer or a drawn element always keeps the copy. Otherwise the off option drops it,
  // and so does a hold unless holds are ignored.
  const bool dropped = !options.bottom_transfers_needed && !any_element &&
                       (options.bottom_transfers_off || (held && !options.bottom_hold_ignored));
  return !dropped;
}

// The transfer writes a screen's framebuffer: a buffer the screens show, or a screen-sized
// linear picture.
bool shows_screen(const Gpu& gpu, const GpuCommand& command) {
  // Uses the command's own words, not the decoded request, whose output may have been moved by a
  // flip and whose size is already scaled.
  const std::uint32_t out = command.words[1];
  const std::uint32_t ow = command.words[3] & 0xFFFF;
  const std::uint32_t oh = command.words[3] >> 16;
  return is_left_address(gpu.screens[0], out) || is_left_address(gpu.screens[1], out) ||
         (ow == 240 && (oh == 400 || oh == 320) && screen_layout(command.words[4]));
}

// Which renderer check sends the transfer to the CPU (0: none, offer it).
std::uint32_t renderer_check(const DisplayTransferRequest& r) {
  if (r.copy_width == 0 || r.copy_height == 0) return TRANSFER_NOT_OFFERED;
  const bool whole_tiles = r.output_width % 8 == 0 && r.output_height % 8 == 0;
  // A flipped copy must cover every output row, and a tiled output must consist of whole tiles in
  // either case: a tiled 12x8 output goes to the CPU because 12 % 8 is 4.
  const bool fits = r.flip ? r.copy_height >= r.output_height && (!r.output_tiled || whole_tiles)
                           : !r.output_tiled || whole_tiles;
  return fits ? 0 : TRANSFER_NOT_OFFERED;
}

// True when the renderer did the transfer.
bool offer_to_renderer(Gpu& gpu, const MemoryContext& memory, const DisplayTransferRequest& r) {
  // A false result sends the transfer to the CPU. A refused or declined one is logged with its
  // reason; a renderer error has its own message and skips that log.
  std::uint32_t reason = renderer_check(r);
  if (reason == 0) {
    auto outcome = gpu.renderer->display_transfer(memory, r);
    if (!outcome) {
      gpu_log().error("the GPU could not transfer a buffer, {}", outcome.error());
      return false;
    }
    if (outcome->declined == 0) return true;
    reason = outcome->declined;
  }
  gpu.renderer->log_display_transfer_to_cpu(reason, r);
  return false;
}

void log_trace(const DisplayTransferRequest& r, const std::unordered_set<std::uint32_t>& colours) {
  if (!gpu_log().enabled(log::Level::Debug)) return;
  std::string sample;
  std::size_t shown = 0;
  for (const std::uint32_t c : colours) {
    // The set has no defined order, so the five colours shown are an arbitrary sample.
    if (shown == 5) break;
    sample += fmt::format("{}0x{:08X}", shown == 0 ? "" : ", ", c);
    ++shown;
  }
  gpu_log().debug("display transfer input 0x{:08X}: {} distinct pixel(s), sample [{}]",
                  r.physical_input, colours.size(), sample);
}

// Steps on the CPU: sync, read both images, convert, write the output back.
void transfer_on_cpu(Gpu& gpu, const MemoryContext& memory, const DisplayTransferRequest& r) {
  // Four bytes a pixel whatever the format: the renderer's surfaces over both images.
  gpu.sync_memory(memory, r.input, length_in_space(r.input, 4ULL * r.input_width * r.input_height));
  gpu.sync_memory(memory, r.output,
                  length_in_space(r.output, 4ULL * r.output_width * r.output_height));
  // Tested after the syncs, so a transfer with nothing to copy still brings both images up to date
  // in guest memory.
  if (r.copy_width == 0 || r.copy_height == 0) return;

  // Computed in 64 bits: two 16-bit sizes at four bytes a pixel can exceed 32 bits.
  const std::uint64_t in_bytes =
      bytes_per_pixel(r.input_format) * std::uint64_t{r.input_width} * r.input_height;
  const std::uint64_t out_bytes =
      bytes_per_pixel(r.output_format) * std::uint64_t{r.output_width} * r.output_height;
  // Must stay ahead of the resizes and reads below, since the guest chooses the sizes freely.
  if (in_bytes > memory_size_at(memory.memory, r.input) ||
      out_bytes > memory_size_at(memory.memory, r.output)) {
    static std::atomic<bool> warned{false};
    // exchange returns the old value, so only the first such transfer in the process is logged;
    // later ones are left out silently.
    if (!warned.exchange(true)) {
      gpu_log().warn(
          "display transfer 0x{:08X} {}x{} -> 0x{:08X} {}x{} is larger than the "
          "memory it lies in, left out",
          r.physical_input, r.input_width, r.input_height, r.physical_output, r.output_width,
          r.output_height);
    }
    return;
  }

  // The buffers belong to the Gpu and are reused, so repeated transfers need no new allocation
  // once they have grown.
  std::vector<std::uint8_t>& input = gpu.transfer_buffers.input;
  std::vector<std::uint8_t>& output = gpu.transfer_buffers.output;
  input.resize(static_cast<std::size_t>(in_bytes));
  output.resize(static_cast<std::size_t>(out_bytes));
  memory.memory.read_bytes(r.input, input);
  // The output is read too: pixels outside the copied area keep their contents.
  memory.memory.read_bytes(r.output, output);

  // The fast path is chosen before tracing is considered, so its transfers never log their
  // colours.
  if (takes_fast_path(r)) {
    transfer_image(r, input, output, nullptr);
  } else if (trace_pixels()) {
    std::unordered_set<std::uint32_t> colours;
    transfer_pixels(r, input, output, &colours);
    log_trace(r, colours);
  } else {
    transfer_pixels(r, input, output, nullptr);
  }
  memory.memory.write_bytes(r.output, output);
  ++gpu.stats.transfers;
}

}  // namespace

void display_transfer(Gpu& gpu, const MemoryContext& memory, const GpuCommand& command) {
  if (!screen_bookkeeping(gpu, memory, command)) return;
  DisplayTransferRequest r = decode(command);
  // Translated after decode, because decode may have moved the physical output address.
  r.input = to_guest_address(r.physical_input, memory.linear_heap_base);
  r.output = to_guest_address(r.physical_output, memory.linear_heap_base);
  r.shows_screen = shows_screen(gpu, command);
  gpu_log().debug("display transfer: 0x{:08X} {}x{} {} {} -> 0x{:08X} {}x{} {} {} (flags 0x{:08X})",
                  r.physical_input, r.input_width, r.input_height, r.input_format,
                  r.input_tiled ? "tiled" : "linear", r.physical_output, r.output_width,
                  r.output_height, r.output_format, r.output_tiled ? "tiled" : "linear", r.flags);
  // A transfer done by the renderer is counted here; transfer_on_cpu counts its own, and only once
  // the output is written.
  if (gpu.renderer && offer_to_renderer(gpu, memory, r)) {
    ++gpu.stats.transfers;
    return;
  }
  transfer_on_cpu(gpu, memory, r);
}

}  // namespace velmor::gpu
