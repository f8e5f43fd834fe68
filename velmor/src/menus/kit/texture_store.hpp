// The menus' own pictures as GUI textures: a loaded picture is one whole texture update in the
// next frame, and a dropped handle frees its texture in the frame after.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velmor-present/src/overlay_output.hpp"

namespace velmor::menus::kit {

// Straight RGBA8 to premultiplied, rounded.
[[nodiscard]] std::vector<std::uint8_t> premultiplied_pixels(std::span<const std::uint8_t> rgba);

namespace detail {
struct TextureQueue {
  std::vector<velmor::present::OverlayTextureUpdate> updates;
  std::vector<std::uint64_t> frees;
};
}  // namespace detail

// A texture of the store; it may outlive the store, which then has nothing to free.
class UiTexture {
 public:
  UiTexture() = default;
  ~UiTexture();
  UiTexture(UiTexture&& other) noexcept;
  UiTexture& operator=(UiTexture&& other) noexcept;
  UiTexture(const UiTexture&) = delete;
  UiTexture& operator=(const UiTexture&) = delete;

  [[nodiscard]] explicit operator bool() const { return key_ != 0; }
  [[nodiscard]] std::uint64_t key() const { return key_; }
  // The GUI's texture id: the key itself.
  [[nodiscard]] void* id() const;
  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }

 private:
  friend class TextureStore;
  UiTexture(std::weak_ptr<detail::TextureQueue> queue, std::uint64_t key, std::uint32_t width,
            std::uint32_t height)
      : queue_(std::move(queue)), key_(key), width_(width), height_(height) {}
  void release();

  std::weak_ptr<detail::TextureQueue> queue_;
  std::uint64_t key_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

class TextureStore {
 public:
  // Sides beyond this are refused, as the presenters would refuse them.
  static constexpr std::uint32_t MAX_SIDE = 8192;

  TextureStore() : queue_(std::make_shared<detail::TextureQueue>()) {}

  // Straight RGBA8 rows from the top; an empty handle for a zero or too large side, or fewer
  // bytes than width x height x 4.
  [[nodiscard]] UiTexture load(std::uint32_t width, std::uint32_t height,
                               std::span<const std::uint8_t> rgba, std::uint8_t filter = 1);
  // Moves what waits into the frame: the updates to apply and the keys to free.
  void take(std::vector<velmor::present::OverlayTextureUpdate>& updates,
            std::vector<std::uint64_t>& frees);

 private:
  std::shared_ptr<detail::TextureQueue> queue_;
  std::uint64_t next_number_ = 1;
};

}  // namespace velmor::menus::kit
