// Pack pictures over a fake device: the level a texture samples, the size limit, the budgets,
// the retry after a failed upload, the per-batch allowance and the clearing of the GPU's
// pictures.
#include "velmor-vulkan/src/renderer/pack_pictures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/pack/mip_chain.hpp"
#include "velmor-gpu/src/pack/replacement_texture.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Drives PackPictures through show, batch_submitted and clear against a fake device that records
// uploads, destroyed views and waits, so no GPU is needed. Records come from ready_picture with
// their pixels in place, or are set by hand to Loading; show uploads a picture, notes it as
// pending or refuses it. Batch serials are plain numbers passed in by the tests, so waits of 60
// and 120 batches take no real time. Table tests cover the level and limit arithmetic and the
// record's own transitions.
constexpr std::string_view TARGET = "velmor_gpu::raster::hardware";

TEST(PictureLevel, LargestWholeRatioCappedByTheLevels) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t level;
  };
  // Each row asks for a level of a 1024x1024 picture with 11 levels. At 300 the whole ratio is 3,
  // the largest power of two in it is 2, so level 1. The side with the smaller ratio decides:
  // 256x1024 gives 4 and 1, so level 0. A zero side gives the same level as a side of 1.
  for (const Case c : {Case{256, 256, 2}, Case{300, 300, 1}, Case{2048, 2048, 0}, Case{0, 256, 2},
                       Case{0, 0, 10}, Case{256, 1024, 0}, Case{1, 1, 10}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(picture_level(1024, 1024, 11, c.width, c.height), c.level);
  }
  // The ratio of 1024 asks for level 10: three levels cap it at 2, and a count of zero must give
  // 0, not wrap below it.
  EXPECT_EQ(picture_level(1024, 1024, 3, 1, 1), 2u);
  EXPECT_EQ(picture_level(1024, 1024, 0, 1, 1), 0u);
}

TEST(PictureSizeLimit, PowerOfTwoFromTheScaleCappedByTheDevice) {
  struct Case {
    std::uint32_t scale;
    std::uint32_t device;
    std::uint32_t limit;
  };
  // The limits fit 1024 times the scale, rounded up to a power of two and at least 4096: scale 5
  // gives 5120, so 8192. In the last two rows the device's maximum is lower and wins.
  for (const Case c : {Case{1, 16384, 4096}, Case{4, 16384, 4096}, Case{5, 16384, 8192},
                       Case{16, 32768, 16384}, Case{16, 8192, 8192}, Case{1, 2048, 2048}}) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(picture_size_limit(c.device, c.scale), c.limit);
  }
}

// Uploads that succeed or fail as told, with views counted from 1; waits that fail as told.
class FakePictureDevice final : public PictureDevice {
 public:
  HardwareResult<GpuImage> upload_replacement(const gpu::pack::MipChain& picture) override {
    // Recorded before the failure check, so a failed attempt counts as an upload too; the retry
    // test relies on this.
    uploads.push_back(picture.pixels.size());
    if (fail_uploads) return std::unexpected(std::string("could not create an image, BOOM"));
    GpuImage image;
    image.view = reinterpret_cast<VkImageView>(static_cast<std::uintptr_t>(uploads.size()));
    return image;
  }
  void destroy_picture(GpuImage& image) override {
    destroyed.push_back(reinterpret_cast<std::uintptr_t>(image.view));
    image = GpuImage{};
  }
  HardwareStatus wait_idle() override {
    ++waits;
    if (fail_wait) return std::unexpected(std::string("ERROR_DEVICE_LOST"));
    return {};
  }

  std::vector<std::uint64_t> uploads;  // bytes of each
  std::vector<std::uintptr_t> destroyed;
  int waits = 0;
  bool fail_uploads = false;
  bool fail_wait = false;
};

// A record whose picture is decoded already: `bytes` pixel bytes, one level of side x side.
std::shared_ptr<const gpu::pack::ReplacementTexture> ready_picture(std::uint32_t side,
                                                                   std::uint64_t bytes) {
  auto record = std::make_shared<const gpu::pack::ReplacementTexture>(
      std::filesystem::path("unused.png"), false, false, 0x1234);
  auto chain = std::make_shared<gpu::pack::MipChain>();
  chain->width = side;
  chain->height = side;
  // The byte count is independent of the side, so a test can break the size limit and the byte
  // budget separately: 8192 wide with 64 bytes, or 32 wide with 4097.
  chain->pixels.resize(static_cast<std::size_t>(bytes));
  chain->levels.push_back({0, side, side});
  std::lock_guard lock(record->load_mutex);
  record->load.state = gpu::pack::LoadState::Ready;
  record->load.picture = std::move(chain);
  return record;
}

gpu::pack::LoadState state_of(const gpu::pack::ReplacementTexture& record) {
  std::lock_guard lock(record.load_mutex);
  return record.load.state;
}

class PackPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velmor::testing::keep_log_lines(TARGET);
    // Warnings and up pass the filter. Taking the lines once here drops those of earlier tests, so
    // exact comparisons see only this test's.
    log::set_filter("warn");
    (void)velmor::testing::take_log_lines(TARGET);
  }
  std::optional<ShownPicture> show(
      const std::shared_ptr<const gpu::pack::ReplacementTexture>& picture, std::uint64_t serial) {
    // Asks at 16x16: a 32x32 picture would want level 1, but with a single level it gets 0.
    return pictures.show(device, picture, 16, 16, serial, limits);
  }

  FakePictureDevice device;
  PackPictures pictures;
  PictureLimits limits{.max_image_size = 4096, .scale = 1, .budget = {.bytes = 4096, .entries = 8}};
};

TEST_F(PackPicturesTest, APictureOfExactlyTheBudgetFitsOneByteMoreIsGivenUp) {
  const auto exact = ready_picture(32, 4096);
  const std::optional<ShownPicture> shown = show(exact, 5);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->level, 0u);  // one level only
  EXPECT_EQ(pictures.bytes(), 4096u);
  EXPECT_EQ(pictures.pending(), 0u);
  // Its CPU copy went with the upload.
  EXPECT_EQ(state_of(*exact), gpu::pack::LoadState::Idle);
  // A hit is found again without another upload.
  EXPECT_TRUE(show(exact, 6));
  EXPECT_EQ(device.uploads.size(), 1u);
  EXPECT_TRUE(velmor::testing::take_log_lines(TARGET).empty());

  // A second PackPictures starts with zero bytes, so the refusal comes from the picture's own
  // size, not from what `exact` uses. The device is shared, so its upload count staying at 1 shows
  // that none was tried.
  PackPictures other;
  const auto over = ready_picture(32, 4097);
  EXPECT_FALSE(other.show(device, over, 16, 16, 5, limits));
  EXPECT_EQ(velmor::testing::take_log_lines(TARGET),
            std::vector<std::string>{"a texture pack picture, 32x32, is more than the GPU takes"});
  EXPECT_EQ(state_of(*over), gpu::pack::LoadState::Failed);
  EXPECT_EQ(other.pending(), 0u);
  EXPECT_EQ(device.uploads.size(), 1u);
  // Given up for good: later draws keep their texels without another word.
  EXPECT_FALSE(other.show(device, over, 16, 16, 6, limits));
  EXPECT_TRUE(velmor::testing::take_log_lines(TARGET).empty());

  // Wider than the device's images: given up alike.
  const auto wide = ready_picture(8192, 64);
  EXPECT_FALSE(other.show(device, wide, 16, 16, 7, limits));
  EXPECT_EQ(state_of(*wide), gpu::pack::LoadState::Failed);
}

TEST_F(PackPicturesTest, AFailedUploadWaitsSixtyBatches) {
  const auto picture = ready_picture(16, 1024);
  device.fail_uploads = true;
  EXPECT_FALSE(show(picture, 100));
  EXPECT_EQ(velmor::testing::take_log_lines(TARGET),
            std::vector<std::string>{
                "a texture pack picture can't go on the GPU yet, could not create an image, BOOM"});
  EXPECT_EQ(pictures.retry_serial(), 160u);
  device.fail_uploads = false;
  // The failure at batch 100 holds back every attempt before 100 + 60 = 160, the rest of batch 100
  // included. Success at 160 also shows that the decoded pixels outlived the failed upload, as
  // nothing here decodes them anew.
  for (const std::uint64_t serial : {100u, 101u, 159u}) {
    EXPECT_FALSE(show(picture, serial)) << serial;
  }
  EXPECT_EQ(device.uploads.size(), 1u);
  EXPECT_TRUE(show(picture, 160));
  EXPECT_EQ(device.uploads.size(), 2u);
}

TEST_F(PackPicturesTest, UploadsOfABatchStopAtTheirTimeAndTheSeventhEighth) {
  auto now = std::chrono::steady_clock::time_point{};
  // Each reading moves this clock on by 1 ms, so a start and an end reading make an upload look 1
  // ms long, whatever the real time.
  pictures.set_clock([&] { return now += std::chrono::microseconds(1000); });
  const auto a = ready_picture(8, 256);
  const auto b = ready_picture(8, 256);
  const auto c = ready_picture(8, 256);
  // Each upload takes 1 ms: two fill the batch's 2 ms.
  EXPECT_TRUE(show(a, 1));
  EXPECT_TRUE(show(b, 1));
  EXPECT_FALSE(show(c, 1));
  EXPECT_EQ(state_of(*c), gpu::pack::LoadState::Ready);  // still wanted
  pictures.batch_submitted(device, 2, limits.budget);
  EXPECT_TRUE(show(c, 2));
  EXPECT_EQ(device.uploads.size(), 3u);

  // Past seven eighths of the bytes nothing more is asked for.
  limits.budget.bytes = 800;
  pictures.batch_submitted(device, 3, limits.budget);
  const auto d = ready_picture(8, 16);
  EXPECT_FALSE(show(d, 3));
  EXPECT_EQ(pictures.pending(), 0u);
  // A picture on the GPU is still shown.
  EXPECT_TRUE(show(a, 3));
}

TEST_F(PackPicturesTest, PendingPicturesAreReleasedAfter120Batches) {
  auto record = std::make_shared<const gpu::pack::ReplacementTexture>(
      std::filesystem::path("unused.png"), false, false, 0x99);
  {
    std::lock_guard lock(record->load_mutex);
    record->load.state = gpu::pack::LoadState::Loading;
  }
  EXPECT_FALSE(show(record, 10));
  EXPECT_EQ(pictures.pending(), 1u);
  {
    std::lock_guard lock(record->load_mutex);
    EXPECT_TRUE(record->load.wanted);
  }
  // Last asked for at batch 10: at 130 exactly 120 batches have passed and the picture stays, at
  // 131 it is one too many.
  pictures.batch_submitted(device, 130, limits.budget);
  EXPECT_EQ(pictures.pending(), 1u);
  pictures.batch_submitted(device, 131, limits.budget);
  EXPECT_EQ(pictures.pending(), 0u);
  std::lock_guard lock(record->load_mutex);
  // The release takes back the wish, not the decode, so the state stays Loading.
  EXPECT_FALSE(record->load.wanted);
  EXPECT_EQ(record->load.state, gpu::pack::LoadState::Loading);
}

TEST_F(PackPicturesTest, ClearingWaitsOnlyForPicturesOnTheGpuAndKeepsThemWhenTheWaitFails) {
  const auto loading = std::make_shared<const gpu::pack::ReplacementTexture>(
      std::filesystem::path("unused.png"), false, false, 0x77);
  {
    std::lock_guard lock(loading->load_mutex);
    loading->load.state = gpu::pack::LoadState::Loading;
  }
  EXPECT_FALSE(show(loading, 1));
  int dropped = 0;
  pictures.clear(device, [&] { ++dropped; });
  // With nothing on the GPU there is no reason to wait or to run the callback, but the pending
  // picture is dropped.
  EXPECT_EQ(device.waits, 0);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(pictures.pending(), 0u);

  const auto a = ready_picture(8, 256);
  const auto b = ready_picture(8, 256);
  ASSERT_TRUE(show(a, 2));
  ASSERT_TRUE(show(b, 2));
  device.fail_wait = true;
  // After a failed wait the GPU may still be reading the images, so none may be destroyed: both
  // pictures stay, with their 2 x 256 = 512 bytes.
  pictures.clear(device, [&] { ++dropped; });
  EXPECT_EQ(device.waits, 1);
  EXPECT_EQ(velmor::testing::take_log_lines(TARGET),
            std::vector<std::string>{"clear_replaced: device_wait_idle failed (ERROR_DEVICE_LOST), "
                                     "skipping image destruction"});
  EXPECT_EQ(dropped, 0);
  EXPECT_TRUE(device.destroyed.empty());
  EXPECT_EQ(pictures.on_gpu(), 2u);
  EXPECT_EQ(pictures.bytes(), 512u);

  device.fail_wait = false;
  pictures.clear(device, [&] { ++dropped; });
  EXPECT_EQ(device.waits, 2);
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(device.destroyed.size(), 2u);
  EXPECT_EQ(pictures.on_gpu(), 0u);
  EXPECT_EQ(pictures.bytes(), 0u);
  // The pictures go up again when asked for.
  const auto again = ready_picture(8, 256);
  EXPECT_TRUE(show(again, 3));
}

TEST(ReplacementTransitions, GiveUpAndRelease) {
  struct Case {
    gpu::pack::LoadState before;
    bool release;
    gpu::pack::LoadState after;
    bool keeps_picture;
  };
  // Release turns only Ready into Idle; a Failed record stays Failed, so a release can't revive a
  // picture given up. Giving up ends in Failed from both states tried, and no row keeps its
  // pixels.
  for (const Case c :
       {Case{gpu::pack::LoadState::Ready, true, gpu::pack::LoadState::Idle, false},
        Case{gpu::pack::LoadState::Loading, true, gpu::pack::LoadState::Loading, false},
        Case{gpu::pack::LoadState::Idle, true, gpu::pack::LoadState::Idle, false},
        Case{gpu::pack::LoadState::Failed, true, gpu::pack::LoadState::Failed, false},
        Case{gpu::pack::LoadState::Ready, false, gpu::pack::LoadState::Failed, false},
        Case{gpu::pack::LoadState::Loading, false, gpu::pack::LoadState::Failed, false}}) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.before) << (c.release ? " release" : " give up"));
    const auto record = ready_picture(4, 64);
    {
      std::lock_guard lock(record->load_mutex);
      record->load.state = c.before;
      record->load.wanted = true;
      // ready_picture filled in pixels, but only a Ready row should start with them.
      if (c.before != gpu::pack::LoadState::Ready) record->load.picture.reset();
    }
    if (c.release) {
      record->release();
    } else {
      record->give_up();
    }
    std::lock_guard lock(record->load_mutex);
    EXPECT_EQ(record->load.state, c.after);
    EXPECT_EQ(record->load.picture != nullptr, c.keeps_picture);
    if (c.before == gpu::pack::LoadState::Loading) {
      EXPECT_FALSE(record->load.wanted);
    }
  }
}

}  // namespace
}  // namespace velmor::vulkan::renderer
