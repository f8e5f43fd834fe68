// The renderer's textures from decoded texels and pack pictures: their uploads into the current
// batch, the samplers of a draw's units, their eviction by age and the pictures' clearing.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "velmor-gpu/src/pack/mip_chain.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/upload_room.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Vulkan wants a copy's buffer offset to be a multiple of the texel size, 4 bytes for RGBA8, which
// 16 always is.
constexpr std::uint64_t TEXEL_UPLOAD_ALIGN = 16;
// A picture past either bound goes through a buffer of its own, so that it cannot take most of
// a batch's upload buffer.
constexpr std::uint64_t PICTURE_OWN_BUFFER_SIZE = 0x400000;
// Compared with the upload buffer's used bytes plus the picture's own: with 30 MiB used, a 3 MiB
// picture passes the 4 MiB bound but reaches 33 MiB of 32, and so takes its own buffer.
constexpr std::uint64_t PICTURE_OWN_BUFFER_USED = 0x2000000;

// The chain's levels as copy regions from `offset`: each level inside the pixels and half the
// one before, as the image's levels are.
HardwareResult<std::vector<VkBufferImageCopy>> picture_regions(const gpu::pack::MipChain& picture,
                                                               std::uint64_t offset) {
  // The upper bound also keeps the shifts below defined: shifting a 32-bit size by 32 or more is
  // undefined.
  if (picture.levels.empty() || picture.levels.size() > 32) {
    return std::unexpected(std::string("a texture pack picture has no levels to copy"));
  }
  std::vector<VkBufferImageCopy> regions;
  regions.reserve(picture.levels.size());
  for (std::uint32_t i = 0; i < picture.levels.size(); ++i) {
    const gpu::pack::MipLevel& level = picture.levels[i];
    // A 100x30 picture must have levels of 100x30, 50x15, 25x7, 12x3, 6x1, 3x1 and 1x1; the floor
    // of 1 holds a side that the shift would bring to 0.
    const std::uint32_t w = std::max(1u, picture.width >> i);
    const std::uint32_t h = std::max(1u, picture.height >> i);
    // Widened before the multiplication, so that large sides do not wrap in 32 bits and pass the
    // size test.
    const std::uint64_t bytes = std::uint64_t{w} * h * 4;
    // The offset is tested first: the subtraction after it is unsigned and would wrap to a huge
    // remainder for an offset past the end.
    if (level.width != w || level.height != h || level.offset > picture.pixels.size() ||
        picture.pixels.size() - level.offset < bytes) {
      return std::unexpected(std::string("a texture pack picture's levels do not halve"));
    }
    // Row length and image height stay zero, which tells Vulkan that the level's rows are tightly
    // packed.
    VkBufferImageCopy region{};
    region.bufferOffset = offset + level.offset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
    region.imageExtent = {w, h, 1};
    regions.push_back(region);
  }
  return regions;
}

}  // namespace

// Tries three sources in order: the pack picture, an image already uploaded from the same texels,
// then a new upload into the current batch. The view returned is owned by the cache it came from,
// not by the caller.
HardwareResult<UnitTexture> VulkanRenderer::texture_from_texels(
    const gpu::raster::SampledTexture& t) {
  const std::uint64_t serial = batches_->batch_serial();
  if (t.pack_picture) {
    const PictureLimits limits{.max_image_size = traits_.max_image_size,
                               .scale = scale_,
                               .budget = traits_.picture_budget};
    // A picture that cannot be shown yet is no error: the draw goes on with the decoded texels
    // below.
    if (const std::optional<ShownPicture> shown =
            pictures_.show(picture_side_, t.pack_picture, t.width, t.height, serial, limits)) {
      return UnitTexture{.view = shown->view, .levels = shown->level, .pack_picture = true};
    }
  }
  // The cache goes by the texel vector's address, not its contents: equal texels in another vector
  // are uploaded again.
  const std::vector<std::uint32_t>* key = t.texels.get();
  if (key == nullptr) return std::unexpected(std::string("a texture came without its texels"));
  if (const auto at = uploaded_.find(key); at != uploaded_.end()) {
    // Renews the entry's age, which Hooks::evict measures in batches.
    at->second.last_used = serial;
    return UnitTexture{.view = at->second.image.view, .levels = at->second.extra_mips};
  }

  // Pending draws are flushed before the upload, so that the copy is not recorded in the midst of
  // them.
  flush_draws(FlushSite::UploadTexture);
  // Bounded by the vector's length, so that the memcpy cannot read past it: a count of 1400 over
  // 1024 texels copies 1024. The regions are built from this same count.
  const std::uint64_t count = std::min<std::uint64_t>(t.texel_count, key->size());
  // Room first: an image made now is already named by the batch.
  VELMOR_TRY(TexelRegions copy, texel_regions(0, t.width, t.height, t.mip_levels, count));
  VELMOR_TRY_STATUS(batches_->begin_batch());
  set_timing_category(TimingCategory::Upload);
  VELMOR_TRY(const std::uint64_t offset, reserve_upload(count * 4, TEXEL_UPLOAD_ALIGN));
  const GpuBuffer& upload = batches_->upload();
  std::memcpy(upload.mapped + offset, key->data(), static_cast<std::size_t>(count * 4));
  // Host writes to memory that is not coherent have to be flushed before the GPU may read them.
  VELMOR_TRY_STATUS(flush_if_needed(device_, upload));
  // mip_levels counts the levels beyond the base one, so a value of 3 makes an image of 4 levels.
  VELMOR_TRY(GpuImage image, create_image(device_, *batches_,
                                          ImageShape{.width = t.width,
                                                     .height = t.height,
                                                     .mip_levels = t.mip_levels + 1u,
                                                     .format = VK_FORMAT_R8G8B8A8_UNORM,
                                                     .usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                              VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                              VK_IMAGE_USAGE_SAMPLED_BIT,
                                                     .aspect = VK_IMAGE_ASPECT_COLOR_BIT}));
  // The regions were built from offset 0, before the place in the upload buffer was known; they
  // are moved to it here.
  for (VkBufferImageCopy& region : copy.regions) region.bufferOffset += offset;
  batches_->request_barrier();
  device_.v10.vkCmdCopyBufferToImage(
      batches_->command_buffer(), upload.buffer, image.image, VK_IMAGE_LAYOUT_GENERAL,
      static_cast<std::uint32_t>(copy.regions.size()), copy.regions.data());
  // The copy's writes still need a barrier before a shader samples them; the flag leaves that to
  // later code.
  texture_barrier_pending_ = true;

  // The entry shares ownership of the texels. While it lives, their address cannot be reused by
  // another vector, which would otherwise find this image under its key.
  uploaded_.emplace(key, UploadedTexture{.texels = t.texels,
                                         .count = static_cast<std::size_t>(count),
                                         .image = image,
                                         .extra_mips = t.mip_levels,
                                         .last_used = serial});
  return UnitTexture{.view = image.view, .levels = t.mip_levels};
}

// Copies the whole mip chain into a new image, through the batch's upload buffer or a buffer of
// its own. The image is handed to the caller and entered in no cache here, so the caller must see
// to its destruction.
HardwareResult<GpuImage> VulkanRenderer::upload_replacement(const gpu::pack::MipChain& picture) {
  flush_draws(FlushSite::UploadPicture);
  VELMOR_TRY_STATUS(batches_->begin_batch());
  set_timing_category(TimingCategory::Upload);
  const std::uint64_t size = picture.pixels.size();
  // Checked before a buffer or image is made, so a malformed chain fails with nothing to release.
  VELMOR_TRY(std::vector<VkBufferImageCopy> regions, picture_regions(picture, 0));

  std::optional<GpuBuffer> own;
  VkBuffer source = batches_->upload().buffer;
  std::uint64_t offset = 0;
  // In a buffer of its own the picture starts at offset 0, so the regions stand as they were
  // built; in the shared buffer they are moved by the reserved offset.
  if (size > PICTURE_OWN_BUFFER_SIZE || upload_used_ + size > PICTURE_OWN_BUFFER_USED) {
    VELMOR_TRY(own, create_host_buffer(device_, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false));
    std::memcpy(own->mapped, picture.pixels.data(), static_cast<std::size_t>(size));
    source = own->buffer;
    // The own buffer is released by hand: each failure from here until defer_free takes it must
    // destroy it first, so the error is not simply passed on by the macro.
    if (auto flushed = flush_if_needed(device_, *own); !flushed) {
      destroy_buffer(device_, *own);
      return std::unexpected(std::move(flushed.error()));
    }
  } else {
    VELMOR_TRY(offset, reserve_upload(size, TEXEL_UPLOAD_ALIGN));
    const GpuBuffer& upload = batches_->upload();
    std::memcpy(upload.mapped + offset, picture.pixels.data(), static_cast<std::size_t>(size));
    VELMOR_TRY_STATUS(flush_if_needed(device_, upload));
  }
  auto image =
      create_image(device_, *batches_,
                   ImageShape{.width = picture.width,
                              .height = picture.height,
                              .mip_levels = static_cast<std::uint32_t>(regions.size()),
                              .format = VK_FORMAT_R8G8B8A8_UNORM,
                              .usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                              .aspect = VK_IMAGE_ASPECT_COLOR_BIT});
  // No command names the own buffer yet, so it can be destroyed at once and not deferred.
  if (!image) {
    if (own) destroy_buffer(device_, *own);
    return std::unexpected(std::move(image.error()));
  }
  for (VkBufferImageCopy& region : regions) region.bufferOffset += offset;
  batches_->request_barrier();
  device_.v10.vkCmdCopyBufferToImage(batches_->command_buffer(), source, image->image,
                                     VK_IMAGE_LAYOUT_GENERAL,
                                     static_cast<std::uint32_t>(regions.size()), regions.data());
  texture_barrier_pending_ = true;
  // Read by this batch's copy: destroyed once the batch has completed.
  if (own) batches_->defer_free(batches_->batch_serial(), *own);
  return *image;
}

// Gives each of the three units a main and a twin view with their samplers. Texels serve both
// sides with one image, while a surface may give each side its own. Any failure drops the whole
// set.
HardwareResult<VulkanRenderer::UnitBindings> VulkanRenderer::bind_textures(
    const std::array<gpu::raster::SampledTexture, 3>& textures, std::size_t color_surface,
    std::uint32_t color_address, UnitPasses passes) {
  const Surface& target = surfaces_.at(color_surface);
  const std::uint32_t scale = target.scale;
  const std::uint32_t twin_scale = target.twin_scale;
  UnitBindings out;
  for (std::size_t unit = 0; unit < 3; ++unit) {
    const gpu::raster::SampledTexture& t = textures[unit];
    // Absent units keep the blank image and default sampler, so their bindings still hold real
    // handles; their mask bit stays clear.
    out.views[unit] = handle_bits(blank_image_.view);
    out.samplers[unit] = handle_bits(default_sampler_);
    out.twin_views[unit] = out.views[unit];
    out.twin_samplers[unit] = out.samplers[unit];
    if (!t.present) continue;
    UnitTexture texture;
    VkImageView twin_view = VK_NULL_HANDLE;
    if (t.surface_format == gpu::raster::NO_SURFACE_FORMAT) {
      VELMOR_TRY(texture, texture_from_texels(t));
      twin_view = texture.view;
    } else if (const std::optional<std::size_t> direct = direct_texture(t, color_surface)) {
      // The surface's own image is sampled, with no copy made of it.
      const Surface& from = surfaces_[*direct];
      texture.view = from.image.view;
      // For a draw that is recorded for replay, what counts is whether the tape holds the
      // surface's twin, not whether the twin is current now.
      const bool twin_holds =
          passes.replay_twin ? tapes_[current_tape_].holds(*direct) : from.twin_current;
      twin_view = from.twin && twin_holds ? from.twin->view : from.image.view;
      out.direct |= 1u << unit;
    } else {
      // An in-between draw draws only into the twins: its main view is never sampled.
      if (passes.mode != DrawMode::InBetween) {
        VELMOR_TRY(texture.view, texture_from_surface(t, false));
      }
      // A twin draw samples the twin's copy at once; a recorded one takes the view meant for the
      // replay, with the main view as its fallback argument.
      if (passes.twin_draw) {
        VELMOR_TRY(twin_view, texture_from_surface(t, true));
      } else if (passes.replay_twin) {
        VELMOR_TRY(twin_view, twin_texture_for_recording(t, texture.view));
      }
      // Each side borrows the other's view where it has none: an in-between draw has no main view,
      // a draw without twins no twin view.
      if (texture.view == VK_NULL_HANDLE) texture.view = twin_view;
      if (twin_view == VK_NULL_HANDLE) twin_view = texture.view;
    }
    const std::uint8_t filter = unit_filter_bits(t, color_address, device::self_linear());
    SamplerState state{
        .filter = filter,
        .wrap_s = t.wrap_s,
        .wrap_t = t.wrap_t,
        .mips = texture.levels,
        .lod_bias = unit_lod_bias(texture.levels, texture.pack_picture, scale, t.lod_bias)};
    VELMOR_TRY(const VkSampler sampler, samplers_.sampler_for(device_, state));
    VkSampler twin_sampler = sampler;
    // The bias depends on the target's scale, so a second sampler is needed just where the twin's
    // scale differs; the other sampler settings carry over.
    if ((passes.twin_draw || passes.replay_twin) && twin_scale != scale) {
      state.lod_bias = unit_lod_bias(texture.levels, texture.pack_picture, twin_scale, t.lod_bias);
      VELMOR_TRY(twin_sampler, samplers_.sampler_for(device_, state));
    }
    out.views[unit] = handle_bits(texture.view);
    out.samplers[unit] = handle_bits(sampler);
    out.twin_views[unit] = handle_bits(twin_view);
    out.twin_samplers[unit] = handle_bits(twin_sampler);
    // Units 0 and 2 present give a mask of 5.
    out.mask |= 1u << unit;
  }
  return out;
}

// Whether a present unit samples a surface whose twin is current. Units fed from texels do not
// count, nor do those whose address, size and format match no surface.
bool VulkanRenderer::reads_current_twin(
    const std::array<gpu::raster::SampledTexture, 3>& textures) const {
  return std::ranges::any_of(textures, [&](const gpu::raster::SampledTexture& t) {
    if (!t.present || t.surface_format == gpu::raster::NO_SURFACE_FORMAT) return false;
    const std::optional<SurfaceAt> at = find_surface(TextureKey{
        t.surface_address, t.width, t.height, static_cast<gpu::ColorFormat>(t.surface_format)});
    return at && surfaces_[at->index].twin_current;
  });
}

// The same search as reads_current_twin, but asking the current tape whether it holds the surface,
// since a replayed draw sees the twins as the tape leaves them.
bool VulkanRenderer::reads_tape_twin(
    const std::array<gpu::raster::SampledTexture, 3>& textures) const {
  const ReplayTape& tape = tapes_[current_tape_];
  return std::ranges::any_of(textures, [&](const gpu::raster::SampledTexture& t) {
    if (!t.present || t.surface_format == gpu::raster::NO_SURFACE_FORMAT) return false;
    const std::optional<SurfaceAt> at = find_surface(TextureKey{
        t.surface_address, t.width, t.height, static_cast<gpu::ColorFormat>(t.surface_format)});
    return at && tape.holds(at->index);
  });
}

void VulkanRenderer::clear_replaced() {
  // Recorded twin draws are drawn by the submission that the wait begins with; the renderer
  // keeps no other draws that could name a picture.
  pictures_.clear(picture_side_, [] {});
  // The tapes' draws may name the pictures.
  restart_tapes();
}

void VulkanRenderer::PictureSide::destroy_picture(GpuImage& image) {
  destroy_image(renderer_.device_, image);
}

// Submits first, since commands still being recorded may name a picture; waiting alone would not
// cover them.
HardwareStatus VulkanRenderer::PictureSide::wait_idle() {
  VulkanRenderer& r = renderer_;
  VELMOR_TRY_STATUS(r.batches_->submit_batch());
  VELMOR_TRY_STATUS(r.batches_->wait_for_batch());
  // vkDeviceWaitIdle needs the device's queues kept from other threads' use, so the queue lock is
  // held across it.
  std::lock_guard lock(*r.queue_lock_);
  if (const VkResult result = r.device_.v10.vkDeviceWaitIdle(r.device_.device);
      result != VK_SUCCESS) {
    return std::unexpected(device::vk_result_name(result));
  }
  return {};
}

void VulkanRenderer::Hooks::evict(std::uint64_t serial) {
  VulkanRenderer& r = renderer_;
  // Unused for hundreds of batches: no batch in flight reads them.
  if (texture_scan_due(serial)) {
    evict_unused(r.uploaded_, serial, TEXTURE_UNUSED_BATCHES,
                 [&](UploadedTexture& t) { destroy_image(r.device_, t.image); });
    // Copies made from surfaces age by the same rule, those for the main pictures and those for
    // the twins.
    for (SurfaceTextures* cache : {&r.surface_textures_, &r.twin_textures_}) {
      evict_unused(*cache, serial, TEXTURE_UNUSED_BATCHES,
                   [&](SurfaceTexture& t) { destroy_image(r.device_, t.image); });
    }
  }
  // Outside the scan's condition: the pictures are told of each serial, as their budget has to be
  // kept between scans too.
  r.pictures_.batch_submitted(r.picture_side_, serial, r.traits_.picture_budget);
}

}  // namespace velmor::vulkan::renderer
