// Display transfers between surfaces on the GPU: the source found among the surfaces, both
// surfaces made valid, a blit where one can do the copy, else the convert pass; then the
// destination's bookkeeping and its read-backs for the CPU.
#include <array>
#include <string>

#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/texture_format.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Loading one surface can make the other not valid when their bytes overlap: a pair that keeps
// doing so is left to the CPU.
constexpr int SURFACE_TRIES = 8;
// Returned as an error, unlike the declined outcomes, once the tries of display_transfer run out.
constexpr std::string_view SURFACES_UNSETTLED =
    "the surfaces of a transfer kept making each other out of date";

// The pairs a plain blit can serve. Rgba8 to Rgba8 may go to a tiled or a linear destination; Rgb8
// output from either format needs a linear one. Other pairs are left to the convert pass.
bool blit_conversion(gpu::ColorFormat in, gpu::ColorFormat out, bool destination_tiled) {
  if (in == gpu::ColorFormat::Rgba8 && out == gpu::ColorFormat::Rgba8) return true;
  return !destination_tiled && out == gpu::ColorFormat::Rgb8 &&
         (in == gpu::ColorFormat::Rgba8 || in == gpu::ColorFormat::Rgb8);
}

// Whether the input rows' bytes overlap the output's.
bool bytes_overlap(const gpu::DisplayTransferRequest& r, std::uint64_t input_bytes) {
  const std::uint64_t output_bytes =
      std::uint64_t{bytes_per_pixel(r.output_format)} * r.output_width * r.output_height;
  // Both ranges exclude their end, so neighbours do not overlap: 0x100 bytes of input at 0x1000
  // and an output at 0x1100 pass. The sums are 64-bit and cannot wrap at the top of the address
  // space.
  return r.input < std::uint64_t{r.output} + output_bytes &&
         r.output < std::uint64_t{r.input} + input_bytes;
}

}  // namespace

// Records the transfer as one blit, between the main images or, with `twins`, the twins. False
// means that nothing was recorded and the caller has to run the convert pass.
bool VulkanRenderer::transfer_surfaces(std::size_t source, std::size_t destination,
                                       const TransferParameters& p, std::uint32_t w,
                                       std::uint32_t r, bool destination_tiled, bool twins) {
  if (!device::transfer_blit()) return false;
  if (p.x_factor != 1 || p.y_factor != 1 || source == destination || w == 0 || r == 0) {
    return false;
  }
  const auto in = static_cast<gpu::ColorFormat>(p.input_format);
  const auto out = static_cast<gpu::ColorFormat>(p.output_format);
  if (!blit_conversion(in, out, destination_tiled)) return false;
  const Surface& s = surfaces_.at(source);
  const Surface& d = surfaces_.at(destination);
  if (s.is_depth() || d.is_depth()) return false;
  // A source twin that is not current would give an old picture, so the main image is read
  // instead, at its own scale.
  const bool source_twin = twins && s.twin && s.twin_current;
  const std::int64_t vs = source_twin ? s.twin_scale : s.scale;
  const std::int64_t vd = twins ? d.twin_scale : d.scale;
  // Differing scales make the blit resize with a linear filter, which the device has to support
  // for colour images.
  if (vs != vd && !traits_.color_blits) return false;

  // Host rows, scaled and bottom-up.
  const std::int64_t rows = r;
  // Rows count from the top but the image is stored bottom-up, so the window is measured back from
  // the height. With a height of 400, first row 0, 240 rows and scale 2, it runs from (400 - 240)
  // * 2 = 320 to 400 * 2 = 800.
  const std::int64_t from = p.flip == 1 ? (p.input_height - p.input_rows - p.input_first_row) * vs
                                        : (p.input_height - p.input_first_row - rows) * vs;
  const std::int64_t to =
      p.flip == 1 ? from + rows * vs : (p.input_height - p.input_first_row) * vs;
  // The copied rows land at the top of the output, which is the high end here: 240 of 320 rows at
  // scale 2 fill 160 to 640.
  const std::int64_t destination_from = (p.output_rows - rows) * vd;
  const std::int64_t destination_to = std::int64_t{p.output_rows} * vd;
  // Vulkan requires blit regions to lie inside their images. The height's sign is tested before
  // its cast, as a negative one would turn into a huge unsigned number.
  const bool fits = std::int64_t{p.output_rows} * vd <= std::int64_t{d.height} * vd &&
                    p.input_height >= 0 && static_cast<std::uint32_t>(p.input_height) <= s.height &&
                    w <= s.width && w <= d.width && from < to && from >= 0 &&
                    to <= std::int64_t{s.height} * vs && p.output_rows - rows >= 0 &&
                    p.output_rows - rows < p.output_rows;
  if (!fits) return false;

  // Reached once every test has passed, so a refused blit leaves the pending draws untouched.
  flush_draws(FlushSite::Transfer);
  set_timing_category(TimingCategory::Transfer);
  // Earlier writes to either image must be finished before the blit; the barrier is emitted now
  // and not left for a later command.
  batches_->request_barrier();
  batches_->emit_barrier();
  const GpuImage& from_image = source_twin ? *s.twin : s.image;
  const GpuImage& to_image = twins && d.twin && d.twin_current ? *d.twin : d.image;
  VkImageBlit region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.srcOffsets[0] = {0, static_cast<std::int32_t>(from), 0};
  region.srcOffsets[1] = {static_cast<std::int32_t>(w * vs), static_cast<std::int32_t>(to), 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstOffsets[0] = {0, static_cast<std::int32_t>(destination_from), 0};
  region.dstOffsets[1] = {static_cast<std::int32_t>(w * vd),
                          static_cast<std::int32_t>(destination_to), 1};
  // A flipped window is mirrored by the blit itself.
  if (p.flip == 1) std::swap(region.dstOffsets[0].y, region.dstOffsets[1].y);
  device_.v10.vkCmdBlitImage(batches_->command_buffer(), from_image.image, VK_IMAGE_LAYOUT_GENERAL,
                             to_image.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region,
                             vs != vd ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
  // What follows may sample or copy the destination, so the blit's write needs a barrier of its
  // own.
  batches_->request_barrier();
  ++transfer_blits_;
  return true;
}

// Drops the recording and keeps the error here: a failure between the twins does not fail the main
// transfer.
void VulkanRenderer::in_between_transfer_failed(const std::string& error) {
  hardware_log().error("the GPU could not transfer the picture in between, {}", error);
  discard_recording(false);
}

// Repeats between the twins what display_transfer did between the main images: a blit if possible,
// else the convert pass. The destination's twin must exist already, as it is dereferenced below.
HardwareStatus VulkanRenderer::transfer_twins(std::size_t source, std::size_t destination,
                                              const TransferParameters& p,
                                              const gpu::DisplayTransferRequest& r) {
  if (transfer_surfaces(source, destination, p, r.copy_width, r.copy_height, r.output_tiled,
                        true)) {
    return {};
  }
  const std::uint32_t scale = surfaces_[destination].twin_scale;
  {
    const Surface& s = surfaces_[source];
    const bool from_twin = s.twin && s.twin_current;
    // The convert pass works at a single scale for both sides. A source whose image to be read has
    // another scale is refreshed first; the blit above can resize and needs no such step.
    if ((from_twin ? s.twin_scale : s.scale) != scale) VELMOR_TRY_STATUS(refresh_twin(source));
  }
  // Looked up again after the refresh, which may have changed the twin and whether it is current.
  const Surface& s = surfaces_[source];
  const VkImageView from = s.twin && s.twin_current ? s.twin->view : s.image.view;
  return convert_with_shader(from, surfaces_[destination].twin->view,
                             p.scaled(static_cast<std::int32_t>(scale)), r.copy_width * scale,
                             r.copy_height * scale);
}

// Three results are possible: an outcome with `declined` 0 when the transfer is done, a nonzero
// reason when the GPU does not take it, and an error when a step failed.
gpu::RendererResult<gpu::TransferOutcome> VulkanRenderer::display_transfer(
    const gpu::MemoryContext& memory, const gpu::DisplayTransferRequest& r) {
  const auto in_bytes = static_cast<std::uint32_t>(bytes_per_pixel(r.input_format));
  // A tiled input is matched in whole strips of rows, a linear one row by row.
  const std::uint32_t unit_rows = r.input_tiled ? STRIP_ROWS : 1;
  // Vertical scaling reads more rows than it writes: 240 rows with a scale_y of 2 read 480.
  const std::uint32_t input_rows = r.copy_height * r.scale_y;
  const ContainingQuery query{.format = r.input_format,
                              .tiled = r.input_tiled,
                              .width = r.input_width,
                              .address = r.input,
                              .unit_bytes = std::uint64_t{r.input_width} * in_bytes * unit_rows,
                              .unit_rows = unit_rows,
                              .rows_needed = input_rows,
                              .rows_to_test = input_rows};
  const std::optional<ContainingSurface> found = best_surface_containing(surfaces_, query);
  if (!found) return gpu::TransferOutcome{.declined = gpu::TRANSFER_NO_SURFACE};
  if (bytes_overlap(r, std::uint64_t{r.input_width} * in_bytes * input_rows)) {
    return gpu::TransferOutcome{.declined = gpu::TRANSFER_OVERLAP};
  }
  VELMOR_TRY_STATUS(batches_->begin_batch());

  const Surface& held = surfaces_[found->index];
  // The key is copied out before the loop, since loading surfaces may change the one that `held`
  // refers to.
  const SurfaceKey source_key{held.address, held.width, held.height, held.format, held.tiled};
  // The source is asked for the rows that are read; the destination is loaded without a window.
  const RowWindow window{found->first_row, found->first_row + input_rows};
  const SurfaceKey destination_key{r.output, r.output_width, r.output_height, r.output_format,
                                   r.output_tiled};
  std::size_t source = 0;
  std::size_t destination = 0;
  for (int tries = 0;; ++tries) {
    if (tries == SURFACE_TRIES) return std::unexpected(std::string(SURFACES_UNSETTLED));
    VELMOR_TRY(source, surface_for(memory, source_key, window));
    VELMOR_TRY(destination, surface_for(memory, destination_key, std::nullopt));
    // Both are tested after both loads, because loading the destination can undo the source loaded
    // just before.
    if (surfaces_[source].valid && surfaces_[destination].valid) break;
  }
  const std::uint32_t scale = surfaces_[source].scale;
  // The convert pass below applies one scale to both images, so surfaces of differing scales are
  // declined.
  if (surfaces_[destination].scale != scale) {
    return gpu::TransferOutcome{.declined = gpu::TRANSFER_SCALES_DIFFER};
  }

  // Kept unscaled: the main images, the twins and the tape each apply a scale of their own later.
  const TransferParameters p{.width = static_cast<std::int32_t>(r.copy_width),
                             .rows = static_cast<std::int32_t>(r.copy_height),
                             .input_rows = static_cast<std::int32_t>(input_rows),
                             .output_rows = static_cast<std::int32_t>(r.output_height),
                             .x_factor = static_cast<std::int32_t>(r.scale_x),
                             .y_factor = static_cast<std::int32_t>(r.scale_y),
                             .flip = r.flip ? 1 : 0,
                             .input_format = static_cast<std::int32_t>(r.input_format),
                             .output_format = static_cast<std::int32_t>(r.output_format),
                             .input_first_row = static_cast<std::int32_t>(found->first_row),
                             .input_height = static_cast<std::int32_t>(surfaces_[source].height)};
  // Pictures in between: with either twin current the destination's is brought up to date,
  // and the transfer is repeated between the twins.
  bool twins = false;
  bool taped = false;
  // While a tape is recorded the twins are not transferred here; the step is added to the tape
  // further down for the replay.
  if (interpolating_ && recording_tape_) {
    taped = prepare_transfer_twins(source, destination);
  } else if (interpolating_ &&
             (surfaces_[source].twin_current || surfaces_[destination].twin_current)) {
    // A twin that cannot be refreshed costs the in-between picture alone, and the main transfer
    // goes on.
    if (const HardwareStatus refreshed = refresh_twin(destination); refreshed) {
      twins = true;
    } else {
      in_between_transfer_failed(refreshed.error());
    }
  }
  const bool blit =
      transfer_surfaces(source, destination, p, r.copy_width, r.copy_height, r.output_tiled, false);
  if (!blit) {
    // The extent is given in scaled pixels: a width of 240 at scale 3 makes 720.
    VELMOR_TRY_STATUS(convert_with_shader(
        surfaces_[source].image.view, surfaces_[destination].image.view,
        p.scaled(static_cast<std::int32_t>(scale)), r.copy_width * scale, r.copy_height * scale));
  }
  if (twins) {
    if (const HardwareStatus repeated = transfer_twins(source, destination, p, r); !repeated) {
      in_between_transfer_failed(repeated.error());
      twins = false;
    }
  }

  if (taped) {
    ReplayTape& tape = tapes_[current_tape_];
    // The step keeps surface indices and unscaled parameters, along with whether the main transfer
    // was a blit.
    tape.steps.emplace_back(TransferStep{.source = source,
                                         .destination = destination,
                                         .parameters = p,
                                         .width = r.copy_width,
                                         .rows = r.copy_height,
                                         .destination_tiled = r.output_tiled,
                                         .blit = blit,
                                         .capture = !r.output_tiled && traits_.shared_device});
    tape.count_target_use(destination);
    // A transfer that shows the screen ends the picture, so the tape is then complete.
    if (r.shows_screen) tape.complete = true;
  }

  Surface& d = surfaces_[destination];
  ++d.twin_generation;
  d.mark_all_dirty();
  d.track_drawn_rows(memory.memory);
  // The destination's rows now hold newer contents than other surfaces over the same memory, which
  // must not be used as they were.
  invalidate_overlapping_surfaces(destination, 0, d.height, false, destination);
  // Without a shared device the result is downloaded at once, so that guest memory gets it.
  if (!traits_.shared_device) VELMOR_TRY_STATUS(download_surface(destination));
  if (!r.output_tiled) {
    VELMOR_TRY_STATUS(capture_surface_for_cpu(destination));
    if (twins && traits_.shared_device) VELMOR_TRY_STATUS(capture_surface(destination, 1));
  }
  // Submitted last, so that the transfer and the read-backs recorded after it go out together.
  VELMOR_TRY_STATUS(batches_->submit_batch());
  return gpu::TransferOutcome{.declined = 0};
}

}  // namespace velmor::vulkan::renderer
