// The menus' texture store without a window: what it refuses, what a drop before any frame
// leaves, and a handle that outlives its store.
#include "velmor/src/menus/kit/texture_store.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmor::menus::kit {
namespace {

TEST(TextureStore, RefusesPicturesItCannotSendWhole) {
  struct Case {
    const char* what;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t bytes;
  };
  const std::vector<Case> cases = {
      {"no width", 0, 4, 0},
      {"fewer bytes than the sides ask", 2, 2, 15},
      {"a side past the largest texture", TextureStore::MAX_SIDE + 1, 1,
       (TextureStore::MAX_SIDE + 1) * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureStore store;
    const std::vector<std::uint8_t> pixels(c.bytes, 0xFF);
    EXPECT_FALSE(store.load(c.width, c.height, pixels));
    std::vector<velmor::present::OverlayTextureUpdate> updates;
    std::vector<std::uint64_t> frees;
    store.take(updates, frees);
    EXPECT_TRUE(updates.empty());
    EXPECT_TRUE(frees.empty());
  }
}

TEST(TextureStore, ATextureDroppedBeforeItsFrameIsNeitherSentNorFreed) {
  TextureStore store;
  const std::vector<std::uint8_t> pixels(4, 0xFF);
  UiTexture kept = store.load(1, 1, pixels);
  {
    const UiTexture dropped = store.load(1, 1, pixels);
  }
  std::vector<velmor::present::OverlayTextureUpdate> updates;
  std::vector<std::uint64_t> frees;
  store.take(updates, frees);
  ASSERT_EQ(updates.size(), 1U);
  EXPECT_EQ(updates[0].texture_id, kept.key());
  EXPECT_TRUE(frees.empty());

  // Moved, the texture is freed once, by its last holder.
  UiTexture moved = std::move(kept);
  EXPECT_FALSE(kept);
  moved = UiTexture();
  store.take(updates, frees);
  EXPECT_EQ(frees, (std::vector<std::uint64_t>{3}));
}

TEST(TextureStore, AHandleMayOutliveItsStore) {
  auto store = std::make_unique<TextureStore>();
  const std::vector<std::uint8_t> pixels(4, 0xFF);
  UiTexture texture = store->load(1, 1, pixels);
  store.reset();
  EXPECT_TRUE(texture);
  texture = UiTexture();  // nothing left to tell
  EXPECT_FALSE(texture);
}

}  // namespace
}  // namespace velmor::menus::kit
