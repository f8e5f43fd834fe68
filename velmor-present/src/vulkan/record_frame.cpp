// Recording a frame slot's commands: the uploads of new host pictures, the clear, and the
// screens drawn in the layout.
#include <algorithm>

#include "velmor-present/src/vulkan/frame_rules.hpp"
#include "velmor-present/src/vulkan/gpu_objects.hpp"
#include "velmor-present/src/vulkan/vulkan_log.hpp"
#include "velmor-present/src/vulkan/vulkan_presenter.hpp"
#include "velmor-present/src/vulkan_overlay/overlay_painter.hpp"

namespace velmor::present::vulkan {
namespace {

// Keeps fractions of a pixel, unlike the integer scissor. The height stays positive, so y runs
// downwards as in Vulkan's framebuffer, and depth covers 0 to 1.
VkViewport viewport_of(const gpu::Rect& r) {
  return {r.x, r.y, r.width, r.height, 0.0F, 1.0F};
}

}  // namespace

// Records the whole frame in a fixed order: uploads and barriers, then the render pass with the
// screens and the overlay over them, then the capture. The `prepared` pictures must come from the
// same frame slot, because staging buffers and descriptor sets are picked by frame_slot_.
base::Status<std::string> VulkanPresenter::record_frame(
    VkCommandBuffer commands, VkFramebuffer framebuffer,
    const std::array<PreparedPicture, SCREEN_SLOTS>& prepared, bool right_eye_present,
    const OverlayOutput& overlay) {
  const auto& f = functions_.v10;
  auto begin = velmor::vulkan::device::vk_struct<VkCommandBufferBeginInfo>(
      VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  // The buffer is recorded anew for each submit. Beginning it also resets it, which the command
  // pool's reset flag permits.
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (const VkResult r = f.vkBeginCommandBuffer(commands, &begin); r != VK_SUCCESS) {
    // The overlay's updates wait for the next frame; its frees are still applied after this.
    OverlayOutput kept;
    kept.texture_updates = overlay.texture_updates;
    overlay_->defer_textures(kept);
    return std::unexpected(step_failure("begin command buffer", r));
  }

  // Copies and their barriers may not be recorded inside this render pass, so both the overlay's
  // and the screens' uploads come before it begins.
  VELMOR_TRY_STATUS(overlay_->upload(commands, frame_slot_, memory_properties_, overlay));
  record_uploads(commands, prepared);
  // Only surfaces need this barrier; own images get theirs in record_uploads.
  if (std::ranges::any_of(prepared, [](const PreparedPicture& p) {
        return p.kind == PreparedPicture::Kind::surface;
      })) {
    // The renderer's writes become visible to the screen draws.
    auto barrier =
        velmor::vulkan::device::vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    // A surface may have been written by a shader, as a colour attachment or by a transfer, so all
    // three kinds of write are covered. The stages below must include one that can perform each of
    // these accesses.
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                            VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    f.vkCmdPipelineBarrier(
        commands,
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT |
            VK_PIPELINE_STAGE_TRANSFER_BIT,
        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
  }

  // Opaque black shows wherever no fill, screen or overlay is drawn, also when a picture is
  // missing.
  const VkClearValue clear{.color = {.float32 = {0.0F, 0.0F, 0.0F, 1.0F}}};
  auto pass = velmor::vulkan::device::vk_struct<VkRenderPassBeginInfo>(
      VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  pass.renderPass = render_pass_;
  pass.framebuffer = framebuffer;
  pass.renderArea = {{0, 0}, extent_};
  pass.clearValueCount = 1;
  pass.pClearValues = &clear;
  f.vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
  // Fills go before the pieces, since a clear recorded later would wipe out the screens already
  // drawn.
  switch (frame_draw(settings.layout_kind)) {
    case FrameDraw::wide_then_pieces:
      record_fills(commands);
      record_pieces(commands, prepared, right_eye_present);
      break;
    case FrameDraw::pieces:
      record_pieces(commands, prepared, right_eye_present);
      break;
    case FrameDraw::special:
      record_special(commands, prepared);
      break;
  }
  // Painted last within the pass, so the overlay lies on top of the screens.
  overlay_->paint(commands, frame_slot_, overlay, extent_.width, extent_.height);
  f.vkCmdEndRenderPass(commands);
  // The pass has ended, so the target is now in its present layout and commands barred inside a
  // pass are allowed again.
  record_capture(commands, framebuffer);

  if (const VkResult r = f.vkEndCommandBuffer(commands); r != VK_SUCCESS) {
    return std::unexpected(step_failure("end command buffer", r));
  }
  return {};
}

// For each waiting host picture, moves the image to the transfer layout, copies the staging buffer
// into it and moves it to the layout that `sampled` names. A screen showing a surface or nothing
// is passed over even if an upload is pending. The image flags are only read here, not updated.
void VulkanPresenter::record_uploads(VkCommandBuffer commands,
                                     const std::array<PreparedPicture, SCREEN_SLOTS>& prepared) {
  const auto& f = functions_.v10;
  for (std::size_t k = 0; k < SCREEN_SLOTS; ++k) {
    const ScreenImage& image = screens_[k];
    if (!image.upload_pending || prepared[k].kind != PreparedPicture::Kind::own_image) continue;
    // An image that already holds a picture may still be sampled by the other slot's frame, so the
    // copy waits for fragment reads. A fresh image has no reads to wait for and starts from the
    // undefined layout; its lack of contents does not matter, as the copy covers the full extent.
    const bool kept = image.uploaded_once;
    const VkImageMemoryBarrier to_transfer = image_barrier(
        image.image, kept ? VK_ACCESS_SHADER_READ_BIT : 0, VK_ACCESS_TRANSFER_WRITE_BIT,
        kept ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    f.vkCmdPipelineBarrier(
        commands, kept ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
        VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &to_transfer);

    // Row length and image height stay zero, which tells Vulkan that the rows are tightly packed,
    // just as prepare_picture lays them out.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {image.width, image.height, 1};
    f.vkCmdCopyBufferToImage(commands, image.staging[frame_slot_].buffer, image.image,
                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);

    // Makes the copied pixels visible to this frame's draws; without it they could sample the
    // image before the copy is done or in the wrong layout.
    const VkImageMemoryBarrier to_read = image_barrier(
        image.image, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    f.vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                           VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                           &to_read);
  }
}

// Paints the wide layout's coloured boxes by clearing rectangles inside the running pass, which
// needs neither pipeline nor descriptor set.
void VulkanPresenter::record_fills(VkCommandBuffer commands) {
  const auto boxes =
      gpu::ScreenLayout::wide_pieces(extent_.width, extent_.height, settings.integer_scale);
  for (const gpu::LayoutBox& box : boxes) {
    const auto area = fill_area(box.rect, extent_);
    // Vulkan does not accept a clear rectangle without width or height, so a box that yields no
    // area is skipped.
    if (!area) continue;
    const auto colour = fill_colour(box.colour, surface_format_.format);
    VkClearAttachment attachment{};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // Counts within the subpass's colour attachments, not the framebuffer's list; the subpass has
    // just this one.
    attachment.colorAttachment = 0;
    attachment.clearValue.color = {.float32 = {colour[0], colour[1], colour[2], colour[3]}};
    const VkClearRect rect{*area, 0, 1};
    functions_.v10.vkCmdClearAttachments(commands, 1, &attachment, 1, &rect);
  }
}

// Draws each piece of the layout as one triangle clipped to its destination. A stereo piece
// samples both eyes in a single draw; all others sample one picture with the screen pipeline. A
// piece without a usable crop is left out, and the rest are still drawn.
void VulkanPresenter::record_pieces(VkCommandBuffer commands,
                                    const std::array<PreparedPicture, SCREEN_SLOTS>& prepared,
                                    bool right_eye_present) {
  const auto& f = functions_.v10;
  const auto& surface_sets = slots_[frame_slot_].surface_sets;
  // Combines a piece's source rectangle with the picture of its slot; the crop also carries the
  // descriptor set to bind.
  const auto crop_of = [&](ScreenSlot slot, const gpu::Rect& source) {
    const auto k = static_cast<std::size_t>(slot);
    return screen_source_crop(prepared[k], screens_[k], surface_sets[k], source);
  };
  const std::int32_t mode = filter_mode(settings.filter);
  const auto pieces = gpu::ScreenLayout::pieces(
      extent_.width, extent_.height, static_cast<gpu::LayoutKind>(settings.layout_kind),
      settings.top_width, settings.integer_scale, settings.swap_eyes, settings.stereo_mode,
      right_eye_present);
  for (const gpu::LayoutPiece& piece : pieces) {
    const SourceCrop crop = crop_of(piece_slot(piece.picture), piece.source);
    if (!crop.usable) continue;
    const VkViewport viewport = viewport_of(piece.destination);
    const VkRect2D scissor = scissor_of(piece.destination, extent_);
    if (piece.picture == gpu::PICTURE_TOP_STEREO) {
      const SourceCrop right = crop_of(ScreenSlot::right_eye, piece.source);
      // The stereo set is valid only if both eyes had a picture when write_stereo_set ran, so one
      // missing eye drops the whole piece.
      if (!right.usable) continue;
      const StereoCrop block =
          stereo_crop(crop, right, mode, settings.stereo_mode, settings.swap_eyes);
      const ScreenPipeline& p = pipeline(PipelineKind::stereo);
      f.vkCmdSetViewport(commands, 0, 1, &viewport);
      f.vkCmdSetScissor(commands, 0, 1, &scissor);
      f.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
      // Layout, set and push block must belong to the same pipeline. The stereo pipeline takes two
      // images and 80 bytes, the screen pipeline below one image and 36 bytes.
      f.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, p.layout, 0, 1,
                                &slots_[frame_slot_].stereo_set, 0, nullptr);
      f.vkCmdPushConstants(commands, p.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(block),
                           &block);
    } else {
      const Crop block = screen_crop(crop, mode);
      const ScreenPipeline& p = pipeline(PipelineKind::screen);
      f.vkCmdSetViewport(commands, 0, 1, &viewport);
      f.vkCmdSetScissor(commands, 0, 1, &scissor);
      f.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
      f.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, p.layout, 0, 1,
                                &crop.set, 0, nullptr);
      f.vkCmdPushConstants(commands, p.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(block),
                           &block);
    }
    // No vertex buffer is bound, so the vertex program has to produce the three corners itself;
    // viewport and scissor confine the triangle to the piece.
    f.vkCmdDraw(commands, 3, 1, 0, 0);
  }
}

// Draws a special screen with one triangle whose program samples the top and bottom pictures
// together. The canvas is placed as if it were the top screen, so only the top part of the
// computed layout is used.
void VulkanPresenter::record_special(VkCommandBuffer commands,
                                     const std::array<PreparedPicture, SCREEN_SLOTS>& prepared) {
  const auto& f = functions_.v10;
  const auto& surface_sets = slots_[frame_slot_].surface_sets;
  constexpr gpu::Rect WHOLE{0.0F, 0.0F, 1.0F, 1.0F};
  const SourceCrop top = screen_source_crop(prepared[0], screens_[0], surface_sets[0], WHOLE);
  const SourceCrop bottom = screen_source_crop(prepared[1], screens_[1], surface_sets[1], WHOLE);
  const gpu::ScreenLayout placement = gpu::ScreenLayout::compute(
      extent_.width, extent_.height, special_canvas(settings.layout_kind), settings.top_width,
      settings.integer_scale);
  // One program reads both pictures, so if either is missing nothing is drawn and the cleared
  // background stays. write_special_set likewise leaves its set unwritten when a picture is
  // absent.
  if (!top.usable || !bottom.usable || !placement.top_shown) return;

  const SpecialCrop block = special_crop(top, bottom, settings);
  const gpu::Rect rect{placement.top_position[0], placement.top_position[1], placement.top_size[0],
                       placement.top_size[1]};
  const VkViewport viewport = viewport_of(rect);
  const VkRect2D scissor = scissor_of(rect, extent_);
  // The special kinds share one set layout and one push size of 80 bytes, so the steps below are
  // the same whichever pipeline is chosen.
  const ScreenPipeline& p = pipeline(special_pipeline(settings.layout_kind));
  f.vkCmdSetViewport(commands, 0, 1, &viewport);
  f.vkCmdSetScissor(commands, 0, 1, &scissor);
  f.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
  f.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, p.layout, 0, 1,
                            &slots_[frame_slot_].special_set, 0, nullptr);
  f.vkCmdPushConstants(commands, p.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(block), &block);
  f.vkCmdDraw(commands, 3, 1, 0, 0);
}

}  // namespace velmor::present::vulkan
