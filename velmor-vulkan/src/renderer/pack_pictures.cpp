// Texture-pack pictures on the GPU.
#include "velmor-vulkan/src/renderer/pack_pictures.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "velmor-gpu/src/pack/mip_chain.hpp"
#include "velmor-gpu/src/pack/picture_build.hpp"
#include "velmor-gpu/src/pack/replacement_texture.hpp"
#include "velmor-vulkan/src/renderer/draw_call.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"

namespace velmor::vulkan::renderer {

// Moves replacement pictures from the CPU to the GPU and picks the level each is sampled at. A
// picture asked for by a draw waits in a pending map until its mip chain is built, then is
// uploaded and moved to the on-GPU map; until then the draw gets nothing and uses its own texels.
// Both maps are keyed by the picture's address, which stays unique because each entry shares
// ownership. Batch serials serve as the clock for ageing and retries, and batch_submitted has to
// run after each submission to renew the upload allowance and evict.
std::uint32_t picture_level(std::uint32_t picture_width, std::uint32_t picture_height,
                            std::uint32_t levels, std::uint32_t width, std::uint32_t height) {
  if (levels == 0) return 0;
  // The tighter axis decides: a 1024x512 picture for a 128x128 texture has ratios 8 and 4, so 4
  // gives level 2, sampled at 256x128. The inner limits avoid a division by zero, the outer one
  // keeps bit_width(ratio) - 1 from wrapping when the picture is smaller than the texture.
  const std::uint32_t ratio = std::max(
      1u, std::min(picture_width / std::max(width, 1u), picture_height / std::max(height, 1u)));
  const auto level = static_cast<std::uint32_t>(std::bit_width(ratio) - 1);
  return std::min(level, levels - 1);
}

std::uint32_t picture_size_limit(std::uint32_t max_image_size, std::uint32_t scale) {
  // Scale 5 wants 5120, rounded up to 8192, while scales 1 to 4 stay at 4096. The product is taken
  // in 64 bits so that a large scale can't wrap.
  const std::uint64_t wanted =
      std::max<std::uint64_t>(4096, std::bit_ceil(std::uint64_t{scale} * 1024));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(max_image_size, wanted));
}

void PackPictures::count_uses(std::span<const std::uint64_t> views, std::uint64_t serial) {
  for (auto& [key, shown] : on_gpu_) {
    if (std::ranges::binary_search(views, handle_bits(shown.image.view))) {
      // The larger serial is kept, so a late count for an older batch can't make a picture look
      // less recently used.
      shown.last_used = std::max(shown.last_used, serial);
    }
  }
}

std::optional<ShownPicture> PackPictures::show(
    PictureDevice& device, const std::shared_ptr<const gpu::pack::ReplacementTexture>& picture,
    std::uint32_t width, std::uint32_t height, std::uint64_t serial, const PictureLimits& limits) {
  const Key key = picture.get();
  if (const auto at = on_gpu_.find(key); at != on_gpu_.end()) {
    OnGpu& shown = at->second;
    shown.last_used = serial;
    return ShownPicture{shown.image.view,
                        picture_level(shown.width, shown.height, shown.levels, width, height)};
  }
  const PictureBudget& budget = limits.budget;
  // Only pictures not yet on the GPU get this far, so those already there go on being shown under
  // memory pressure. A refusal also leaves a pending entry's last_used alone, so one refused for
  // long enough ages out.
  if (bytes_ > budget.bytes / 8 * 7 || on_gpu_.size() > budget.entries / 8 * 7 ||
      serial < retry_serial_) {
    return std::nullopt;
  }
  Pending& pending = pending_[key];
  pending.picture = picture;
  pending.last_used = serial;
  const std::shared_ptr<const gpu::pack::MipChain> chain = gpu::pack::request_replacement_picture(
      picture, picture_size_limit(limits.max_image_size, limits.scale));
  if (!chain) return std::nullopt;

  // A picture too large by itself would fail at every try, so it is given up for good; the checks
  // further down only postpone.
  const std::uint64_t size = chain->pixels.size();
  if (chain->width > limits.max_image_size || chain->height > limits.max_image_size ||
      size > budget.bytes) {
    hardware_log().warn("a texture pack picture, {}x{}, is more than the GPU takes", chain->width,
                        chain->height);
    picture->give_up();
    pending_.erase(key);
    return std::nullopt;
  }
  // Spent for this batch, or no room left: the texels stand in for now.
  if (batch_time_ >= PICTURE_BATCH_TIME || batch_bytes_ >= PICTURE_BATCH_BYTES ||
      bytes_ + size > budget.bytes) {
    return std::nullopt;
  }
  const auto start = now();
  HardwareResult<GpuImage> image = device.upload_replacement(*chain);
  batch_time_ += std::chrono::duration_cast<std::chrono::nanoseconds>(now() - start);
  // The allowance is tested before an upload without counting its size, so one picture may
  // overshoot it: with 60 MiB of the 64 used, a 20 MiB picture still goes. Failed uploads are
  // charged too.
  batch_bytes_ += size;
  if (!image) {
    hardware_log().warn("a texture pack picture can't go on the GPU yet, {}", image.error());
    // The pending entry and its CPU copy stay for the retry: after a failure in batch 100, uploads
    // resume at batch 160.
    retry_serial_ = serial + PICTURE_RETRY_BATCHES;
    return std::nullopt;
  }
  // The GPU holds it now: the CPU copy goes.
  picture->release();
  pending_.erase(key);
  bytes_ += size;
  const auto levels = static_cast<std::uint32_t>(chain->level_count());
  const OnGpu& shown = on_gpu_[key] = OnGpu{.picture = picture,
                                            .image = *image,
                                            .last_used = serial,
                                            .bytes = size,
                                            .width = chain->width,
                                            .height = chain->height,
                                            .levels = levels};
  return ShownPicture{shown.image.view,
                      picture_level(shown.width, shown.height, shown.levels, width, height)};
}

void PackPictures::batch_submitted(PictureDevice& device, std::uint64_t serial,
                                   PictureBudget budget) {
  batch_time_ = std::chrono::nanoseconds{0};
  batch_bytes_ = 0;
  evict_unused(pending_, serial, PENDING_PICTURE_UNUSED_BATCHES,
               [](Pending& p) { p.picture->release(); });
  // This is the threshold at which show stops taking new pictures, so eviction starts where
  // uploads are held back.
  if (bytes_ <= budget.bytes / 8 * 7 && on_gpu_.size() <= budget.entries / 8 * 7) return;
  std::vector<PictureUse<std::uintptr_t>> uses;
  uses.reserve(on_gpu_.size());
  for (const auto& [key, entry] : on_gpu_) {
    uses.push_back({entry.last_used, reinterpret_cast<std::uintptr_t>(key), entry.bytes});
  }
  for (const std::uintptr_t evicted :
       pictures_to_evict(std::move(uses), bytes_, on_gpu_.size(), budget, serial)) {
    const auto at = on_gpu_.find(reinterpret_cast<Key>(evicted));
    // Unused for more than 60 batches: no batch in flight reads it.
    device.destroy_picture(at->second.image);
    // Bounded so that the unsigned total can't wrap below zero.
    bytes_ -= std::min(bytes_, at->second.bytes);
    on_gpu_.erase(at);
  }
}

void PackPictures::release_pending() {
  for (auto& [key, pending] : pending_) pending.picture->release();
  pending_.clear();
}

void PackPictures::clear(PictureDevice& device, const std::function<void()>& before_destroying) {
  release_pending();
  retry_serial_ = 0;
  if (on_gpu_.empty()) return;
  if (auto idle = device.wait_idle(); !idle) {
    hardware_log().warn("clear_replaced: device_wait_idle failed ({}), skipping image destruction",
                        idle.error());
    // The GPU may still be reading the images, so they stay in the map with their bytes counted,
    // and a later clear can try again.
    return;
  }
  // Runs while the views still exist, so whatever names them is dropped before they are destroyed.
  before_destroying();
  destroy_all(device);
}

void PackPictures::destroy_all(PictureDevice& device) {
  release_pending();
  // A new map, not an emptied one: nothing of the old one's buckets stays.
  std::unordered_map<Key, OnGpu> taken = std::exchange(on_gpu_, {});
  for (auto& [key, entry] : taken) device.destroy_picture(entry.image);
  bytes_ = 0;
}

}  // namespace velmor::vulkan::renderer
