// The lit-triangle frame drawn beside a hardware renderer with texture packs loaded from a folder
// that holds the frame's own texture dump: the draw's decoded texture carries that picture's
// record; without the file it carries none.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "testing/draws/lit_frame.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "testing/renderer/recording_renderer.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/pack/texture_dump.hpp"
#include "velmor-gpu/src/pack/texture_packs.hpp"
#include "velmor-gpu/src/raster/decoded_textures.hpp"
#include "velmor-gpu/src/texture.hpp"
#include "velmor-gpu/testing/pack/pack_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::pack::test {
namespace {

namespace fs = std::filesystem;
using velmor::testing::LitFrame;

// Where the frame's 32 x 32 RGBA8 texture lies, as the draw path keys it.
constexpr std::uint32_t TEXTURE_ADDRESS = LitFrame::GUEST_VRAM + 0x100000;

struct PackedFrame {
  // Runs the frame with a recording renderer and the packs of `folder` (none when it holds no
  // picture); the record the draw's texture carries.
  std::shared_ptr<const ReplacementTexture> draw_with_packs(const fs::path& folder) {
    std::unique_ptr<Gpu> gpu = LitFrame::make_gpu(frame_ends);
    auto renderer = std::make_unique<velmor::testing::RecordingRenderer>();
    renderer->gpu_shaders = false;
    auto* recording = renderer.get();
    gpu->renderer = std::move(renderer);
    const auto packs = TexturePacks::load({folder});
    EXPECT_EQ(gpu->set_texture_packs(packs), packs != nullptr);
    {
      velmor::testing::QuietHook hook;
      const MemoryContext context{memory, 0x14000000};
      for (const GpuCommand& c : frame.commands()) gpu->execute(c, context, hook);
    }
    EXPECT_EQ(recording->draws.size(), static_cast<std::size_t>(LitFrame::DRAWS));
    const auto* entry = gpu->textures.entry(
        raster::DecodedTextureKey::make(0, TEXTURE_ADDRESS, false, false, 32, 32, 0));
    EXPECT_NE(entry, nullptr);
    return entry == nullptr ? nullptr : entry->replacement;
  }

  memory::GuestMemory memory{0, 0x4000000};
  LitFrame frame{memory};
  velmor::testing::FrameEndCounter* frame_ends = nullptr;
};

TEST(TexturePacksDraw, TheFramesOwnDumpReplacesItsTexture) {
  TempFolder folder;
  PackedFrame run;
  std::vector<std::uint8_t> bytes(32 * 32 * 4);
  run.memory.read_bytes(TEXTURE_ADDRESS, bytes);
  const auto decoded = decode_texture(bytes, TextureFormat::Rgba8, 32, 32);
  ASSERT_TRUE(decoded);
  TextureDumpState dumps({.hash_log = std::nullopt, .folder = folder.path(), .scale = 1});
  dumps.dump(bytes, *decoded, 0, 32, 32);
  std::vector<fs::path> dumped;
  for (const auto& e : fs::directory_iterator(folder.path())) dumped.push_back(e.path());
  ASSERT_EQ(dumped.size(), 1u);

  const auto found = run.draw_with_packs(folder.path());
  ASSERT_NE(found, nullptr);
  ASSERT_NE(found->file(), nullptr);
  EXPECT_EQ(*found->file(), dumped[0]);
  EXPECT_FALSE(found->portrait);

  fs::remove(dumped[0]);
  PackedFrame without;
  EXPECT_EQ(without.draw_with_packs(folder.path()), nullptr);
}

}  // namespace
}  // namespace velmor::gpu::pack::test
