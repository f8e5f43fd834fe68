// Finding the surface of a guest buffer or making it, and loading it from guest memory at its
// scale; the seam's texture and framebuffer searches.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "velmor-base/src/debug_format.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/guest_view.hpp"
#include "velmor-gpu/src/texture_format.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-vulkan/src/device/vk_result.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/surface_copies.hpp"
#include "velmor-vulkan/src/renderer/surface_pixels.hpp"
#include "velmor-vulkan/src/renderer/surface_selection.hpp"
#include "velmor-vulkan/src/renderer/upload_room.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Gives the renderer an image that agrees with a guest buffer, at the lowest cost that will do.
// surface_for finds or makes the surface and returns at once while it is valid. Otherwise
// settle_overlaps decides what happens to other surfaces drawn over the same bytes, and
// load_surface compares guest memory with the kept bytes, calling upload_surface if they differ.
// Validity lasts until batch_swapped, which makes each surface prove itself again. The searches at
// the end answer from the same list and load nothing.
constexpr VkImageUsageFlags COLOR_USAGE =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
    VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
// Without SAMPLED or STORAGE a shader cannot read a depth image directly; it is reached by copies,
// blits and as an attachment.
constexpr VkImageUsageFlags DEPTH_USAGE = VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                          VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                          VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
constexpr VkImageAspectFlags COLOR_ASPECT = VK_IMAGE_ASPECT_COLOR_BIT;
constexpr VkImageAspectFlags DEPTH_ASPECTS =
    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
// Vulkan wants the buffer offset of a copy to be a multiple of 4 for depth and stencil and of the
// texel size for colour; 16 satisfies both.
constexpr std::uint64_t UPLOAD_ALIGN = 16;
// A depth plane past either bound goes through a buffer of its own, so that one load cannot
// take most of a batch's upload buffer.
constexpr std::uint64_t OWN_BUFFER_PIXELS = 838860;
constexpr std::uint64_t OWN_BUFFER_BYTES = 0x2000000;
constexpr std::uint64_t LOGGED_OVERLAPS = 30;

// Shared by every renderer in the process. Relaxed order is enough, as the count numbers events
// and guards no other data.
std::atomic<std::uint64_t> overlap_events{0};

// Format, size and tiling count as well as the address, so several surfaces can cover the same
// guest bytes. settle_overlaps deals with those.
bool same_key(const Surface& s, const SurfaceKey& key) {
  return s.address == key.address && s.width == key.width && s.height == key.height &&
         s.tiled == key.tiled && s.format == key.format;
}

// The rows' bytes, cut to 32 bits as the overlap tests take them.
std::pair<std::uint32_t, std::uint32_t> tested_bytes(const Surface& s,
                                                     std::optional<RowWindow> window) {
  std::uint64_t from = 0;
  std::uint64_t to = s.byte_length();
  // A window that is empty or reversed gives length 0 instead of wrapping below zero. Rows 8 to 16
  // at a stride of 1024 give address + 8192 and length 8192.
  if (window) {
    from = std::uint64_t{window->first} * s.stride();
    to = window->end > window->first ? std::uint64_t{window->end} * s.stride() : from;
  }
  const std::uint64_t start = s.address + from;
  return {static_cast<std::uint32_t>(start),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(to - from, 0xFFFFFFFF))};
}

// Puts the scratch buffer back into the renderer on every way out.
class ScratchLoan {
 public:
  // Moves the vector out, so the renderer's own is empty during the loan and a second loan in that
  // time would find no storage. Giving it back keeps the capacity for the next load.
  explicit ScratchLoan(std::vector<std::uint8_t>& home) : home_(home), bytes_(std::move(home)) {}
  ~ScratchLoan() { home_ = std::move(bytes_); }
  ScratchLoan(const ScratchLoan&) = delete;
  ScratchLoan& operator=(const ScratchLoan&) = delete;
  [[nodiscard]] std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t>& home_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

void VulkanRenderer::Hooks::batch_swapped() {
  // The next batch fills its upload buffer from the front.
  renderer_.upload_used_ = 0;
  // Their offsets point into the submitted batch's upload buffer.
  renderer_.fragment_uniforms_.forget();
  renderer_.lut_uploads_.forget();
  renderer_.shading_.forget_batch();
  // Guest memory may change while nobody draws: every surface is compared again.
  for (Surface& s : renderer_.surfaces_) s.valid = false;
}

// The result is a position in surfaces_. The window narrows just the search for overlaps; a load
// covers the whole surface.
gpu::RendererResult<std::size_t> VulkanRenderer::surface_for(const gpu::MemoryContext& memory,
                                                             const SurfaceKey& key,
                                                             std::optional<RowWindow> window) {
  const auto found =
      std::ranges::find_if(surfaces_, [&](const Surface& s) { return same_key(s, key); });
  std::size_t index = static_cast<std::size_t>(found - surfaces_.begin());
  if (found == surfaces_.end()) {
    const SurfaceScales scales =
        surface_scales(key, scale_, traits_.color_blits && traits_.depth_blits,
                       device::one_x_bloom(), device::twin_scale());
    const GuestSpans spans{memory.linear_heap_base, memory.memory.physical().fcram().size()};
    // The key comes from the guest, so its address and scaled size are checked before an image is
    // made. A bad key returns an error and leaves the list as it was.
    VELMOR_TRY_STATUS(check_surface_key(key, spans, scales.scale, traits_.max_image_size));
    VELMOR_TRY(index, make_surface(key, scales));
  }
  // A valid surface skips the overlap search too, which keeps repeated requests within a batch
  // cheap.
  if (surfaces_[index].valid) return index;

  const std::vector<std::size_t> write_back = settle_overlaps(index, window);
  if (!write_back.empty()) {
    base::add_perf_count(base::PerfCount::WriteBackSyncs);
    const std::uint64_t event = overlap_events.fetch_add(1, std::memory_order_relaxed);
    // Events 0 to 29 are written to the log; later ones are just counted.
    if (event < LOGGED_OVERLAPS) {
      const Surface& s = surfaces_[index];
      const std::optional<RowRange> rows =
          window ? std::optional(RowRange{window->first, window->end}) : std::nullopt;
      waits_log().info(
          "BACK_OVERLAP #{}: req #{}(addr=0x{:08x}..0x{:08x} {}x{} {} tiled={} rows={} dirty={} "
          "stale={}) overlaps [{}]",
          event, index, s.address, s.end_address(), s.width, s.height, base::debug(s.format),
          s.tiled, base::debug(rows), base::debug(s.dirty), base::debug(s.stale),
          fmt::join(describe_overlap(surfaces_, write_back), ", "));
    }
    // load_surface reads guest memory, so what the other surfaces drew there has to arrive first.
    VELMOR_TRY_STATUS(write_back_surfaces(memory.memory, memory.linear_heap_base, write_back));
    VELMOR_TRY_STATUS(batches_->begin_batch());
  }
  VELMOR_TRY_STATUS(load_surface(memory, index));
  // Set last: a failed load is then tried again at the next request, and a batch swapped on the
  // way, which clears the flag on all surfaces, cannot undo it.
  surfaces_[index].valid = true;
  return index;
}

// Colour is held as RGBA8 whatever the guest format, so uploads convert the pixels and use 4 bytes
// for each.
ImageShape VulkanRenderer::surface_shape(const Surface& s, std::uint32_t scale) const {
  const bool depth = s.is_depth();
  return ImageShape{.width = s.width * scale,
                    .height = s.height * scale,
                    .mip_levels = 1,
                    .format = depth ? traits_.depth_format : VK_FORMAT_R8G8B8A8_UNORM,
                    .usage = depth ? DEPTH_USAGE : COLOR_USAGE,
                    .aspect = depth ? DEPTH_ASPECTS : COLOR_ASPECT};
}

// Nothing enters surfaces_ until all images exist, so a failure leaves no half-made surface
// behind.
gpu::RendererResult<std::size_t> VulkanRenderer::make_surface(const SurfaceKey& key,
                                                              SurfaceScales scales) {
  Surface s;
  s.address = key.address;
  s.width = key.width;
  s.height = key.height;
  s.format = key.format;
  s.tiled = key.tiled;
  s.scale = scales.scale;
  s.twin_scale = scales.twin_scale;
  const bool depth = s.is_depth();
  // Its images move to GENERAL with a barrier, which no rendering may be open around.
  flush_draws(FlushSite::MakeSurface);
  ImageShape shape = surface_shape(s, scales.scale);
  VELMOR_TRY(s.image, create_image(device_, *batches_, shape));
  // A scaled surface gets a second image at guest size, which uploads write and a blit then
  // enlarges. Where depth cannot be blitted there is none, and upload_depth writes the enlarged
  // planes itself.
  if (scales.scale > 1 && (!depth || traits_.depth_blits)) {
    shape.width = key.width;
    shape.height = key.height;
    shape.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    auto guest = create_image(device_, *batches_, shape);
    if (!guest) {
      // The surface is not in the list yet, so nothing else would free this image.
      destroy_image(device_, s.image);
      return std::unexpected(std::move(guest.error()));
    }
    s.guest_image = *guest;
  }
  texture_barrier_pending_ = true;
  // The vector may move its elements here, so a Surface reference taken before this call must not
  // be used after it.
  surfaces_.push_back(std::move(s));
  return surfaces_.size() - 1;
}

// Returns the surfaces whose drawn rows must reach guest memory before the wanted one is loaded.
// Those with another layout lose their claim on the bytes instead and will not be written back.
std::vector<std::size_t> VulkanRenderer::settle_overlaps(std::size_t index,
                                                         std::optional<RowWindow> window) {
  const Surface& wanted = surfaces_[index];
  const auto [start, length] = tested_bytes(wanted, window);
  std::vector<std::size_t> write_back;
  for (std::size_t i = 0; i < surfaces_.size(); ++i) {
    Surface& s = surfaces_[i];
    if (i == index || !s.dirty_overlap(start, length)) continue;
    // Stride alone does not settle it: 256 pixels of 4 bytes and 512 pixels of 2 bytes both give
    // 1024, yet the bytes mean different pixels.
    if (s.stride() == wanted.stride() && s.format == wanted.format && s.tiled == wanted.tiled) {
      write_back.push_back(i);
      continue;
    }
    // Another layout over the same bytes: the guest now means this buffer.
    s.dirty.reset();
    s.read_watched.reset();
    s.write_watched.reset();
    s.cleared.reset();
  }
  return write_back;
}

// Tries the cheapest way first: compare guest memory in place, then compare a copy of it, then
// upload. A stale surface skips both comparisons, since a match with its kept bytes would prove
// nothing about the image.
HardwareStatus VulkanRenderer::load_surface(const gpu::MemoryContext& memory, std::size_t index) {
  Surface& s = surfaces_[index];
  const std::uint64_t length = s.byte_length();
  if (!s.stale) {
    // Null means that the range cannot be viewed in place; the bytes are then copied out below.
    if (const std::uint8_t* in_place = gpu::raster::direct_view(memory, s.address, length)) {
      if (s.write_matches_contents(0, length, base::Bytes(in_place, length))) return {};
    }
  }
  ScratchLoan scratch(scratch_);
  std::vector<std::uint8_t>& bytes = scratch.bytes();
  bytes.resize(static_cast<std::size_t>(length));
  memory.memory.read_bytes(s.address, bytes);
  if (!s.stale && s.write_matches_contents(0, length, bytes)) return {};
  if (s.dirty) {
    // What it drew goes to guest memory first, merged with what the CPU wrote there.
    base::add_perf_count(base::PerfCount::WriteBackSyncs);
    VELMOR_TRY_STATUS(write_back_surfaces(memory.memory, memory.linear_heap_base, {index}));
    VELMOR_TRY_STATUS(batches_->begin_batch());
    // The write-back has changed guest memory, and the bytes read before it lack the drawn rows.
    memory.memory.read_bytes(s.address, bytes);
  }
  VELMOR_TRY_STATUS(upload_surface(s, bytes));
  // Kept only once the upload has succeeded. Earlier, a failed upload would leave bytes that match
  // guest memory while the image never got them, and the next load would skip it.
  s.keep_contents(bytes);
  return {};
}

HardwareStatus VulkanRenderer::upload_surface(Surface& s, base::Bytes bytes) {
  VELMOR_TRY_STATUS(batches_->begin_batch());
  // Pending draws must use the old contents, and copies cannot be recorded inside a rendering.
  flush_draws(FlushSite::LoadSurface);
  set_timing_category(TimingCategory::Upload);
  batches_->request_barrier();
  batches_->emit_barrier();
  const GpuImage& target = s.guest_image ? *s.guest_image : s.image;
  const std::uint32_t target_scale = s.guest_image ? 1 : s.scale;
  if (s.is_depth()) {
    VELMOR_TRY_STATUS(upload_depth(s, bytes, target, target_scale));
  } else {
    // A 64 by 32 surface takes 64 * 32 * 4 = 8192 bytes, even if its guest pixels have 2 bytes.
    const std::uint64_t size = std::uint64_t{s.width} * s.height * 4;
    VELMOR_TRY(const std::uint64_t offset, reserve_upload(size, UPLOAD_ALIGN));
    const GpuBuffer& upload = batches_->upload();
    color_pixels(bytes, std::get<gpu::ColorFormat>(s.format), s.width, s.height, s.tiled,
                 std::span(upload.mapped + offset, static_cast<std::size_t>(size)));
    // Memory that is not host-coherent must be flushed after the last write and before the GPU
    // reads it.
    VELMOR_TRY_STATUS(flush_if_needed(device_, upload));
    record_color_copy(device_, batches_->command_buffer(), upload.buffer, offset, target, s.width,
                      s.height);
  }
  // The blit reads what the copy has just written, so a barrier has to stand between them. Without
  // a guest-size image the copy was already at full scale and nothing is left to enlarge.
  if (s.scale > 1) {
    batches_->request_barrier();
    batches_->emit_barrier();
    if (s.guest_image) {
      record_blit_up(device_, batches_->command_buffer(), *s.guest_image, s.image, s.width,
                     s.height, s.scale, s.is_depth() ? DEPTH_ASPECTS : COLOR_ASPECT);
    }
  }
  // Whatever reads or draws into the image next waits for the copies.
  batches_->request_barrier();
  texture_barrier_pending_ = true;
  s.contents_changed();
  // The load reached the main image alone, so the twin is out of date.
  s.twin_current = false;
  return {};
}

HardwareStatus VulkanRenderer::upload_depth(Surface& s, base::Bytes bytes, const GpuImage& target,
                                            std::uint32_t scale) {
  const std::uint32_t width = s.width * scale;
  const std::uint32_t height = s.height * scale;
  const std::uint64_t n = std::uint64_t{width} * height;
  // Each pixel takes 4 bytes in the depth plane and 1 in the stencil plane: 64 by 32 pixels at
  // scale 1 need 5 * 2048 = 10240 bytes.
  const std::uint64_t size = 5 * n;
  const bool float_depth = traits_.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT;
  const auto fill = [&](std::uint8_t* at) {
    depth_planes(bytes, s.bytes_per_pixel(), s.width, s.height, scale, float_depth,
                 std::span(at, static_cast<std::size_t>(size)));
  };
  // The pixels are counted at the target's scale. A 240 by 400 surface written at scale 3 has 720
  // * 1200 = 864000 and takes its own buffer; at scale 1 its 96000 stay below the first bound. The
  // second bound adds UPLOAD_ALIGN as room for padding.
  if (n > OWN_BUFFER_PIXELS || size + upload_used_ + UPLOAD_ALIGN > OWN_BUFFER_BYTES) {
    VELMOR_TRY(GpuBuffer own,
               create_host_buffer(device_, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false));
    fill(own.mapped);
    if (auto flushed = flush_if_needed(device_, own); !flushed) {
      // No command refers to the buffer yet, so it can be destroyed at once.
      destroy_buffer(device_, own);
      return flushed;
    }
    record_depth_copy(device_, batches_->command_buffer(), own.buffer, 0, target, width, height);
    // The copy is just recorded here and the GPU reads the buffer later, so it is freed with the
    // batch, not on return.
    batches_->defer_free(batches_->batch_serial(), own);
    return {};
  }
  VELMOR_TRY(const std::uint64_t offset, reserve_upload(size, UPLOAD_ALIGN));
  const GpuBuffer& upload = batches_->upload();
  fill(upload.mapped + offset);
  VELMOR_TRY_STATUS(flush_if_needed(device_, upload));
  record_depth_copy(device_, batches_->command_buffer(), upload.buffer, offset, target, width,
                    height);
  return {};
}

// The offset counts from the start of the current batch's upload buffer and means nothing once the
// batch is swapped.
HardwareResult<std::uint64_t> VulkanRenderer::reserve_upload(std::uint64_t size,
                                                             std::uint64_t align) {
  return renderer::reserve_upload(upload_used_, size, align, batches_->upload().size);
}

std::optional<SurfaceAt> VulkanRenderer::find_surface(const TextureKey& key) const {
  return renderer::find_surface(surfaces_, key);
}

std::optional<TextureSurface> VulkanRenderer::texture_surface_state(const TextureKey& key) const {
  return renderer::texture_surface_state(surfaces_, key);
}

std::optional<gpu::TextureSurfaceState> VulkanRenderer::texture_surface_state(
    std::uint32_t address, std::uint32_t width, std::uint32_t height, gpu::ColorFormat format) {
  const auto at = texture_surface_state(TextureKey{address, width, height, format});
  if (!at) return std::nullopt;
  return gpu::TextureSurfaceState{at->index, at->first_row};
}

// Depth formats find nothing. A height of 1 asks just for the row at the address, so the caller
// need not know how tall the surface is.
std::optional<std::size_t> VulkanRenderer::find_surface(std::uint32_t address, std::uint32_t width,
                                                        gpu::SurfaceFormat format) {
  const auto* colour = std::get_if<gpu::ColorFormat>(&format);
  if (colour == nullptr) return std::nullopt;
  const auto at = find_surface(TextureKey{address, width, 1, *colour});
  if (!at) return std::nullopt;
  return at->index;
}

std::optional<gpu::SurfaceMatch> VulkanRenderer::write_matches_surface(
    std::uint32_t address, std::uint32_t min_width, std::uint32_t rows, std::uint32_t width,
    std::uint32_t format, base::Bytes bytes) {
  const FramebufferKey key{address, min_width, rows, width, gpu::color_format_from_code(format)};
  const auto match = framebuffer_surface(surfaces_, key, bytes);
  if (!match) return std::nullopt;
  // Only a surface whose picture was captured since it last changed stands for the screen.
  Surface& s = surfaces_[match->index];
  // A picture that is not current ends the search, even if there is a copy; the copy counts just
  // when there is no picture.
  if (s.screen_image) {
    if (s.screen_image->state != ScreenImageState::Current) return std::nullopt;
  } else if (s.screen_copy && s.screen_copy->copy.current) {
    // Its batch turns the copy into a picture when it retires.
    s.screen_copy->taken = true;
  } else {
    return std::nullopt;
  }
  return gpu::SurfaceMatch{match->index, match->equal};
}

}  // namespace velmor::vulkan::renderer
