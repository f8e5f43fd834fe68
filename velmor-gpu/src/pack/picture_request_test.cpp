// A renderer's requests for a pack picture on disk: nothing while the texture-pack pool builds
// it, then the chain of levels, which must equal the test's own halving.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/pictures/pictures.hpp"
#include "velmor-gpu/src/pack/picture_build.hpp"
#include "velmor-gpu/src/pack/texture_packs.hpp"
#include "velmor-gpu/testing/pack/pack_test_support.hpp"

namespace velmor::gpu::pack::test {
namespace {

namespace fs = std::filesystem;

// Opaque pictures halve to the rounded mean of each 2 x 2 block.
velmor::testing::Picture halved(const velmor::testing::Picture& p) {
  // Works for even sides only down to 2; a side of 1 would become 0, so the caller stops there.
  velmor::testing::Picture out(p.width / 2, p.height / 2);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      std::uint32_t texel = 0;
      for (int c = 0; c < 4; ++c) {
        std::uint32_t sum = 0;
        for (int i = 0; i < 4; ++i) {
          // i / 2 picks the row and i % 2 the column inside the block. For the first texel of a
          // picture 128 wide, i = 3 reads index 129.
          sum += (p.pixels[static_cast<std::size_t>((2 * y + i / 2) * p.width + 2 * x + i % 2)] >>
                  (c * 8)) &
                 0xFF;
        }
        // Adding 2 before dividing by 4 rounds to nearest: a sum of 6 gives 2, where plain
        // division would give 1.
        texel |= ((sum + 2) / 4) << (c * 8);
      }
      out.at(x, y) = texel;
    }
  }
  return out;
}

velmor::testing::Picture chain_level(const MipChain& chain, std::size_t index) {
  const MipLevel& level = chain.levels[index];
  velmor::testing::Picture out(static_cast<int>(level.width), static_cast<int>(level.height));
  // All levels share one byte buffer, and each level's offset marks where its rows begin.
  const std::uint8_t* p = chain.pixels.data() + level.offset;
  for (std::uint32_t& texel : out.pixels) {
    texel = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
            std::uint32_t{p[3]} << 24;
    p += 4;
  }
  return out;
}

// The pool's thread settles the record under this mutex, so the test must hold it even to read the
// state.
LoadState state_of(const ReplacementTexture& entry) {
  std::lock_guard lock(entry.load_mutex);
  return entry.load.state;
}

TEST(ReplacementRequest, APackPictureOnDiskArrivesAsItsChain) {
  TempFolder folder;
  velmor::testing::Picture picture(128, 128);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      // Red follows x, green follows y and blue mixes both, so swapped axes or channels would
      // show. The largest gradient value is 127 * 2 = 254, which stays inside its byte.
      picture.at(x, y) = static_cast<std::uint32_t>(x * 2) |
                         static_cast<std::uint32_t>(y * 2) << 8 |
                         static_cast<std::uint32_t>((x * 7 + y * 13) & 0xFF) << 16 | 0xFF000000;
    }
  }
  const fs::path pack = folder.path() / "pack";
  fs::create_directories(pack);
  ASSERT_TRUE(write_test_png((pack / "tex1_128x128_00000000DEADBEEF_0.png").c_str(),
                             rgba_png(128, 128, picture.pixels)));
  const auto packs = TexturePacks::load({pack});
  ASSERT_NE(packs, nullptr);
  const auto found = packs->pictures().find(0xDEADBEEF);
  ASSERT_NE(found, packs->pictures().end());
  // The build job holds only a weak pointer, so packs has to stay alive until the record has
  // settled.
  const std::shared_ptr<const ReplacementTexture>& entry = found->second;

  // The build runs on the pool, and may already be done by the next request.
  EXPECT_EQ(request_replacement_picture(entry, 64), nullptr);
  // Polls the state instead of repeating the request, and gives up after 60000 sleeps of a
  // millisecond so that a stuck build fails the test rather than hanging it.
  for (int i = 0; i < 60000 && state_of(*entry) == LoadState::Loading; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(state_of(*entry), LoadState::Ready);
  const std::shared_ptr<const MipChain> chain = request_replacement_picture(entry, 64);
  ASSERT_NE(chain, nullptr);
  // The same pointer must come back, which shows that a ready picture is handed out again and not
  // rebuilt.
  EXPECT_EQ(request_replacement_picture(entry, 64), chain);

  EXPECT_EQ(chain->width, 64U);
  EXPECT_EQ(chain->height, 64U);
  ASSERT_EQ(chain->level_count(), 7U);  // 64, 32, 16, 8, 4, 2, 1
  // The limit of 64 already halves the 128-pixel picture once, so level 0 is compared with the
  // first halving, not with the original.
  velmor::testing::Picture expected = halved(picture);
  for (std::size_t level = 0; level < chain->level_count(); ++level) {
    SCOPED_TRACE(level);
    EXPECT_TRUE(velmor::testing::pictures_within(chain_level(*chain, level), expected, 0,
                                                 "pack-request-level" + std::to_string(level)));
    if (expected.width > 1) expected = halved(expected);
  }
}

TEST(ReplacementRequest, ARequestWhileLoadingOnlyAsksAgain) {
  TempFolder folder;
  auto entry =
      std::make_shared<const ReplacementTexture>(folder.path() / "none.png", false, false, 3);
  {
    // The inner scope releases the mutex before the request below, which takes the same one.
    std::lock_guard lock(entry->load_mutex);
    entry->load.state = LoadState::Loading;
  }
  start_pack_lines();
  EXPECT_EQ(request_replacement_picture(entry, 64), nullptr);
  // A second build of the missing file would fail within this wait, logging and settling it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(take_pack_lines().empty());
  std::lock_guard lock(entry->load_mutex);
  EXPECT_EQ(entry->load.state, LoadState::Loading);
  EXPECT_TRUE(entry->load.wanted);
}

TEST(ReplacementRequest, AFailedRecordGivesNothing) {
  TempFolder folder;
  auto entry =
      std::make_shared<const ReplacementTexture>(folder.path() / "none.png", false, false, 3);
  start_pack_lines();
  // The first request returns nothing whatever the file is like; the failure shows only once the
  // pool has tried to read it.
  EXPECT_EQ(request_replacement_picture(entry, 64), nullptr);
  for (int i = 0; i < 60000 && state_of(*entry) == LoadState::Loading; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(state_of(*entry), LoadState::Failed);
  EXPECT_EQ(request_replacement_picture(entry, 64), nullptr);
  EXPECT_EQ(state_of(*entry), LoadState::Failed);
  // One warning in total: the request made after the failure neither starts another build nor logs
  // again.
  EXPECT_EQ(take_pack_lines().size(), 1U);
}

}  // namespace
}  // namespace velmor::gpu::pack::test
