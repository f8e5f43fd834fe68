// Textures from texels on lavapipe: one upload per texel buffer, eviction after 600 unused
// batches, each mip level sampled where the level of detail picks it, and a pack picture shown
// in place of its texels until the pictures are cleared. The copy regions and the samplers'
// bias as plain functions.
#include "velmor-vulkan/src/renderer/texture_uploads.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "velmor-gpu/src/format.hpp"
#include "velmor-gpu/src/pack/mip_chain.hpp"
#include "velmor-gpu/src/pack/replacement_texture.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"
#include "velmor-vulkan/src/device/device_switches.hpp"
#include "velmor-vulkan/testing/renderer/guest_surface_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

TEST(TexelRegions, EachLevelFollowsTheOneBefore) {
  const auto regions = texel_regions(16, 32, 32, 5, 1365);
  ASSERT_TRUE(regions) << regions.error();
  EXPECT_EQ(regions->bytes, 1365u * 4);
  const std::array<std::uint64_t, 6> offsets{16, 4112, 5136, 5392, 5456, 5472};
  ASSERT_EQ(regions->regions.size(), offsets.size());
  for (std::uint32_t i = 0; i < offsets.size(); ++i) {
    const VkBufferImageCopy& r = regions->regions[i];
    EXPECT_EQ(r.bufferOffset, offsets[i]);
    EXPECT_EQ(r.imageSubresource.mipLevel, i);
    EXPECT_EQ(r.imageExtent.width, 32u >> i);
    EXPECT_EQ(r.imageExtent.height, 32u >> i);
  }
  // Texels short of the last level, and a level without texels, are errors, not copies.
  EXPECT_FALSE(texel_regions(0, 32, 32, 5, 1364));
  EXPECT_FALSE(texel_regions(0, 32, 8, 4, 4096));
  EXPECT_TRUE(texel_regions(0, 32, 8, 3, 4096));
}

// A unit read from a surface at the draw's own colour buffer filters linearly with the switch;
// a unit of decoded texels there, or one read from another surface, keeps its own bits.
TEST(UnitSampler, SelfLinearTakesOnlySurfaceUnitsAtTheTarget) {
  constexpr std::uint32_t SELF_TARGET = 0x18000000;
  gpu::raster::SampledTexture texels;
  texels.surface_address = 0x1F000000;  // the same low 24 bits
  gpu::raster::SampledTexture own = texels;
  own.surface_format = static_cast<std::uint8_t>(gpu::ColorFormat::Rgba8);
  gpu::raster::SampledTexture other = own;
  other.surface_address = 0x1F100000;
  other.mip_linear = true;
  EXPECT_EQ(unit_filter_bits(own, SELF_TARGET, true), 3);
  EXPECT_EQ(unit_filter_bits(own, SELF_TARGET, false), 0);
  EXPECT_EQ(unit_filter_bits(texels, SELF_TARGET, true), 0);
  EXPECT_EQ(unit_filter_bits(other, SELF_TARGET, true), 4);
}

// The switch as the renderer reads it, set or not: its own CTest entry sets it.
TEST(UnitSampler, SelfLinearSwitchIsPresence) {
  EXPECT_EQ(device::self_linear(), std::getenv("VELMOR_SELF_LINEAR") != nullptr);
}

TEST(UnitSampler, FilterBitsAndBias) {
  gpu::raster::SampledTexture t;
  t.linear = true;
  t.mip_linear = true;
  EXPECT_EQ(unit_filter_bits(t), 5);
  t.min_linear = true;
  EXPECT_EQ(unit_filter_bits(t), 7);

  struct Case {
    std::uint32_t levels;
    bool picture;
    std::uint32_t scale;
    std::int16_t bias;
    std::int16_t expected;
  };
  for (const Case c :
       {Case{0, false, 4, 100, 0}, Case{0, true, 4, 100, 0}, Case{3, true, 4, 100, -128},
        Case{3, false, 1, -20, -20}, Case{3, false, 2, 10, 266}, Case{3, false, 3, 0, 406},
        Case{3, false, 16, 32767, 32767}, Case{3, false, 1, -32768, -32768}}) {
    SCOPED_TRACE(::testing::Message() << c.levels << " " << c.picture << " " << c.scale);
    EXPECT_EQ(unit_lod_bias(c.levels, c.picture, c.scale, c.bias), c.expected);
  }
}

// A texture of side x side texels with `mips` levels below, level k filled with colours[k].
gpu::raster::SampledTexture levelled_texture(std::uint32_t side, std::uint8_t mips,
                                             const std::vector<std::uint32_t>& colours) {
  auto texels = std::make_shared<std::vector<std::uint32_t>>();
  for (std::uint32_t k = 0; k <= mips; ++k) {
    texels->insert(texels->end(), std::size_t{side >> k} * (side >> k), colours[k]);
  }
  gpu::raster::SampledTexture t;
  t.present = true;
  t.width = side;
  t.height = side;
  t.texel_count = texels->size();
  t.texels = std::move(texels);
  t.mip_levels = mips;
  t.wrap_s = t.wrap_t = static_cast<std::uint8_t>(gpu::raster::TextureWrap::Repeat);
  t.linear = t.min_linear = t.mip_linear = mips > 0;
  return t;
}

class TextureUploads : public GuestSurfaceTest {
 protected:
  static constexpr std::uint32_t WIDTH = 192;
  static constexpr std::uint32_t HEIGHT = 32;

  TextureUploads() {
    regs[0x113] = 1;
    regs[0x107] = 0xF00;
    regs[0x102] = 3;
    regs[0x80] = 1;
    regs[0x83] = 2u << 12 | 2u << 8;  // repeat
    regs[0xC0] = 0x00030003;          // texture 0, replaced
    for (const std::uint32_t stage : {0xC8, 0xD0, 0xD8, 0xF0, 0xF8}) regs[stage] = 0x000F000F;
  }
  // A quad of `side` pixels from x, its texture coordinates 0 to `repeat`.
  void quad(float x, float side, float repeat) {
    const auto first = static_cast<std::uint32_t>(vertices.size());
    for (const auto& [dx, dy] : {std::array<float, 2>{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
      gpu::Screen s;
      s.x = x + dx * side;
      s.y = dy * side;
      s.z = 0.5F;
      s.inv_w = 1;
      s.color = {1, 1, 1, 1};
      s.texcoords[0] = {dx * repeat, dy * repeat};
      vertices.push_back(s);
    }
    for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(first + i);
  }
  void draw(const gpu::raster::SampledTexture& texture) {
    gpu::RendererRequest r;
    r.regs = regs;
    r.geometry = gpu::ShadedTriangles{.vertices = vertices, .triangles = indices};
    r.textures[0] = texture;
    r.color_address = VRAM_AT;
    r.clip = {0, 0, WIDTH, HEIGHT};
    r.width = WIDTH;
    r.height = HEIGHT;
    r.depth_map = {.scale = 1, .offset = 0};
    const auto drawn = renderer->draw(context, r);
    ASSERT_TRUE(drawn) << drawn.error();
    const auto written = renderer->write_back_surfaces(memory, HEAP_AT, renderer->dirty_surfaces());
    ASSERT_TRUE(written) << written.error();
  }
  // Window pixel (x, y), y up, R in the low byte.
  [[nodiscard]] std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const {
    const auto bytes = read(VRAM_AT + static_cast<std::uint32_t>(
                                          4 * gpu::raster::tiled_pixel_index(x, y, WIDTH, HEIGHT)),
                            4);
    return decode_color(gpu::ColorFormat::Rgba8, bytes);
  }

  std::array<std::uint32_t, REGISTER_WORDS> regs{};
  std::vector<gpu::Screen> vertices;
  std::vector<std::uint32_t> indices;
};

[[nodiscard]] bool within(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int c = 0; c < 4; ++c) {
    const int x = static_cast<int>((a >> (8 * c)) & 0xFF);
    const int y = static_cast<int>((b >> (8 * c)) & 0xFF);
    if (std::abs(x - y) > tolerance) return false;
  }
  return true;
}

TEST_F(TextureUploads, OneUploadPerTexelBufferEvictedAfter600UnusedBatches) {
  ASSERT_TRUE(renderer->batches().begin_batch());
  const gpu::raster::SampledTexture a = levelled_texture(8, 0, {0xFF0000FF});
  const gpu::raster::SampledTexture b =
      levelled_texture(8, 0, {0xFF0000FF});  // equal texels, another buffer
  const auto first = renderer->texture_from_texels(a);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->levels, 0u);
  const std::uint64_t used = renderer->upload_used();
  gpu::raster::SampledTexture a_again = a;
  a_again.wrap_s = 0;
  const auto second = renderer->texture_from_texels(a_again);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->view, first->view);
  EXPECT_EQ(renderer->upload_used(), used) << "no second upload";
  const auto other = renderer->texture_from_texels(b);
  ASSERT_TRUE(other);
  EXPECT_NE(other->view, first->view);
  EXPECT_EQ(renderer->uploaded_textures().size(), 2u);

  // b stays in use; a is dropped by the first scan more than 600 batches after its last use.
  const std::uint64_t last_a = renderer->batches().batch_serial();
  while (renderer->uploaded_textures().size() == 2) {
    ASSERT_TRUE(renderer->texture_from_texels(b));
    ASSERT_TRUE(renderer->submit_batch());
    ASSERT_TRUE(renderer->batches().begin_batch());
    ASSERT_LT(renderer->batches().batch_serial(), last_a + 700);
  }
  const std::uint64_t serial = renderer->batches().batch_serial();
  EXPECT_GT(serial - last_a, 600u);
  EXPECT_EQ(serial % 64, 0u);
  EXPECT_TRUE(renderer->uploaded_textures().contains(b.texels.get()));
  EXPECT_FALSE(renderer->uploaded_textures().contains(a.texels.get()));
}

// Quad k is drawn with 2^k texels per pixel, so the level of detail is k.
TEST_F(TextureUploads, EachMipLevelIsSampledWhereTheLevelOfDetailPicksIt) {
  const std::vector<std::uint32_t> colours{0xFF0000FF, 0xFF00FF00, 0xFFFF0000,
                                           0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00};
  const gpu::raster::SampledTexture texture = levelled_texture(32, 5, colours);
  for (std::uint32_t k = 0; k < 6; ++k)
    quad(32.0F * static_cast<float>(k), 32, static_cast<float>(1u << k));
  draw(texture);
  const auto view = renderer->uploaded_textures().find(texture.texels.get());
  ASSERT_NE(view, renderer->uploaded_textures().end());
  EXPECT_EQ(view->second.extra_mips, 5);
  for (std::uint32_t k = 0; k < 6; ++k) {
    for (const std::uint32_t at : {4u, 16u, 27u}) {
      EXPECT_TRUE(within(pixel(32 * k + at, at), colours[k], 2))
          << "level " << k << " at " << at << ": " << std::hex << pixel(32 * k + at, at);
    }
  }
}

TEST_F(TextureUploads, APackPictureStandsForItsTexelsUntilCleared) {
  const gpu::raster::SampledTexture texels = levelled_texture(16, 0, {0xFF0000FF});
  auto record = std::make_shared<const gpu::pack::ReplacementTexture>(
      std::filesystem::path("unused.png"), false, false, 0x42);
  constexpr std::uint32_t SIDE = 64;
  std::vector<std::uint8_t> green(std::size_t{SIDE} * SIDE * 4);
  for (std::size_t i = 0; i < green.size(); i += 4) {
    green[i + 1] = 0xFF;
    green[i + 3] = 0xFF;
  }
  auto chain = std::make_shared<const gpu::pack::MipChain>(
      gpu::pack::build_mip_chain(SIDE, SIDE, std::move(green), 4096));
  const std::uint64_t picture_bytes = chain->pixels.size();
  {
    std::lock_guard lock(record->load_mutex);
    record->load.state = gpu::pack::LoadState::Loading;
  }
  gpu::raster::SampledTexture replaced = texels;
  replaced.pack_picture = record;
  quad(0, 32, 1);

  // Still decoding: the texels are drawn.
  draw(replaced);
  EXPECT_TRUE(within(pixel(16, 16), 0xFF0000FF, 0));
  EXPECT_EQ(renderer->pack_pictures().pending(), 1u);

  {
    std::lock_guard lock(record->load_mutex);
    record->load.state = gpu::pack::LoadState::Ready;
    record->load.picture = chain;
  }
  chain.reset();
  draw(replaced);
  EXPECT_TRUE(within(pixel(16, 16), 0xFF00FF00, 1));
  EXPECT_EQ(renderer->pack_pictures().on_gpu(), 1u);
  EXPECT_EQ(renderer->pack_pictures().pending(), 0u);
  EXPECT_EQ(renderer->pack_pictures().bytes(), picture_bytes);
  {
    std::lock_guard lock(record->load_mutex);
    EXPECT_EQ(record->load.state, gpu::pack::LoadState::Idle);
    EXPECT_EQ(record->load.picture, nullptr);
  }
  const auto shown = renderer->texture_from_texels(replaced);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->pack_picture);
  EXPECT_EQ(shown->levels, 2u);  // 64 over 16

  // Past 4 MiB a picture is staged in a buffer of its own, freed once its batch is done.
  constexpr std::uint32_t LARGE = 1024;
  std::vector<std::uint8_t> blue(std::size_t{LARGE} * LARGE * 4);
  for (std::size_t i = 0; i < blue.size(); i += 4) {
    blue[i + 2] = 0xFF;
    blue[i + 3] = 0xFF;
  }
  auto large = std::make_shared<const gpu::pack::ReplacementTexture>(
      std::filesystem::path("unused.png"), false, false, 0x43);
  {
    std::lock_guard lock(large->load_mutex);
    large->load.state = gpu::pack::LoadState::Ready;
    large->load.picture = std::make_shared<const gpu::pack::MipChain>(
        gpu::pack::build_mip_chain(LARGE, LARGE, std::move(blue), 4096));
  }
  gpu::raster::SampledTexture large_replaced = levelled_texture(16, 0, {0xFF0000FF});
  large_replaced.pack_picture = large;
  ASSERT_TRUE(renderer->batches().begin_batch());
  const std::uint64_t used = renderer->upload_used();
  const auto large_shown = renderer->texture_from_texels(large_replaced);
  ASSERT_TRUE(large_shown) << large_shown.error();
  EXPECT_EQ(large_shown->levels, 6u);  // 1024 over 16
  EXPECT_EQ(renderer->batches().deferred_frees().size(), 1u);
  EXPECT_EQ(renderer->upload_used(), used);
  draw(large_replaced);
  EXPECT_TRUE(within(pixel(16, 16), 0xFFFF0000, 1));
  EXPECT_TRUE(renderer->batches().deferred_frees().empty()) << "freed with its batch";
  EXPECT_EQ(renderer->pack_pictures().on_gpu(), 2u);

  renderer->clear_replaced();
  EXPECT_EQ(renderer->pack_pictures().on_gpu(), 0u);
  EXPECT_EQ(renderer->pack_pictures().bytes(), 0u);
  EXPECT_EQ(renderer->batches().in_flight(), 0u);
  // The uploaded texels stay.
  EXPECT_TRUE(renderer->uploaded_textures().contains(texels.texels.get()));
}

}  // namespace
}  // namespace velmor::vulkan::renderer
