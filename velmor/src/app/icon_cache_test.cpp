// The cached window icon in a scratch data folder: what a save leaves for the next load, and
// what is no icon.
#include "velmor/src/app/icon_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

using storage::testing::ScratchFolder;

seams::Picture gradient(std::uint32_t width, std::uint32_t height) {
  seams::Picture picture{.width = width, .height = height, .rgba = {}};
  for (std::uint32_t i = 0; i < width * height; ++i) {
    picture.rgba.insert(picture.rgba.end(),
                        {static_cast<std::uint8_t>(i), 0x40, static_cast<std::uint8_t>(i * 3),
                         static_cast<std::uint8_t>(255 - i)});
  }
  return picture;
}

TEST(IconCache, ASavedPictureLoadsBackAsItWas) {
  const ScratchFolder data;
  EXPECT_EQ(load_cached_icon(data.path()), std::nullopt);
  const seams::Picture picture = gradient(7, 5);
  save_cached_icon(data.path(), picture);
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "cache/rom_icon_v2.png"));
  const auto loaded = load_cached_icon(data.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 7U);
  EXPECT_EQ(loaded->height, 5U);
  EXPECT_EQ(loaded->rgba, picture.rgba);

  // A picture whose bytes do not fit its sides leaves the cached one.
  save_cached_icon(data.path(), seams::Picture{.width = 8, .height = 8, .rgba = {1, 2, 3}});
  save_cached_icon(data.path(), seams::Picture{.width = 0, .height = 0, .rgba = {}});
  const auto kept = load_cached_icon(data.path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->rgba, picture.rgba);
}

TEST(IconCache, WhatIsNoPngIsNoIconAndAnUnwritableFolderIsIgnored) {
  const ScratchFolder data;
  std::filesystem::create_directories(data / "cache");
  std::ofstream(data / "cache/rom_icon_v2.png") << "not a picture";
  EXPECT_EQ(load_cached_icon(data.path()), std::nullopt);

  // "cache" is a file here: nothing can be written under it, and nothing breaks.
  const ScratchFolder blocked;
  std::ofstream(blocked / "cache") << "x";
  save_cached_icon(blocked.path(), gradient(2, 2));
  EXPECT_EQ(load_cached_icon(blocked.path()), std::nullopt);
}

}  // namespace
}  // namespace velmor::app
