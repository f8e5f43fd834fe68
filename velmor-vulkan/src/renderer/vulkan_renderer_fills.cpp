// Memory fills repeated in the surfaces that hold the filled bytes: whole strips of rows cleared
// on the GPU, or a whole surface cleared to one value that guest memory can be compared with.
#include <array>
#include <climits>
#include <cstdint>
#include <span>

#include "velmor-gpu/src/pattern.hpp"
#include "velmor-vulkan/src/device/vulkan_functions.hpp"
#include "velmor-vulkan/src/renderer/fill_tracking.hpp"
#include "velmor-vulkan/src/renderer/vulkan_renderer.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Turns a fill of guest memory into GPU clears, so that the surfaces it covers need no upload.
// fill_memory walks the surfaces and takes one of two paths: a strip of rows goes through
// clear_surface_rows, inside a rendering of its own, and a wholly covered surface through
// record_image_clear, outside any rendering. Both paths flush the pending draws, emit a barrier
// before the clear and request one after it. A clear writes one value, so bytes that do not repeat
// from pixel to pixel leave the surface to be compared with guest memory again.
constexpr VkImageAspectFlags DEPTH_AND_STENCIL =
    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// Packs the first bytes lowest first: {0x44, 0x33, 0x22, 0x11} gives 0x11223344. A 2-byte pattern
// leaves the upper half zero, so the word alone does not tell how long the pattern was.
std::uint32_t pattern_word(std::span<const std::uint8_t> pattern) {
  std::uint32_t v = 0;
  // The bound of 4 also keeps the shift below 32, past which it is undefined for a 32-bit value.
  for (std::size_t i = 0; i < pattern.size() && i < 4; ++i)
    v |= std::uint32_t{pattern[i]} << (8 * i);
  return v;
}

// Clamps instead of casting, because a size of exactly 2^32 would be cut to 0 and look like an
// empty fill.
std::uint32_t length_of(base::Bytes filled) {
  return filled.size() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(filled.size());
}

}  // namespace

// Vulkan forbids these clear commands inside a rendering, so the caller flushes the draws first.
// The image must be in GENERAL, and its single mip level and layer are cleared whole.
void VulkanRenderer::record_image_clear(VkImage image, bool depth, const VkClearValue& value) {
  const VkCommandBuffer cb = batches_->command_buffer();
  if (depth) {
    const VkImageSubresourceRange all{DEPTH_AND_STENCIL, 0, 1, 0, 1};
    device_.v10.vkCmdClearDepthStencilImage(cb, image, VK_IMAGE_LAYOUT_GENERAL, &value.depthStencil,
                                            1, &all);
  } else {
    const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    device_.v10.vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_GENERAL, &value.color, 1, &all);
  }
}

// Clears the guest rows from first up to, but not including, end. The scale belongs to the image
// behind view, not to the surface, since the twin is cleared through here too and may have another
// scale.
void VulkanRenderer::clear_surface_rows(std::size_t index, VkImageView view, std::uint32_t first,
                                        std::uint32_t end, std::span<const std::uint8_t> pattern,
                                        std::uint32_t scale) {
  const Surface& s = surfaces_.at(index);
  ++row_clears_;
  const bool depth = s.is_depth();
  auto attachment =
      device::vk_struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  attachment.imageView = view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  // LOAD keeps the rows outside the rectangle; any other load operation could lose them.
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  auto info = device::vk_struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0}, {scale * s.width, scale * s.height}};
  info.layerCount = 1;
  if (depth) {
    info.pDepthAttachment = &attachment;
    info.pStencilAttachment = &attachment;
  } else {
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &attachment;
  }
  const VkCommandBuffer cb = batches_->command_buffer();
  device_.v13.vkCmdBeginRendering(cb, &info);
  const VkImageAspectFlags aspects =
      depth ? DEPTH_AND_STENCIL : VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT};
  const VkClearAttachment clear{.aspectMask = aspects,
                                .colorAttachment = 0,
                                .clearValue = fill_clear_value(s.format, pattern)};
  // Guest rows are held bottom-up.
  const VkClearRect rect{.rect = {{0, static_cast<std::int32_t>((s.height - end) * scale)},
                                  {scale * s.width, (end - first) * scale}},
                         .baseArrayLayer = 0,
                         .layerCount = 1};
  // For a surface 32 rows high at scale 2, guest rows 8 to 16 become a rectangle at y = (32 - 16)
  // * 2 = 32 that is (16 - 8) * 2 = 16 high.
  device_.v10.vkCmdClearAttachments(cb, 1, &clear, 1, &rect);
  device_.v13.vkCmdEndRendering(cb);
}

base::Status<std::string> VulkanRenderer::fill_memory(std::uint32_t start, base::Bytes filled) {
  const std::size_t count = surfaces_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Surface& s = surfaces_[i];
    const std::uint32_t b = s.bytes_per_pixel();
    if (const std::optional<RowRange> rows = s.tile_rows_of_range(start, length_of(filled))) {
      // Modulo 2^64 the surface's address cancels: the rows start where the fill does or later.
      const std::uint64_t offset = rows->first * s.stride() + std::uint64_t{s.address} - start;
      // With 256 pixels of 4 bytes the stride is 1024. A fill of 8192 bytes from address + 8192
      // that yields rows 8 to 16 has offset 8 * 1024 + address - start = 0 and length 8 * 1024 =
      // 8192.
      const std::uint64_t length = (rows->end - rows->first) * s.stride();
      // subspan must stay inside the filled bytes, so rows that end past them are left alone.
      if (offset + length > filled.size()) continue;
      const auto span =
          filled.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
      if (!repeats_with_period(span, b)) {
        s.valid = false;
        continue;
      }
      const auto pattern = span.first(b);
      VELMOR_TRY_STATUS(batches_->begin_batch());
      // Draws still pending belong before the fill, and the clear begins a rendering, which cannot
      // nest in an open one.
      flush_draws(FlushSite::FillRows);
      set_timing_category(TimingCategory::Clear);
      batches_->request_barrier();
      batches_->emit_barrier();
      clear_surface_rows(i, s.image.view, rows->first, rows->end, pattern, s.scale);
      if (interpolating_ && recording_tape_) {
        // The twin's rows are cleared when the tape is replayed.
        if (ReplayTape& tape = tapes_[current_tape_]; tape.holds(i) && !tape.given_up()) {
          // The pattern is stored by value because the span views the caller's bytes. Its length
          // goes along since the word cannot show it.
          tape.steps.emplace_back(FillStep{.surface = i,
                                           .first = rows->first,
                                           .end = rows->end,
                                           .pattern = pattern_word(pattern),
                                           .pattern_bytes = static_cast<std::uint32_t>(b)});
          tape.count_target_use(i);
        }
      } else if (s.twin_current) {
        // No tape will repeat this fill, so a twin that is up to date has to be cleared now, at
        // its own scale.
        clear_surface_rows(i, s.twin ? s.twin->view : s.image.view, rows->first, rows->end, pattern,
                           s.twin_scale);
      }
      batches_->request_barrier();
      texture_barrier_pending_ = true;
      // Kept bytes that are already this one value everywhere need no change. Otherwise the filled
      // rows are patched in guest order, not flipped, so that a later comparison with guest memory
      // still matches.
      if (s.kept_value != pattern_word(pattern)) {
        (void)s.kept_contents();
        if (s.kept.size() == s.byte_length()) {
          gpu::fill_pattern(
              std::span(s.kept).subspan(static_cast<std::size_t>(rows->first * s.stride()),
                                        static_cast<std::size_t>(length)),
              pattern);
        }
      }
      follow_row_fill(s, *rows);
      s.contents_changed();
      continue;
    }
    // Passes over a surface that sticks out of the fill at either end. The sum is 64-bit so that a
    // fill reaching the top of the address space does not wrap.
    if (s.address < start || std::uint64_t{start} + filled.size() < s.end_address()) continue;
    const auto bytes = filled.subspan(s.address - start, static_cast<std::size_t>(s.byte_length()));
    if (bytes.size() < b || !repeats_with_period(bytes, b)) {
      s.forget_contents();
      if (recording_tape_) tapes_[current_tape_].unmark(i);
      continue;
    }
    const auto pattern = bytes.first(b);
    VELMOR_TRY_STATUS(batches_->begin_batch());
    flush_draws(FlushSite::FillWhole);
    set_timing_category(TimingCategory::Clear);
    batches_->request_barrier();
    batches_->emit_barrier();
    const VkClearValue value = fill_clear_value(s.format, pattern);
    record_image_clear(s.image.image, s.is_depth(), value);
    batches_->request_barrier();
    texture_barrier_pending_ = true;
    // Just the main image was cleared, so the twin no longer shows the same contents.
    s.twin_current = false;
    s.forget_contents();
    // Guest memory holds the value: the next use compares it and uploads nothing.
    s.kept_value = pattern_word(pattern);
    s.contents_changed();
    // Reads the count after contents_changed, so the recorded clear describes the surface for as
    // long as the count stays the same.
    s.last_clear = LastClear{.change_count = s.change_count, .value = value};
    if (recording_tape_) tapes_[current_tape_].unmark(i);
  }
  return {};
}

}  // namespace velmor::vulkan::renderer
