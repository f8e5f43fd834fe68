// A quad moved by c0 over two frames, drawn through the command processor, the software draw path
// and the recording renderer: the in-between pass draws it where the midpoint uniforms put it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "testing/fixtures/command_list_writer.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "testing/renderer/recording_renderer.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-gpu/testing/raster/draw_test_support.hpp"

namespace velmor::gpu::interpolation {
namespace {

namespace sa = velmor::testing::shader_asm;
namespace mem = velmor::memory;

constexpr std::uint32_t W = 128;
constexpr std::uint32_t H = 64;
constexpr std::uint32_t VERTICES_AT = 0x7000;  // FCRAM offset
constexpr std::uint32_t LIST_AT = 0x100000;    // VRAM offset
// Clip-space x per window pixel.
constexpr float CLIP_PER_PIXEL = 2.0F / W;

class InBetweenDraw : public raster::test::DrawFixture {
 protected:
  InBetweenDraw() {
    target(W, H);
    auto r = std::make_unique<velmor::testing::RecordingRenderer>();
    r->straight = true;
    r->gpu_shaders = false;  // shaded on the CPU: the requests carry the vertices
    r->pairing_flag = true;
    renderer = r.get();
    gpu.renderer = std::move(r);
    gpu.draw_path = std::make_unique<raster::SoftwareDrawPath>();
    sa::load(gpu.vertex_unit, sa::assemble_or_die("add o0, c0, v0\nend"));
    // A quad over window x 8-48, y 8-40, two triangles of four-float positions.
    std::vector<shader::OutputVertex> corners;
    quad(corners, 8, 8, 48, 40, {1, 1, 1, 1});
    auto fcram = memory.physical().fcram();
    for (std::size_t i = 0; i < corners.size(); ++i) {
      for (std::size_t c = 0; c < 4; ++c) {
        const auto bits = std::bit_cast<std::uint32_t>(corners[i].position[c]);
        for (std::size_t b = 0; b < 4; ++b) {
          fcram[VERTICES_AT + 16 * i + 4 * c + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
      }
    }
    vertex_count = static_cast<std::uint32_t>(corners.size());
  }

  // One frame's draw with the quad moved right by `pixels`.
  void draw_moved(float pixels) {
    gpu.vertex_unit.float_uniforms[0] = {pixels * CLIP_PER_PIXEL, 0, 0, 0};
    draw_frame();
  }
  // One frame's draw under c4-c6 set to the rows of a turn about z (row-major).
  void draw_turned(const std::array<float, 4>& rows) {
    gpu.vertex_unit.float_uniforms[4] = {rows[0], rows[1], 0, 0};
    gpu.vertex_unit.float_uniforms[5] = {rows[2], rows[3], 0, 0};
    gpu.vertex_unit.float_uniforms[6] = {0, 0, 1, 0};
    draw_frame();
  }
  static std::array<float, 4> turn(float degrees) {
    const float a = degrees * std::numbers::pi_v<float> / 180.0F;
    return {std::cos(a), -std::sin(a), std::sin(a), std::cos(a)};
  }

  void draw_frame() {
    const std::uint32_t base = mem::FCRAM_BASE + VERTICES_AT;
    velmor::testing::CommandListWriter list;
    list.put(0x200, base >> 3)
        .command(0x201, {0xF, 0}, true)  // attribute 0: four floats
        .command(0x203, {0, 0x0, 16u << 16 | 1u << 28}, true)
        .put(0x228, vertex_count)
        .put(0x2BA, 0)
        .put(0x2BB, 0)
        .put(0x22E, 1);
    auto vram = memory.physical().vram();
    for (std::size_t k = 0; k < list.words.size(); ++k) {
      for (std::size_t b = 0; b < 4; ++b) {
        vram[LIST_AT + 4 * k + b] = static_cast<std::uint8_t>(list.words[k] >> (8 * b));
      }
    }
    velmor::testing::QuietHook hook;
    gpu.run_command_list(context, hook, mem::VRAM_BASE + LIST_AT,
                         static_cast<std::uint32_t>(4 * list.words.size()));
  }

  static std::vector<std::array<float, 2>> window_positions(
      const velmor::testing::RecordedRequest& r) {
    std::vector<std::array<float, 2>> out;
    for (const Screen& v : r.vertices) out.push_back({v.x, v.y});
    return out;
  }

  velmor::testing::RecordingRenderer* renderer = nullptr;
  std::uint32_t vertex_count = 0;
};

TEST_F(InBetweenDraw, TheMidpointPassDrawsTheQuadHalfWay) {
  ASSERT_TRUE(gpu.set_frame_interpolation(true));
  draw_moved(0);
  ASSERT_EQ(renderer->draws.size(), 1U);  // nothing to pair with yet
  ASSERT_TRUE(gpu.take_interpolation_frame());
  draw_moved(40);
  ASSERT_EQ(renderer->draws.size(), 3U);  // the frame's own pass and the in-between pass
  // Each pass reaches the renderer with its mode: plain, then the paired main pass and the
  // in-between pass, each followed by plain again for whatever draws next.
  EXPECT_EQ(renderer->draw_modes, (std::vector<std::uint32_t>{0, 1, 0, 2, 0}));
  EXPECT_EQ(gpu.vertex_unit.float_uniforms[0][0], 40 * CLIP_PER_PIXEL);  // swapped back
  const auto counts = gpu.take_interpolation_frame();
  EXPECT_EQ(counts, (InterpolationCounts{1, 1, 1, 0, 0}));
  const auto at40 = window_positions(renderer->draws[1]);
  const auto between = window_positions(renderer->draws[2]);

  // The quad drawn at x 20 by itself.
  ASSERT_FALSE(gpu.set_frame_interpolation(false));
  draw_moved(20);
  ASSERT_EQ(renderer->draws.size(), 4U);
  const auto at20 = window_positions(renderer->draws[3]);
  ASSERT_FALSE(at20.empty());
  EXPECT_EQ(between, at20);
  EXPECT_NE(at40, at20);
  EXPECT_EQ(at20[0][0], 28.0F);  // the corner at 8 moved by 20
}

TEST_F(InBetweenDraw, WithoutThePairingFlagNothingIsDrawnTwice) {
  renderer->pairing_flag = false;
  ASSERT_TRUE(gpu.set_frame_interpolation(true));
  draw_moved(0);
  (void)gpu.take_interpolation_frame();
  draw_moved(40);
  EXPECT_EQ(renderer->draws.size(), 2U);
  EXPECT_EQ(gpu.take_interpolation_frame(), (InterpolationCounts{1, 0, 0, 0, 0}));
}

TEST_F(InBetweenDraw, ATurningMatrixIsBlendedEntryByEntry) {
  sa::load(gpu.vertex_unit, sa::assemble_or_die(R"(
    dp4 o0.x, c4, v0
    dp4 o0.y, c5, v0
    dp4 o0.z, c6, v0
    mov o0.w, v0
    end
  )"));
  ASSERT_TRUE(gpu.set_frame_interpolation(true));
  draw_turned(turn(0));
  (void)gpu.take_interpolation_frame();
  draw_turned(turn(10));
  // The rows move as a rigid transform: no jump test, the turn is interpolated.
  ASSERT_EQ(renderer->draws.size(), 3U);
  EXPECT_EQ(gpu.take_interpolation_frame(), (InterpolationCounts{1, 1, 1, 0, 0}));
  const auto between = window_positions(renderer->draws[2]);

  ASSERT_FALSE(gpu.set_frame_interpolation(false));
  const auto a = turn(0);
  const auto b = turn(10);
  std::array<float, 4> averaged{};
  for (std::size_t k = 0; k < 4; ++k) averaged[k] = a[k] + (b[k] - a[k]) * 0.5F;
  draw_turned(averaged);
  EXPECT_EQ(between, window_positions(renderer->draws[3]));
  draw_turned(turn(5));
  EXPECT_NE(between, window_positions(renderer->draws[4]));
}

}  // namespace
}  // namespace velmor::gpu::interpolation
