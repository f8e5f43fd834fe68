// Folded frames' whole bottom-screen draws through the Gpu's commands: test-built lists draw the
// picture layer while the bottom screen is folded and a corner element while it is unstretched;
// the bottom chain queues both, and their queued draws, drawn into the top image here, show the
// layer small against row 0 faded over its last rows and the element against U = 400.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel-common/src/hud/game_hud.hpp"
#include "testing/draws/fold_picture.hpp"
#include "testing/draws/screen_pictures.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"
#include "velmor-gpu/src/transfer_state.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace qel::hud {
namespace {

namespace mem = velmor::memory;
using velmor::testing::CornerElement;
using velmor::testing::FoldPicture;

// VRAM offsets.
constexpr std::uint32_t FOLD_BOTTOM_BUFFER = 0x000000;   // 240 x 320 Rgba8
constexpr std::uint32_t FOLD_TOP_BUFFER = 0x100000;      // 240 x 400 Rgba8
constexpr std::uint32_t FOLD_LAYER_TEXTURE = 0x200000;   // 256 x 256 Etc1
constexpr std::uint32_t FOLD_CORNER_TEXTURE = 0x210000;  // 32 x 32 La4
constexpr std::uint32_t FOLD_PICTURE = 0x240000;         // 512 x 128 Rgba8, opaque
constexpr std::uint32_t FOLD_TAIL_TEXTURE = 0x2C0000;    // 64 x 64 La4
constexpr std::uint32_t FOLD_VERTICES = 0x220000;
constexpr std::uint32_t FOLD_LIST = 0x230000;
constexpr std::uint32_t FOLD_FILL = 0x204060FF;
constexpr std::uint32_t FOLD_VRAM = 0x18000000;

class FoldFrame : public ::testing::Test {
 protected:
  FoldFrame() {
    memory.map(0x1F000000, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Io);
    gpu.draw_path = std::make_unique<velmor::gpu::raster::SoftwareDrawPath>();
    auto layer = std::make_unique<GameHud>();
    hud = layer.get();
    gpu.hud = std::move(layer);
    std::fill_n(vram().begin() + FOLD_CORNER_TEXTURE, 32 * 32, std::uint8_t{0xFF});
    std::ranges::copy(FoldPicture::layer_texture(), vram().begin() + FOLD_LAYER_TEXTURE);
    std::fill_n(vram().begin() + FOLD_PICTURE, 512 * 128 * 4, std::uint8_t{0xFF});
    std::fill_n(vram().begin() + FOLD_TAIL_TEXTURE, 64 * 64, std::uint8_t{0xFF});
    hud->state().top_target_known = 1;
    hud->state().top_target = {(mem::VRAM_BASE + FOLD_TOP_BUFFER) >> 3, 0, 240 | 399u << 12};
    velmor::gpu::raster::set_hud_scales(1, 1, true);
  }
  ~FoldFrame() override {
    velmor::gpu::raster::set_hud_aspect(velmor::gpu::raster::HUD_ASPECT_DEFAULT,
                                        velmor::gpu::raster::HUD_ASPECT_DEFAULT);
  }

  std::span<std::uint8_t> vram() { return memory.physical().vram(); }
  void put_word(std::size_t at, std::uint32_t word) {
    for (std::size_t b = 0; b < 4; ++b) vram()[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  std::uint32_t top_word(std::uint32_t x, std::uint32_t y) {
    const std::size_t at =
        FOLD_TOP_BUFFER + 4 * velmor::gpu::raster::tiled_pixel_index(x, y, 240, 400);
    return vram()[at] | vram()[at + 1] << 8 | vram()[at + 2] << 16 |
           static_cast<std::uint32_t>(vram()[at + 3]) << 24;
  }
  void fold(bool on) {
    for (const std::size_t flag :
         {velmor::gpu::FLAG_BOTTOM_TRANSFERS_OFF, velmor::gpu::FLAG_BOTTOM_TRANSFERS_NEEDED,
          velmor::gpu::FLAG_BOTTOM_HOLD_SINGLE}) {
      gpu.live->set_flag(flag, on ? 1 : 0);
    }
  }
  void fill_top() {
    for (std::uint32_t k = 0; k < 240 * 400 * 4; k += 4) put_word(FOLD_TOP_BUFFER + k, FOLD_FILL);
  }
  // An element drawn into the bottom buffer from `texture`.
  void run_element(const CornerElement::Draw& e, std::uint32_t texture) {
    run(CornerElement::vertices(e),
        CornerElement::command_list(
            e, {FOLD_VRAM + FOLD_BOTTOM_BUFFER, FOLD_VRAM + texture, FOLD_VRAM + FOLD_VERTICES}));
  }
  void run(const std::vector<std::uint8_t>& vertices, const std::vector<std::uint32_t>& words) {
    std::ranges::copy(vertices, vram().begin() + FOLD_VERTICES);
    for (std::size_t k = 0; k < words.size(); ++k) put_word(FOLD_LIST + 4 * k, words[k]);
    velmor::testing::QuietHook hook;
    gpu.execute(velmor::testing::gpu_command(
                    velmor::gpu::GpuCommandKind::CommandList,
                    {mem::VRAM_BASE + FOLD_LIST, static_cast<std::uint32_t>(4 * words.size())}),
                context, hook);
  }

  mem::GuestMemory memory{0, 0x4000000};
  const velmor::gpu::MemoryContext context{memory, 0x14000000};
  velmor::gpu::Gpu gpu;
  GameHud* hud = nullptr;
};

TEST_F(FoldFrame, TheLayerAndTheCornerElementAreQueuedAndDrawnAtTheirPlacesInTheTopImage) {
  if (!velmor::gpu::raster::portraits())
    GTEST_SKIP() << "VELMOR_PORTRAITS=0: the bottom chain is off";
  constexpr float ASPECT = 2.5F;
  const float s = 1.6666666F / ASPECT;
  velmor::gpu::raster::set_hud_aspect(ASPECT, ASPECT);
  HudState& state = hud->state();

  // Folded: the layer goes to the backdrop's low record.
  fold(true);
  run(FoldPicture::layer_vertices(),
      FoldPicture::layer_list({FOLD_VRAM + FOLD_BOTTOM_BUFFER, FOLD_VRAM + FOLD_LAYER_TEXTURE,
                               FOLD_VRAM + FOLD_VERTICES}));
  ASSERT_EQ(state.backdrop_draws_low.pending.size(), 1u);
  EXPECT_TRUE(state.backdrop_draws_high.pending.empty());

  // Unfolded with the unstretch mode on and 16 layer draws seen (the bottom filter drops the
  // rest before): the element goes to `unstretch_draws`.
  fold(false);
  state.unstretch_mode = 1;
  state.unstretch_count = 16;
  run_element(FoldPicture::CORNER, FOLD_CORNER_TEXTURE);
  ASSERT_EQ(state.unstretch_draws.size(), 1u);

  fill_top();
  for (const DeferredDraw* d : {&state.backdrop_draws_low.pending[0], &state.unstretch_draws[0]}) {
    const DeferredDraw copy = *d;
    hud->redraw(copy.regs, context, gpu, copy.vertices);
  }

  std::uint32_t layer = 0;
  std::uint32_t corner = 0;
  std::uint32_t wrong = 0;
  for (std::uint32_t y = 0; y < 400; ++y) {
    for (std::uint32_t x = 0; x < 240; ++x) {
      const std::optional<std::uint32_t> in_layer = FoldPicture::layer_word(x, y, FOLD_FILL, 1, s);
      const std::optional<std::uint32_t> in_corner = FoldPicture::corner_word(x, y, s);
      layer += in_layer ? 1 : 0;
      corner += in_corner ? 1 : 0;
      const std::uint32_t want = in_layer.value_or(in_corner.value_or(FOLD_FILL));
      const std::uint32_t got = top_word(x, y);
      if (!CornerElement::close(got, want) && ++wrong <= 8) {
        ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " not " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  // The layer: rows 0-95 (0.4 of 240) by columns 0-52 (0.4 s of 200); the corner: rows 2-29 by
  // columns 353-398.
  EXPECT_EQ(layer, 96u * 53);
  EXPECT_EQ(corner, 28u * 46);
}

// Eight folded frames, each drawing the layer, the text label's tail and the label: at each
// frame end the layer is drawn a step of 0.125 stronger up to 0.85 from the seventh frame, and
// the lifted label over its five outlines.
TEST_F(FoldFrame, EightFoldedFramesFadeTheLayerInAndOutlineTheLiftedLabel) {
  if (!velmor::gpu::raster::portraits())
    GTEST_SKIP() << "VELMOR_PORTRAITS=0: the bottom chain is off";
  velmor::gpu::raster::set_hud_aspect(velmor::gpu::raster::HUD_ASPECT_DEFAULT,
                                      velmor::gpu::raster::HUD_ASPECT_DEFAULT);
  fold(true);
  // Long after the right column: the label is not moved.
  hud->state().frames_since_right_column = 100;
  const std::array<float, 8> alphas{0.125F, 0.25F, 0.375F, 0.5F, 0.625F, 0.75F, 0.85F, 0.85F};
  for (std::size_t frame = 0; frame < alphas.size(); ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame + 1));
    fill_top();
    run(FoldPicture::layer_vertices(),
        FoldPicture::layer_list({FOLD_VRAM + FOLD_BOTTOM_BUFFER, FOLD_VRAM + FOLD_LAYER_TEXTURE,
                                 FOLD_VRAM + FOLD_VERTICES}));
    run_element(FoldPicture::TAIL, FOLD_TAIL_TEXTURE);
    run_element(CornerElement::TEXT_LABEL, FOLD_PICTURE);
    hud->end_frame(context, gpu);
    std::uint32_t layer = 0;
    std::uint32_t label = 0;
    std::uint32_t wrong = 0;
    for (std::uint32_t y = 0; y < 400; ++y) {
      for (std::uint32_t x = 0; x < 240; ++x) {
        const std::optional<std::uint32_t> in_layer =
            FoldPicture::layer_word(x, y, FOLD_FILL, alphas.at(frame), 1);
        const std::optional<std::uint32_t> in_label = FoldPicture::lifted_label_word(x, y);
        layer += in_layer ? 1 : 0;
        label += in_label ? 1 : 0;
        const std::uint32_t want = in_label.value_or(in_layer.value_or(FOLD_FILL));
        const std::uint32_t got = top_word(x, y);
        if (!CornerElement::close(got, want) && ++wrong <= 8) {
          ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " not " << want;
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(layer, 96u * 80);
    EXPECT_GT(label, 142u * 22);
  }
}

}  // namespace
}  // namespace qel::hud
