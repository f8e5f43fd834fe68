// The record's mutex is held only to settle: decoding runs without it, and whoever changed the
// record meanwhile decides what the outcome is worth.
#include "velmor-gpu/src/pack/picture_build.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <span>
#include <utility>
#include <variant>

#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/pack/brightness_alpha.hpp"
#include "velmor-gpu/src/pack/png_read.hpp"
#include "velmor-gpu/src/pools.hpp"

namespace velmor::gpu::pack {
namespace {

// Turns a replacement record into a chain of mip levels on the pool and keeps the progress in the
// record's load state. The first request moves Idle to Loading and queues a job that holds only a
// weak pointer; the job decodes or generates the picture, then settles the record as Ready, Failed
// or Idle again. Later requests read that state under the same mutex and start nothing while it is
// Loading, Ready or Failed.
log::Logger& build_log() {
  static auto& logger = log::logger("velmor_gpu::pack");
  return logger;
}

}  // namespace

std::shared_ptr<const MipChain> request_replacement_picture(
    const std::shared_ptr<const ReplacementTexture>& entry, std::uint32_t largest_side) {
  // The lock spans both the check for Idle and the change to Loading, so two simultaneous requests
  // cannot queue two builds.
  std::lock_guard lock(entry->load_mutex);
  ReplacementLoad& load = entry->load;
  switch (load.state) {
    case LoadState::Idle: {
      load.state = LoadState::Loading;
      load.wanted = true;
      std::weak_ptr<const ReplacementTexture> weak = entry;
      const bool queued = texture_pack_pool().spawn([weak = std::move(weak), largest_side] {
        build_replacement_texture(weak, largest_side);
      });
      // A stopping pool builds nothing: the record stays as it was.
      if (!queued) {
        load.state = LoadState::Idle;
        load.wanted = false;
      }
      return nullptr;
    }
    case LoadState::Loading:
      // Asking again renews the wish for the picture; settling discards a finished one when wanted
      // is false.
      load.wanted = true;
      return nullptr;
    case LoadState::Ready:
      return load.picture;
    case LoadState::Failed:
      return nullptr;
  }
  return nullptr;
}

void build_replacement_texture(const std::weak_ptr<const ReplacementTexture>& entry,
                               std::uint32_t largest_side) {
  const std::shared_ptr<const ReplacementTexture> record = entry.lock();
  if (!record) return;  // its pack was dropped
  settle_replacement_build(*record, build_replacement_picture(*record, largest_side));
}

base::Result<MipChain, std::string> build_replacement_picture(const ReplacementTexture& entry,
                                                              std::uint32_t largest_side) {
  RgbaPicture picture;
  if (const std::filesystem::path* path = entry.file()) {
    VELMOR_TRY(auto decoded, read_png_picture(*path, entry.flip));
    picture = std::move(decoded);
    // A picture that brings any translucency of its own keeps its alpha untouched.
    if (entry.portrait && !any_pixel_not_opaque(picture.pixels, 4)) {
      alpha_from_brightness(std::span<std::uint8_t>(picture.pixels), picture.width, picture.height);
    }
  } else {
    const auto& source = std::get<std::shared_ptr<PictureSource>>(entry.source);
    VELMOR_TRY(auto made, source->make_picture());
    picture = std::move(made);
    // Widening before the multiplication keeps the byte count from wrapping at 32 bits. A 2 x 2
    // picture needs 16 bytes, so one with 4 is refused here.
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() < std::size_t{picture.width} * picture.height * 4) {
      return std::unexpected(std::string("it holds fewer pixels than its size"));
    }
  }
  return build_mip_chain(picture.width, picture.height, std::move(picture.pixels), largest_side);
}

void settle_replacement_build(const ReplacementTexture& entry,
                              base::Result<MipChain, std::string> outcome) {
  // Declared before the lock, so it is destroyed after it: the old picture's memory is freed once
  // the mutex is released.
  std::shared_ptr<const MipChain> released;
  std::lock_guard lock(entry.load_mutex);
  ReplacementLoad& load = entry.load;
  if (load.state == LoadState::Failed) return;
  released = std::move(load.picture);
  if (!outcome) {
    if (const std::filesystem::path* path = entry.file()) {
      build_log().warn("could not read the texture pack's {}, {}", path->string(), outcome.error());
    } else {
      build_log().warn("could not build HD replacement texture {:016X}, {}", entry.hash,
                       outcome.error());
    }
    load.state = LoadState::Failed;
    return;
  }
  if (load.state == LoadState::Loading && load.wanted) {
    load.picture = std::make_shared<const MipChain>(std::move(*outcome));
    load.state = LoadState::Ready;
    return;
  }
  // The finished picture is discarded, and the next request starts a new build.
  load.state = LoadState::Idle;
}

}  // namespace velmor::gpu::pack
