// The library picture: the fit into 2560 x 2560, the five formats, damaged and refused files
// with their messages, headers declaring huge pictures, and the loads over real threads and
// channels as the setting changes, a thread refused included.
#include "velmor/src/menus/library/background.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velmor-gpu/src/pack/png_write.hpp"
#include "velmor/src/menus/kit/texture_store.hpp"
#include "velmor/testing/camera/picture_writers_test_support.hpp"
#include "velmor/testing/menus/library/picture_writers_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::menus::library {
namespace {

namespace fs = std::filesystem;
using camera::testing::write_bytes;
using storage::testing::ScratchFolder;
using testing::Bytes;

// Checks the loader alone first and then the loads as frames drive them. The loader tests write
// small files into a scratch folder and compare sides, single pixels or the whole message. The
// later tests go through `PictureFrames`, which keeps an App, a texture store and counters, and
// calls the update once per `frame()`. Its `start` function can be replaced, which is how a test
// holds a thread back or refuses it, so the order of events does not rest on timing.
std::array<std::uint8_t, 4> pixel_of(const gpu::pack::RgbaPicture& p, std::uint32_t x,
                                     std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * p.width + x) * 4;
  return {p.pixels[at], p.pixels[at + 1], p.pixels[at + 2], p.pixels[at + 3]};
}

// Left half red, right half half-transparent blue.
std::array<std::uint8_t, 4> half_red(std::uint32_t x, std::uint32_t width) {
  // With a width of 8, columns 0 to 3 are red and 4 to 7 blue.
  return x < width / 2 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                       : std::array<std::uint8_t, 4>{0, 0, 255, 128};
}

// A failed encoding gives empty bytes, which then show up as a failed load in the test that uses
// them.
Bytes halves_png(std::uint32_t width, std::uint32_t height) {
  auto png = gpu::pack::encode_png_rgba(
      width, height, [width](std::uint32_t, std::span<std::uint32_t> row) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const auto c = half_red(x, width);
          // Red sits in the lowest byte and alpha in the highest: opaque red is 0xFF0000FF and the
          // half-transparent blue 0x80FF0000.
          row[x] = std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16 |
                   std::uint32_t{c[3]} << 24;
        }
      });
  return png ? *png : Bytes{};
}

TEST(LibraryPicture, PicturesOverTheSideAreFittedWithTheirAspectAndOthersKept) {
  const ScratchFolder dir;
  struct Case {
    std::uint32_t width, height, fitted_width, fitted_height;
  };
  // 5120 x 1000 is halved. 2560 x 2561 is one row too tall, and its width becomes 2560 x 2560 /
  // 2561, about 2559. 2560 x 2560 sits on the limit and is kept. 7000 x 2 would shrink to a height
  // of 0.73, and the result must still have one row.
  for (const Case c : {Case{5120, 1000, 2560, 500}, Case{2560, 2561, 2559, 2560},
                       Case{2560, 2560, 2560, 2560}, Case{7000, 2, 2560, 1}}) {
    const fs::path path = dir / "wide.png";
    ASSERT_TRUE(camera::testing::write_solid_png(path, c.width, c.height, 0xFF336699));
    const auto picture = load_library_background(path);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    EXPECT_EQ(picture->width, c.fitted_width) << c.width << "x" << c.height;
    EXPECT_EQ(picture->height, c.fitted_height) << c.width << "x" << c.height;
    // The colour was given as 0xFF336699 with red in the lowest byte, so it reads back as 99, 66,
    // 33, FF. A swap of red and blue would show here.
    EXPECT_EQ(pixel_of(*picture, 0, 0), (std::array<std::uint8_t, 4>{0x99, 0x66, 0x33, 0xFF}));
  }
}

TEST(LibraryPicture, PngJpegWebpBmpAndIconsDecodeAsStraightRgba) {
  const ScratchFolder dir;
  const auto pixel = [](std::uint32_t x, std::uint32_t) { return half_red(x, 8); };
  // A 24-bit icon has no alpha of its own, so its one clear pixel can come only from the icon's
  // mask.
  const auto opaque = [](std::uint32_t x, std::uint32_t y) {
    auto c = half_red(x, 8);
    c[3] = y == 0 && x == 7 ? 0 : 255;  // one clear pixel through the mask
    return c;
  };
  using testing::IconPart;
  struct Case {
    std::string name;
    Bytes bytes;
    std::uint32_t width, height;
    std::array<std::uint8_t, 4> right;  // the top right pixel
  };
  const std::array<std::uint8_t, 4> blue{0, 0, 255, 128};
  // The same pixel source gives alpha 255 from the 24-bit BMP and 128 from the 32-bit one. In
  // `png.ico` the 16 x 16 entry stands in the middle, so neither the first nor the last entry can
  // pass for the largest; in `dib.ico` 8 x 4 beats 4 x 4, and its top right pixel is the masked
  // one.
  const std::vector<Case> cases = {
      {"a.png", halves_png(8, 4), 8, 4, blue},
      {"a.jpg", camera::testing::solid_jpeg(8, 4, 0, 0, 255), 8, 4, {0, 0, 255, 255}},
      {"a.webp", camera::testing::solid_webp(8, 4, 0, 0, 255, 128), 8, 4, blue},
      {"a.bmp", testing::bmp_file(8, 4, 24, pixel), 8, 4, {0, 0, 255, 255}},
      {"b.bmp", testing::bmp_file(8, 4, 32, pixel), 8, 4, blue},
      // The largest entry wins, whatever its place.
      {"png.ico",
       testing::ico_file({{8, 4, 32, halves_png(8, 4)},
                          {16, 16, 32, halves_png(16, 16)},
                          {4, 4, 32, halves_png(4, 4)}}),
       16, 16, blue},
      {"dib.ico",
       testing::ico_file({{4, 4, 32, testing::dib(4, 4, 32, pixel, true)},
                          {8, 4, 24, testing::dib(8, 4, 24, opaque, true)}}),
       8,
       4,
       {0, 0, 255, 0}},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name;
    write_bytes(path, c.bytes);
    const auto picture = load_library_background(path);
    ASSERT_TRUE(picture.has_value()) << c.name << ": " << picture.error();
    EXPECT_EQ(picture->width, c.width) << c.name;
    EXPECT_EQ(picture->height, c.height) << c.name;
    const auto right = pixel_of(*picture, c.width - 1, 0);
    // The tolerance of 2 leaves room for the lossy formats.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(right[i], c.right[i], 2) << c.name;
    // The solid JPEG and WebP have no red half.
    if (c.name != "a.jpg" && c.name != "a.webp") {
      EXPECT_EQ(pixel_of(*picture, 0, c.height - 1)[0], 255) << c.name;
    }
  }
}

TEST(LibraryPicture, WhatCannotBeReadIsToldWithThePath) {
  const ScratchFolder dir;
  const auto pixel = [](std::uint32_t x, std::uint32_t) { return half_red(x, 8); };
  Bytes cut_bmp = testing::bmp_file(8, 4, 24, pixel);
  // The rows of an 8 x 4 picture at 24 bits take 24 x 4 = 96 bytes. The header stays whole, so the
  // error has to come from the check of the rows.
  cut_bmp.resize(cut_bmp.size() - 10);
  Bytes past_end = testing::ico_file({{8, 4, 32, halves_png(8, 4)}});
  // One byte less makes the entry reach past the end of the file, which is told as a damaged
  // directory before the PNG is decoded.
  past_end.resize(past_end.size() - 1);
  struct Case {
    std::string name;
    Bytes bytes;
    std::string why;
  };
  // `notes.txt` matches neither by content nor by name. `empty.bmp` has no content to match, so
  // its name sends it to the BMP reader, and the message is about the header.
  const std::vector<Case> cases = {
      {"notes.txt",
       {'h', 'e', 'l', 'l', 'o', '\n'},
       "it is no PNG, JPEG, WebP, BMP or ICO picture"},
      {"cut.bmp", cut_bmp, "it is cut short"},
      {"past.ico", past_end, "its icon directory is damaged"},
      {"none.ico", testing::ico_file({}), "it holds no picture"},
      {"eight.bmp", testing::bmp_file(8, 4, 8, pixel), "its BMP is 8-bit, not 24- or 32-bit"},
      {"empty.bmp", {}, "its BMP header is damaged"},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name;
    write_bytes(path, c.bytes);
    const auto picture = load_library_background(path);
    ASSERT_FALSE(picture.has_value()) << c.name;
    // The whole message is compared, since the user sees it as it stands.
    EXPECT_EQ(picture.error(), "could not open " + path.string() + ", " + c.why);
  }
  const auto missing = load_library_background(dir / "missing.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "could not open " + (dir / "missing.png").string() + ", it cannot be read");
}

// A PNG of its signature and an IHDR chunk only.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
  // The 13 is the length of the IHDR data: four bytes of width, four of height and five more.
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (const std::uint32_t v : {width, height}) {
    // PNG numbers start with the highest byte, so 60000 is written as 00 00 EA 60.
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // The last five bytes of the IHDR data, then four zeros where the checksum belongs. The size
  // must be refused whatever a decoder thinks of that checksum.
  out.insert(out.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return out;
}

// Linux counts this in KiB. It is the highest use so far and does not fall when memory is given
// back.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(LibraryPicture, HeadersDeclaringHugePicturesAreRefusedWithoutTheirMemory) {
  const ScratchFolder dir;
  const auto pixel = [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 4>{}; };
  // 60000 x 60000 pixels would take 14.4 GB as RGBA. `tall.png` would take under 4 MB, so it is
  // refused for its side and not for its area. The two icons carry the same claim inside an entry,
  // once as a bitmap and once as a PNG.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"huge.png", png_header(60000, 60000)},
      {"tall.png", png_header(16, 60000)},
      {"huge.bmp", testing::bmp_file(60000, 60000, 32, pixel, false)},
      {"huge.ico",
       testing::ico_file({{0, 0, 32, testing::dib(60000, 60000, 32, pixel, true, false)}})},
      {"huge-png.ico", testing::ico_file({{0, 0, 32, png_header(60000, 60000)}})},
  };
  // The peak is taken before the loop, after the small files are built, so the difference shows
  // what the loads added.
  const long before = peak_rss_kib();
  for (const auto& [name, bytes] : cases) {
    const fs::path path = dir / name;
    write_bytes(path, bytes);
    const auto picture = load_library_background(path);
    ASSERT_FALSE(picture.has_value()) << name;
    EXPECT_EQ(picture.error(), "could not open " + path.string() + ", the picture is too large");
  }
  // The limit is 100 MiB, far below what one of the huge pictures would need if its buffer were
  // touched.
  EXPECT_LT(peak_rss_kib() - before, 100 * 1024);
}

// Loads over the App's fields as the library screen runs them, frame by frame.
struct PictureFrames {
  // The default `start` counts and then runs a real thread. It captures `this`, so the struct has
  // to stay where it was made.
  app::App app{app::AppStart{}, platform::host_platform()};
  kit::TextureStore textures;
  std::vector<std::uint64_t> frees;
  int redraws = 0;
  int starts = 0;
  StartThread start = [this](std::move_only_function<void()> body) {
    ++starts;
    return start_unnamed_thread(std::move(body));
  };

  // Takes the store's queue on every call, as a real frame would. The updates are let go, while
  // `frees` is a member so that a test can look at it afterwards.
  std::optional<ShownPicture> frame() {
    auto shown = update_library_background(app, textures, [this] { ++redraws; }, start);
    std::vector<velmor::present::OverlayTextureUpdate> updates;
    textures.take(updates, frees);
    return shown;
  }
  // Frames until a picture shows or a message comes, five seconds at most.
  std::optional<ShownPicture> settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      auto shown = frame();
      // A missing receiver means the load has ended, with an error or without a start. Running out
      // of time gives the same empty result, so a test that expects a failure checks the notice
      // too.
      if (shown || !app.background_receiver) return shown;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }
};
// Holds the first load back until the second is on screen, then lets it finish late. The late
// result must change nothing: not the key shown, not the notice, not the number of starts.
TEST(LibraryPicture, ANewPathReplacesTheLoadStillRunningAndClearingDropsThePicture) {
  const ScratchFolder dir;
  ASSERT_TRUE(camera::testing::write_solid_png(dir / "a.png", 10, 10, 0xFF0000FF));
  ASSERT_TRUE(camera::testing::write_solid_png(dir / "b.png", 20, 30, 0xFF00FF00));
  PictureFrames f;
  // A's thread waits for the latch before it loads.
  std::latch release_a(1);
  // Set on A's thread and read on the test's, hence atomic. It turns true only after the body has
  // returned, so by then the late send has been tried.
  std::atomic<bool> a_sent{false};
  f.start = [&](std::move_only_function<void()> body) {
    if (++f.starts == 1) {
      return start_unnamed_thread([&release_a, &a_sent, body = std::move(body)]() mutable {
        release_a.wait();
        body();
        a_sent = true;
      });
    }
    return start_unnamed_thread(std::move(body));
  };
  f.app.settings.background = dir / "a.png";
  // A is still held at the latch, so this frame has no picture however fast the machine is.
  EXPECT_FALSE(f.frame().has_value());
  EXPECT_TRUE(f.app.background_receiver.has_value());
  EXPECT_GE(f.redraws, 1);  // the poll of the first frame found nothing yet
  // B gets a thread of its own and does not wait behind A, whose receiver is dropped in the frame
  // that starts B.
  f.app.settings.background = dir / "b.png";
  const auto b = f.settle();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->width, 20U);
  EXPECT_EQ(b->height, 30U);
  release_a.count_down();
  while (!a_sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // These frames run after A has sent, so a result wrongly kept would replace B's key here.
  for (int i = 0; i < 3; ++i) {
    const auto shown = f.frame();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->key, b->key);
  }
  EXPECT_EQ(f.starts, 2);
  EXPECT_FALSE(f.app.ui.notice.has_value());

  // Cleared: gone in that frame, its texture freed.
  f.app.settings.background.reset();
  EXPECT_FALSE(f.frame().has_value());
  EXPECT_FALSE(f.app.background_texture.has_value());
  EXPECT_FALSE(f.app.background_receiver.has_value());
  // Only B's key is freed, since A's picture was not made into a texture.
  EXPECT_EQ(f.frees, std::vector<std::uint64_t>{b->key});
}

TEST(LibraryPicture, TheSamePathLoadsAgainOnlyAfterAChange) {
  const ScratchFolder dir;
  ASSERT_TRUE(camera::testing::write_solid_png(dir / "a.png", 10, 10, 0xFF0000FF));
  PictureFrames f;
  f.app.settings.background = dir / "a.png";
  ASSERT_TRUE(f.settle().has_value());
  // The setting still equals `background_path`, so further frames show the texture without a new
  // load.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.frame().has_value());
  EXPECT_EQ(f.starts, 1);
  f.app.settings.background.reset();
  // This frame is needed: it records the empty setting. Without it the update would see the same
  // path before and after, and would not load again.
  EXPECT_FALSE(f.frame().has_value());
  f.app.settings.background = dir / "a.png";
  ASSERT_TRUE(f.settle().has_value());
  EXPECT_EQ(f.starts, 2);
  // Letter case counts; the same path with a doubled separator is the same.
  f.app.settings.background = dir / "A.png";
  (void)f.frame();
  // The start is counted whether or not the file exists, so one frame is enough and the load's
  // result does not matter.
  EXPECT_EQ(f.starts, 3);
  // Comparing by elements takes the doubled separator as one, so the path equals the last one
  // though its text differs.
  f.app.settings.background = fs::path(dir.path().string() + "//A.png");
  (void)f.frame();
  EXPECT_EQ(f.starts, 3);
}

TEST(LibraryPicture, AFileThatIsNoPictureLeavesOneMessageAndNoPicture) {
  const ScratchFolder dir;
  write_bytes(dir / "notes.txt", {'n', 'o', 'p', 'e'});
  PictureFrames f;
  f.app.settings.background = dir / "notes.txt";
  EXPECT_FALSE(f.settle().has_value());
  ASSERT_TRUE(f.app.ui.notice.has_value());
  EXPECT_EQ(*f.app.ui.notice, "could not open " + (dir / "notes.txt").string() +
                                  ", it is no PNG, JPEG, WebP, BMP or ICO picture");
  // Cleared by hand, so that a second report of the same failure would show in the frames that
  // follow.
  f.app.ui.notice.reset();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(f.frame().has_value());
  EXPECT_FALSE(f.app.ui.notice.has_value());
  EXPECT_EQ(f.starts, 1);
}

TEST(LibraryPicture, AThreadTheSystemRefusesGivesTheMessageAndNoLoad) {
  const ScratchFolder dir;
  ASSERT_TRUE(camera::testing::write_solid_png(dir / "a.png", 10, 10, 0xFF0000FF));
  PictureFrames f;
  bool ran = false;
  // Replaces the counting `start`, so `ran` tells that the update did ask for a thread.
  f.start = [&ran](std::move_only_function<void()> body) -> std::expected<void, std::string> {
    (void)body;  // dropped unrun, its sender with it
    ran = true;
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  f.app.settings.background = dir / "a.png";
  EXPECT_FALSE(f.frame().has_value());
  EXPECT_TRUE(ran);
  // No receiver is kept, so later frames have nothing to poll and ask for no redraw on this load's
  // account.
  EXPECT_FALSE(f.app.background_receiver.has_value());
  ASSERT_TRUE(f.app.ui.notice.has_value());
  EXPECT_EQ(*f.app.ui.notice,
            "could not open " + (dir / "a.png").string() + ", Resource temporarily unavailable");
}

}  // namespace
}  // namespace velmor::menus::library
