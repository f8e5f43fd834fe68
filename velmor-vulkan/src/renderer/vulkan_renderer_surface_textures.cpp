// Textures sampled from what the GPU drew: the surface holding a texture found, its rows copied
// into a cached texture image (a blit or the convert pass, depth through its own pass), the rows
// past the surface from the uploaded texels; and the textures sampled from a surface directly.
#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "velmor-gpu/src/texture_format.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// One copy in this many is logged with VELMOR_COPY_LOG, the first included; shared by every
// renderer.
constexpr std::uint64_t COPY_LOG_EVERY = 200;
// Goes up only while the log is switched on, because the switch is tested first. Atomic, as
// renderers on different threads may count at once.
std::atomic<std::uint64_t> copy_log_calls{0};

const char* surface_kind(const Surface& s) {
  return s.is_depth() ? "depth" : "colour";
}

// Describes a blit of full rows from column 0 on, with one width for both sides; a caller that
// scales widens the destination afterwards. A range may be given backwards, which makes Vulkan
// mirror the rows.
VkImageBlit rows_blit(std::int32_t source_from, std::int32_t source_to, std::int32_t width,
                      std::int32_t destination_from, std::int32_t destination_to) {
  VkImageBlit region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.srcOffsets[0] = {0, source_from, 0};
  region.srcOffsets[1] = {width, source_to, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstOffsets[0] = {0, destination_from, 0};
  region.dstOffsets[1] = {width, destination_to, 1};
  return region;
}

}  // namespace

// Takes the size already scaled. To be called only after a lookup of `key` has missed: emplace
// keeps an entry that exists, and the image just made would then have no owner.
HardwareResult<SurfaceTextures::iterator> VulkanRenderer::add_surface_texture(
    SurfaceTextures& cache, const gpu::TextureKey& key, std::uint32_t width, std::uint32_t height,
    std::uint64_t serial) {
  // The same image may be filled by a blit or written by a compute pass, and is sampled
  // afterwards, so the three usages are asked for at creation; Vulkan does not let them be added
  // later.
  VELMOR_TRY(GpuImage image, create_image(device_, *batches_,
                                          ImageShape{.width = width,
                                                     .height = height,
                                                     .mip_levels = 1,
                                                     .format = VK_FORMAT_R8G8B8A8_UNORM,
                                                     .usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                              VK_IMAGE_USAGE_SAMPLED_BIT |
                                                              VK_IMAGE_USAGE_STORAGE_BIT,
                                                     .aspect = VK_IMAGE_ASPECT_COLOR_BIT}));
  // Current only once a copy has completed: no surface has NO_SURFACE.
  return cache
      .emplace(key, SurfaceTexture{.texels = nullptr,
                                   .image = image,
                                   .surface = NO_SURFACE,
                                   .generation = 0,
                                   .last_used = serial})
      .first;
}

// Looks up the surface, then the cached copy, and returns at once if that copy is current.
// Otherwise it fills the image in two parts, the rows past the surface from the uploaded texels
// and the rest from the surface, and marks the entry current as the last step.
HardwareResult<VkImageView> VulkanRenderer::texture_from_surface(
    const gpu::raster::SampledTexture& t, bool prefer_twin) {
  const auto format = static_cast<gpu::ColorFormat>(t.surface_format);
  const std::optional<SurfaceAt> at =
      find_surface(TextureKey{t.surface_address, t.width, t.height, format});
  if (!at) return std::unexpected(std::string(TEXTURE_SURFACE_GONE));
  const std::size_t index = at->index;
  const std::uint32_t offset = at->first_row;
  // A twin that is missing or out of date is passed over for the surface's own image, even when
  // the caller prefers the twin.
  const bool use_twin = prefer_twin && surfaces_[index].twin && surfaces_[index].twin_current;
  // The twin and the surface count their changes separately, so a number from one says nothing
  // about the other. That is also why their copies live in separate caches.
  const std::uint64_t generation =
      use_twin ? surfaces_[index].twin_generation : surfaces_[index].change_count;
  const std::uint32_t s = use_twin ? surfaces_[index].twin_scale : surfaces_[index].scale;

  // For a 10-row texture starting at row 56 of a 64-row surface, 8 rows are copied and 2 must come
  // from texels.
  const SurfaceRows rows = surface_rows(surfaces_[index].height, offset, t.height);
  gpu::raster::SharedTexels texels;
  if (rows.needs_texels) {
    // Checked only when texels are needed: a texture wholly inside the surface may bring none, or
    // the wrong number. `texels` then stays null and takes no part in filling the image.
    if (!texels_cover(t.texels, t.texel_count, t.width, t.height)) {
      return std::unexpected(std::string(TEXTURE_WITHOUT_TEXELS));
    }
    texels = t.texels;
  }
  // The scale is part of the key, because it sets the image's size; copies of one texture at two
  // scales are two entries.
  const gpu::TextureKey key{t.surface_address, t.width, t.height, texture_format_of(format), s};
  SurfaceTextures& cache = use_twin ? twin_textures_ : surface_textures_;
  auto entry = cache.find(key);

  if (device::copy_log() && copy_log_calls.fetch_add(1) % COPY_LOG_EVERY == 0) {
    const Surface& from = surfaces_[index];
    // An entry whose first copy failed exists but holds nothing, so it is logged as "none".
    const bool cached = entry != cache.end() && entry->second.surface != NO_SURFACE;
    diag_log().info(
        "copy_texture: tex {:08X} {}x{} {} <- surface {} addr {:08X} {}x{} kind {} tiled {} row {} "
        "rows {} generation {} cached {}",
        t.surface_address, t.width, t.height, format, index, from.address, from.width, from.height,
        surface_kind(from), from.tiled, offset, rows.copied, generation,
        cached ? fmt::format("surface {} generation {}", entry->second.surface,
                             entry->second.generation)
               : std::string("none"));
  }

  const std::uint64_t serial = batches_->batch_serial();
  // A hit records no commands, but must still renew `last_used`, or a texture in steady use would
  // look idle and be evicted.
  if (entry != cache.end() && texture_current(entry->second, texels, index, generation)) {
    entry->second.last_used = serial;
    return entry->second.image.view;
  }

  VELMOR_TRY_STATUS(batches_->begin_batch());
  set_timing_category(TimingCategory::Copy);
  if (entry == cache.end()) {
    flush_draws(FlushSite::SurfaceTexture);
    VELMOR_TRY(entry, add_surface_texture(cache, key, t.width * s, t.height * s, serial));
  }
  const GpuImage& image = entry->second.image;

  // The upload returns a view, while the blit needs the image, so that is looked up again by the
  // texels' address. These rows land from `rows.copied * s` on and the surface's rows before that,
  // so neither part overwrites the other.
  if (rows.needs_texels) {
    VELMOR_TRY(const UnitTexture uploaded, texture_from_texels(t));
    (void)uploaded;
    const auto found = uploaded_.find(texels.get());
    if (found == uploaded_.end()) return std::unexpected(std::string(TEXTURE_NOT_UPLOADED));
    blit_texel_rows(found->second.image, image, rows.copied, t.width, t.height, s);
  }
  VELMOR_TRY_STATUS(
      copy_surface_rows(index, offset, rows.copied, t.width, t.height, format, image, use_twin, s));

  // Draws that sample the image must wait until the copy has written it.
  texture_barrier_pending_ = true;
  SurfaceTexture& done = entry->second;
  // Set only once nothing can fail any more. After an early return a new entry still has
  // NO_SURFACE and a refreshed one its old marks, which did not match, so the next use copies
  // again.
  done.surface = index;
  done.generation = generation;
  done.texels = std::move(texels);
  done.last_used = serial;
  ++surface_texture_copies_;
  return done.image.view;
}

// Fills rows `rows` to `height` of the image from the same rows of the uploaded texture, enlarged
// `s` times. With 8, 10, a width of 64 and a scale of 2, source rows 8 to 10 go to rows 16 to 20,
// 128 texels wide. Both images are top-down, so nothing is mirrored.
void VulkanRenderer::blit_texel_rows(const GpuImage& uploaded, const GpuImage& image,
                                     std::uint32_t rows, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t s) {
  flush_draws(FlushSite::SurfaceTexture);
  // The barrier makes earlier writes visible to the blit; the one requested after it does the same
  // for the commands that follow.
  batches_->emit_barrier();
  VkImageBlit region =
      rows_blit(static_cast<std::int32_t>(rows), static_cast<std::int32_t>(height),
                static_cast<std::int32_t>(width), static_cast<std::int32_t>(rows * s),
                static_cast<std::int32_t>(height * s));
  // `rows_blit` gave both sides the source's width; only the destination is scaled.
  region.dstOffsets[1].x = static_cast<std::int32_t>(width * s);
  device_.v10.vkCmdBlitImage(batches_->command_buffer(), uploaded.image, VK_IMAGE_LAYOUT_GENERAL,
                             image.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region, VK_FILTER_NEAREST);
  batches_->request_barrier();
}

// Writes `copied` rows, starting at the surface's row `offset`, to the top of the image by one of
// three ways: the depth pass, a blit or the convert pass. It does not touch the cache entry;
// marking that current is left to the caller.
HardwareStatus VulkanRenderer::copy_surface_rows(std::size_t index, std::uint32_t offset,
                                                 std::uint32_t copied, std::uint32_t width,
                                                 std::uint32_t height, gpu::ColorFormat format,
                                                 const GpuImage& image, bool use_twin,
                                                 std::uint32_t s) {
  const Surface& from = surfaces_[index];
  const auto w = static_cast<std::int32_t>(width * s);
  const SurfaceRows rows{.copied = copied, .needs_texels = false};
  // Vulkan cannot blit depth into a colour image, so depth has a pass of its own. It gets the
  // unscaled size.
  if (const auto* depth = std::get_if<gpu::DepthFormat>(&from.format)) {
    return convert_depth_surface(index, offset, depth->raw, image.view, width, height, use_twin);
  }
  {
    const GpuImage& source = use_twin ? *from.twin : from.image;
    // Rows are counted from the other end because the surface's image is bottom-up. With 64 rows,
    // offset 8, 32 rows copied and scale 2, the range is 48 to 112. The start is negative when
    // more rows are asked for than lie past `offset`; the arithmetic is signed so that this shows.
    const std::int64_t source_to = std::int64_t{from.height - offset} * s;
    const std::int64_t source_from = source_to - std::int64_t{rows.copied} * s;
    // A blit region must lie within its image, so whether the source range does is one of the
    // facts the choice rests on.
    const ColourCopy copy = colour_copy({.texture_width = width,
                                         .texture_format = format,
                                         .surface_width = from.width,
                                         .source_inside = source_from >= 0,
                                         .copy_alpha1 = device::copy_alpha1(),
                                         .transfer_blit = device::transfer_blit()});
    if (copy.blit) {
      flush_draws(FlushSite::SurfaceTexture);
      batches_->emit_barrier();
      VkImageBlit region =
          rows_blit(static_cast<std::int32_t>(source_from), static_cast<std::int32_t>(source_to), w,
                    0, static_cast<std::int32_t>(rows.copied * s));
      // The surface holds its rows bottom-up, the texture image top-down.
      std::swap(region.dstOffsets[0].y, region.dstOffsets[1].y);
      // Only the blit itself is timed as Snapshot; the category goes back to Copy for what
      // follows.
      set_timing_category(TimingCategory::Snapshot);
      device_.v10.vkCmdBlitImage(batches_->command_buffer(), source.image, VK_IMAGE_LAYOUT_GENERAL,
                                 image.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region,
                                 VK_FILTER_NEAREST);
      set_timing_category(TimingCategory::Copy);
      batches_->request_barrier();
      ++surface_texture_blits_;
    } else {
      const auto si = static_cast<std::int32_t>(s);
      const auto code = static_cast<std::int32_t>(copy.code);
      // Sizes are in scaled rows, and both factors are 1 because source and image share the scale.
      // `flip` does what the swapped offsets do for the blit. The pass gets the top-down first row
      // and the full height: 16 and 128 for offset 8 of 64 rows at scale 2.
      const TransferParameters p{.width = w,
                                 .rows = static_cast<std::int32_t>(rows.copied) * si,
                                 .input_rows = static_cast<std::int32_t>(rows.copied) * si,
                                 .output_rows = static_cast<std::int32_t>(rows.copied) * si,
                                 .x_factor = 1,
                                 .y_factor = 1,
                                 .flip = 1,
                                 .input_format = code,
                                 .output_format = code,
                                 .input_first_row = static_cast<std::int32_t>(offset) * si,
                                 .input_height = static_cast<std::int32_t>(from.height) * si};
      VELMOR_TRY_STATUS(
          convert_with_shader(source.view, image.view, p, width * s, rows.copied * s));
      ++surface_texture_converts_;
    }
  }
  return {};
}

// The recording counterpart of `texture_from_surface`: it hands out the view of a twin texture at
// once, but only puts the copy on the tape, for `replay_texture_copy` to carry out. Errors are the
// same: no surface, texels that do not cover the texture, or texels without an upload.
HardwareResult<VkImageView> VulkanRenderer::twin_texture_for_recording(
    const gpu::raster::SampledTexture& t, VkImageView fallback) {
  const auto format = static_cast<gpu::ColorFormat>(t.surface_format);
  const std::optional<SurfaceAt> at =
      find_surface(TextureKey{t.surface_address, t.width, t.height, format});
  if (!at) return std::unexpected(std::string(TEXTURE_SURFACE_GONE));
  ReplayTape& tape = tapes_[current_tape_];
  const std::size_t index = at->index;
  // A surface the tape does not hold needs no copy in the replay, so the caller's own view serves.
  if (!tape.holds(index)) return fallback;
  const std::uint32_t s = surfaces_[index].twin_scale;
  const SurfaceRows rows = surface_rows(surfaces_[index].height, at->first_row, t.height);
  const gpu::TextureKey key{t.surface_address, t.width, t.height, texture_format_of(format), s};
  const std::uint64_t serial = batches_->batch_serial();
  auto entry = twin_textures_.find(key);
  // Only the image is made here, so that there is a view to return; its contents come with the
  // replay.
  if (entry == twin_textures_.end()) {
    VELMOR_TRY_STATUS(batches_->begin_batch());
    flush_draws(FlushSite::SurfaceTexture);
    VELMOR_TRY(entry, add_surface_texture(twin_textures_, key, t.width * s, t.height * s, serial));
  }
  entry->second.last_used = serial;
  const std::uint64_t uses = tape.uses(index);
  // The tape's use count plays the part of a generation: a copy recorded at the same count for the
  // same surface still holds, and a second step would repeat it.
  if (const auto copied = tape.copied_textures.find(key); copied != tape.copied_textures.end() &&
                                                          copied->second.surface == index &&
                                                          copied->second.uses == uses) {
    return entry->second.image.view;
  }
  gpu::raster::SharedTexels texels;
  if (rows.needs_texels) {
    if (!texels_cover(t.texels, t.texel_count, t.width, t.height)) {
      return std::unexpected(std::string(TEXTURE_WITHOUT_TEXELS));
    }
    // Uploaded while recording, since the replay only looks the texels up and does not upload
    // them.
    VELMOR_TRY(const UnitTexture uploaded, texture_from_texels(t));
    (void)uploaded;
    if (!uploaded_.contains(t.texels.get())) {
      return std::unexpected(std::string(TEXTURE_NOT_UPLOADED));
    }
    texels = t.texels;
  }
  // Noted after the last check that can fail, together with the step, so the tape does not claim a
  // copy it has no step for.
  tape.copied_textures[key] = CopiedTexture{.surface = index, .uses = uses};
  // Rows and offset are fixed now, so the replay need not search for the surface again. The step
  // shares the texels, which keeps the address they are looked up by valid until then.
  tape.steps.emplace_back(TextureCopyStep{.surface = index,
                                          .key = key,
                                          .width = t.width,
                                          .height = t.height,
                                          .format = t.surface_format,
                                          .row_offset = at->first_row,
                                          .rows_copied = rows.copied,
                                          .texels = std::move(texels)});
  return entry->second.image.view;
}

// Does at replay what a recorded step describes. If the texture's entry or the surface has gone
// since, the step is skipped and counts as success.
HardwareStatus VulkanRenderer::replay_texture_copy(const TextureCopyStep& step) {
  const auto entry = twin_textures_.find(step.key);
  if (entry == twin_textures_.end() || step.surface >= surfaces_.size()) return {};
  SurfaceTexture& texture = entry->second;
  texture.last_used = batches_->batch_serial();
  // Its contents are the replay's now, whatever copy it recorded.
  texture.surface = NO_SURFACE;
  const Surface& from = surfaces_[step.surface];
  const bool use_twin = from.twin && from.twin_current;
  const std::uint32_t s = step.key.scale;
  // The image was sized for the scale in the key. A source at another scale, such as the surface's
  // own image when the twin is not current, would not fit, so nothing is copied.
  if ((use_twin ? from.twin_scale : from.scale) != s) return {};
  set_timing_category(TimingCategory::Copy);
  if (step.texels) {
    if (const auto found = uploaded_.find(step.texels.get()); found != uploaded_.end()) {
      blit_texel_rows(found->second.image, texture.image, step.rows_copied, step.width, step.height,
                      s);
    }
  }
  VELMOR_TRY_STATUS(copy_surface_rows(step.surface, step.row_offset, step.rows_copied, step.width,
                                      step.height, static_cast<gpu::ColorFormat>(step.format),
                                      texture.image, use_twin, s));
  texture_barrier_pending_ = true;
  return {};
}

// Gives the index of a surface that can be sampled as it is, or nothing when a copy is needed. It
// changes no state.
std::optional<std::size_t> VulkanRenderer::direct_texture(const gpu::raster::SampledTexture& t,
                                                          std::size_t color_surface) const {
  if (!device::direct_textures()) return std::nullopt;
  const auto format = static_cast<gpu::ColorFormat>(t.surface_format);
  if (format != gpu::ColorFormat::Rgba8) return std::nullopt;
  const std::optional<SurfaceAt> at =
      find_surface(TextureKey{t.surface_address, t.width, t.height, format});
  // Sampled directly, the texture's coordinates run over the whole surface, so a texture starting
  // further down would show the wrong rows; the size check below has the same reason.
  if (!at || at->first_row != 0) return std::nullopt;
  // Sampling the image being drawn to is a feedback loop, allowed only by its switch.
  if (at->index == color_surface && !device::feedback_loop()) return std::nullopt;
  const Surface& s = surfaces_[at->index];
  // The lookup can also find a depth buffer at the address, whatever format the texture names, so
  // the surface's own format is compared too.
  if (s.format != gpu::SurfaceFormat{gpu::ColorFormat::Rgba8} || s.width != t.width ||
      s.height != t.height) {
    return std::nullopt;
  }
  return at->index;
}

// Entries hold plain image handles, so each image is destroyed before `clear` drops the handles.
// The GPU must be done with them by then.
void VulkanRenderer::destroy_surface_textures() {
  for (SurfaceTextures* cache : {&surface_textures_, &twin_textures_}) {
    for (auto& [key, texture] : *cache) destroy_image(device_, texture.image);
    cache->clear();
  }
}

}  // namespace velmor::vulkan::renderer
