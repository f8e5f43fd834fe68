// The menus' textures: whole premultiplied updates, and frees of dropped handles.
#include "velmor/src/menus/kit/texture_store.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "velmor/src/app/ui_frame.hpp"

namespace velmor::menus::kit {

// Rounds to the nearest value: 200 at alpha 128 becomes (25600 + 127) / 255 = 100. Bytes after the
// last whole pixel are dropped.
std::vector<std::uint8_t> premultiplied_pixels(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint32_t alpha = rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c)
      out[i + c] = static_cast<std::uint8_t>((rgba[i + c] * alpha + 127) / 255);
    out[i + 3] = static_cast<std::uint8_t>(alpha);
  }
  return out;
}

UiTexture::~UiTexture() {
  release();
}

// The source's key becomes 0, so its destructor releases nothing and the texture keeps a single
// owner.
UiTexture::UiTexture(UiTexture&& other) noexcept
    : queue_(std::move(other.queue_)),
      key_(std::exchange(other.key_, 0)),
      width_(other.width_),
      height_(other.height_) {}

// The texture held so far is released before its key is overwritten. Without the self check, a
// self-move would release the very texture being kept.
UiTexture& UiTexture::operator=(UiTexture&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
    key_ = std::exchange(other.key_, 0);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

void* UiTexture::id() const {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(key_));
}

// Key 0 marks an empty handle, which makes a second call harmless. The queue is held weakly, so a
// handle may outlive the store; its release then queues nothing.
void UiTexture::release() {
  if (key_ == 0) return;
  if (const auto queue = queue_.lock()) {
    // A texture dropped before its frame was ever made needs no free.
    const auto pending =
        std::ranges::find(queue->updates, key_, &velmor::present::OverlayTextureUpdate::texture_id);
    if (pending != queue->updates.end()) {
      queue->updates.erase(pending);
    } else {
      queue->frees.push_back(key_);
    }
  }
  key_ = 0;
  queue_.reset();
}

// Returns an empty handle for a zero or too large side or for too few bytes, before a number is
// used up; surplus bytes are ignored. The product is computed in size_t so that it does not wrap
// at 32 bits.
UiTexture TextureStore::load(std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> rgba, std::uint8_t filter) {
  if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE) return {};
  const std::size_t bytes = std::size_t{width} * height * 4;
  if (rgba.size() < bytes) return {};
  const std::uint64_t key = app::ui_texture_key(next_number_++, true);
  queue_->updates.push_back({.texture_id = key,
                             .width = width,
                             .height = height,
                             .pixels = premultiplied_pixels(rgba.first(bytes)),
                             .position = std::nullopt,
                             .filter = filter});
  return {queue_, key, width, height};
}

// Appends to the caller's lists and empties the queue. From then on, dropping one of these
// textures finds no pending update and queues a free instead.
void TextureStore::take(std::vector<velmor::present::OverlayTextureUpdate>& updates,
                        std::vector<std::uint64_t>& frees) {
  updates.insert(updates.end(), std::make_move_iterator(queue_->updates.begin()),
                 std::make_move_iterator(queue_->updates.end()));
  queue_->updates.clear();
  frees.insert(frees.end(), queue_->frees.begin(), queue_->frees.end());
  queue_->frees.clear();
}

}  // namespace velmor::menus::kit
