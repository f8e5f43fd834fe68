// The picture build: what a file or a source becomes, portrait keying, and the settling of an
// outcome against whatever the record became meanwhile (the test ends each build itself).
#include "velmor-gpu/src/pack/picture_build.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor-gpu/testing/pack/pack_test_support.hpp"

namespace velmor::gpu::pack::test {
namespace {

namespace fs = std::filesystem;

// Exercises the build and settle functions by calling them directly, with no pool and no waiting.
// The tests put a record's load state in place by hand, run one step and look at the state, the
// picture and the logged warnings. FixedSource serves as the generated kind of source, returning
// whatever picture or error it was given. Where warnings matter, start_pack_lines comes before the
// step and take_pack_lines after it.
class FixedSource final : public PictureSource {
 public:
  explicit FixedSource(base::Result<RgbaPicture, std::string> picture)
      : picture_(std::move(picture)) {}
  base::Result<RgbaPicture, std::string> make_picture() override { return picture_; }

 private:
  base::Result<RgbaPicture, std::string> picture_;
};

// The four bytes differ, so a stored picture can be recognised by its pixels.
MipChain one_pixel_chain() {
  return build_mip_chain(1, 1, {1, 2, 3, 4}, 1);
}

// The rows below fill these fields by position, so their order must match. The fields from before
// to picture_before set up the record, outcome_ok chooses what is settled, and the rest is what
// must be found afterwards. An empty line means that no warning may appear.
struct SettleCase {
  std::string_view name;
  bool generator = false;  // else a file source
  LoadState before = LoadState::Loading;
  bool wanted = true;
  bool picture_before = false;
  bool outcome_ok = true;  // else the error "broken"
  LoadState after = LoadState::Ready;
  bool picture_after = true;
  std::string line;  // the warning, "{file}" for the record's path
};

TEST(ReplacementBuild, SettlesAgainstTheRecordAsItIsFound) {
  const SettleCase cases[] = {
      {"loading and wanted takes the picture", false, LoadState::Loading, true, false, true,
       LoadState::Ready, true, ""},
      {"loading but no longer wanted goes idle", false, LoadState::Loading, false, false, true,
       LoadState::Idle, false, ""},
      {"set back to idle stores nothing", false, LoadState::Idle, true, false, true,
       LoadState::Idle, false, ""},
      {"a failed record drops a picture quietly", false, LoadState::Failed, true, false, true,
       LoadState::Failed, false, ""},
      {"a failed record drops an error quietly", true, LoadState::Failed, true, false, false,
       LoadState::Failed, false, ""},
      {"a file's error", false, LoadState::Loading, true, false, false, LoadState::Failed, false,
       "could not read the texture pack's {file}, broken"},
      {"a source's error", true, LoadState::Loading, true, false, false, LoadState::Failed, false,
       "could not build HD replacement texture 00000000000000AB, broken"},
      {"an error releases a ready picture", false, LoadState::Ready, true, true, false,
       LoadState::Failed, false, "could not read the texture pack's {file}, broken"},
  };
  const fs::path file = "/packs/p/tex1_1x1_ab_0.png";
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind of source decides the warning's wording: a file is named by its path, a generated
    // picture by its hash in sixteen hexadecimal digits, here 0xAB.
    ReplacementTexture::Source source = file;
    if (c.generator) source = std::make_shared<FixedSource>(RgbaPicture{});
    ReplacementTexture entry(std::move(source), false, false, 0xAB);
    entry.load.state = c.before;
    entry.load.wanted = c.wanted;
    std::weak_ptr<const MipChain> old_picture;
    if (c.picture_before) {
      auto picture = std::make_shared<const MipChain>(one_pixel_chain());
      // Once the shared pointer has moved into the record, the record is the only owner. The weak
      // pointer then shows whether settling really let the old picture go.
      old_picture = picture;
      entry.load.picture = std::move(picture);
    }
    start_pack_lines();
    base::Result<MipChain, std::string> outcome =
        c.outcome_ok ? base::Result<MipChain, std::string>(one_pixel_chain())
                     : std::unexpected(std::string("broken"));
    settle_replacement_build(entry, std::move(outcome));

    EXPECT_EQ(entry.load.state, c.after);
    EXPECT_EQ(entry.load.picture != nullptr, c.picture_after);
    if (c.picture_after) {
      EXPECT_EQ(entry.load.picture->pixels, one_pixel_chain().pixels);
    }
    if (c.picture_before) {
      EXPECT_TRUE(old_picture.expired());
    }
    // The complete list is compared, so an unexpected extra warning fails a row just as a missing
    // one does.
    std::vector<std::string> expected;
    if (!c.line.empty()) {
      std::string line = c.line;
      if (const auto at = line.find("{file}"); at != std::string::npos) {
        line.replace(at, 6, file.string());
      }
      expected.push_back(line);
    }
    EXPECT_EQ(take_pack_lines(), expected);
  }
}

TEST(ReplacementBuild, ADroppedPackEndsTheJobSilently) {
  auto entry =
      std::make_shared<const ReplacementTexture>(fs::path("/nowhere/a.png"), false, false, 1);
  const std::weak_ptr<const ReplacementTexture> weak = entry;
  // This drops the only owner, so the job's lock() yields null. Had it tried to build, the missing
  // file would have produced a warning.
  entry.reset();
  start_pack_lines();
  build_replacement_texture(weak, 64);
  EXPECT_TRUE(take_pack_lines().empty());
}

TEST(ReplacementBuild, AJobRunToItsEndSettlesTheRecord) {
  TempFolder folder;
  const fs::path path = folder.path() / "tex1_2x2_1_0.png";
  ASSERT_TRUE(write_test_png(path.c_str(), rgba_png(2, 2, std::vector<std::uint32_t>(4, ~0U))));
  auto good = std::make_shared<const ReplacementTexture>(path, false, false, 1);
  auto bad =
      std::make_shared<const ReplacementTexture>(folder.path() / "none.png", false, false, 2);
  for (const auto& entry : {good, bad}) {
    // The job does not mark the record itself; the request normally does that before queueing.
    // Left Idle, the good record would have its picture discarded at settling.
    entry->load.state = LoadState::Loading;
    entry->load.wanted = true;
  }
  start_pack_lines();
  // A limit of 1 is below the picture's 2 x 2 size, so the build has to shrink it.
  build_replacement_texture(good, 1);
  build_replacement_texture(bad, 1);
  EXPECT_EQ(good->load.state, LoadState::Ready);
  ASSERT_NE(good->load.picture, nullptr);
  EXPECT_EQ(good->load.picture->width, 1U);  // halved to the largest side
  EXPECT_EQ(bad->load.state, LoadState::Failed);
  EXPECT_EQ(take_pack_lines(),
            std::vector<std::string>{fmt::format("could not read the texture pack's {}, {}",
                                                 (folder.path() / "none.png").string(),
                                                 "No such file or directory")});
}

TEST(ReplacementBuild, PortraitsAreKeyedOnlyWhenFullyOpaque) {
  TempFolder folder;
  struct Case {
    std::string_view name;
    std::vector<std::uint32_t> texels;
    std::vector<std::uint32_t> expected;
  };
  // Red is the lowest byte, so 0xFF003C28 has red 40 and green 60, and its expected alpha 0xC8 is
  // 200. In the second row a single alpha of 0xFE is enough to leave both pixels as they were.
  const Case cases[] = {
      // R + G 100 among bright pixels: alpha 200.
      {"opaque", {0xFF003C28, 0xFF006464}, {0xC8003C28, 0xFF006464}},
      {"one translucent pixel keeps every alpha",
       {0xFE003C28, 0xFF006464},
       {0xFE003C28, 0xFF006464}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder.path() / "portrait.png";
    ASSERT_TRUE(write_test_png(path.c_str(), rgba_png(2, 1, c.texels)));
    const ReplacementTexture entry(path, false, true, 1);
    // The limit equals the picture's width, so level 0 keeps its full size and can be compared
    // pixel by pixel; the second level is 1 x 1.
    const auto chain = build_replacement_picture(entry, 2);
    ASSERT_TRUE(chain.has_value()) << chain.error();
    ASSERT_EQ(chain->levels.size(), 2U);
    std::vector<std::uint32_t> level0(2);
    for (std::size_t i = 0; i < 2; ++i) {
      for (int b = 0; b < 4; ++b) {
        // Bytes are stored red first, so shifting byte b by b * 8 restores the layout of the
        // texels above.
        level0[i] |= std::uint32_t{chain->pixels[i * 4 + static_cast<std::size_t>(b)]} << (b * 8);
      }
    }
    EXPECT_EQ(level0, c.expected);
  }
}

TEST(ReplacementBuild, SourcesGiveTheirPictureOrTheirText) {
  const ReplacementTexture made(
      std::make_shared<FixedSource>(RgbaPicture{2, 2, std::vector<std::uint8_t>(16, 200)}), false,
      true, 5);
  // The limit of 8 exceeds the picture's side, and the expected width of 2 shows that small
  // pictures are not enlarged.
  const auto chain = build_replacement_picture(made, 8);
  ASSERT_TRUE(chain.has_value()) << chain.error();
  EXPECT_EQ(chain->width, 2U);
  EXPECT_EQ(chain->levels.size(), 2U);
  // Made pictures are never keyed: the opaque pixels keep alpha 200.
  EXPECT_EQ(chain->pixels[3], 200);

  const ReplacementTexture failing(
      std::make_shared<FixedSource>(std::unexpected(std::string("no font"))), false, false, 5);
  EXPECT_EQ(build_replacement_picture(failing, 8).error(), "no font");

  // A 2 x 2 picture needs 16 bytes and this one has 4, so the build must stop before making
  // levels.
  const ReplacementTexture short_picture(
      std::make_shared<FixedSource>(RgbaPicture{2, 2, std::vector<std::uint8_t>(4, 0)}), false,
      false, 5);
  EXPECT_EQ(build_replacement_picture(short_picture, 8).error(),
            "it holds fewer pixels than its size");
}

}  // namespace
}  // namespace velmor::gpu::pack::test
