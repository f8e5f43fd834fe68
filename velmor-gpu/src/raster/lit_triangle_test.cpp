// The software rasteriser end to end: a test-built command list uploads a vertex program, a
// 32 x 32 texture's set-up, a lighting table and a light, and draws one textured, lit triangle
// into a 240 x 400 and a 240 x 320 colour buffer in VRAM; display transfers copy both to the
// screens. The screens are compared with pixels computed here: pixel centres inside the
// triangle, nearest texels at w = 1, times the light's factor. A PNG is written on a mismatch.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "testing/fixtures/command_list_writer.hpp"
#include "testing/pictures/pictures.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-core/memory/guest_memory.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/gpu_job.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/draw_test_support.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"
#include "velmor-gpu/src/thread_pool.hpp"
#include "velmor-gpu/src/transfer_test_support.hpp"

namespace velmor::gpu::raster {
namespace {

namespace mem = core::memory;
namespace sa = velmor::testing::shader_asm;
using velmor::testing::CommandListWriter;
using velmor::testing::Picture;

constexpr std::uint32_t HEAP = 0x14000000;
constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
// VRAM offsets.
constexpr std::uint32_t TOP_BUFFER = 0x000000;     // 240 x 400 Rgba8, tiled
constexpr std::uint32_t BOTTOM_BUFFER = 0x080000;  // 240 x 320 Rgba8, tiled
constexpr std::uint32_t TEXTURE = 0x100000;        // 32 x 32 Rgba8, tiled
constexpr std::uint32_t TOP_SCREEN = 0x200000;     // 240 x 400 Rgb8, linear
constexpr std::uint32_t BOTTOM_SCREEN = 0x280000;  // 240 x 320 Rgb8, linear
constexpr std::uint32_t LIST = 0x300000;
constexpr std::uint32_t VERTICES = 0x380000;  // two triangles of 24-byte records

constexpr std::uint32_t TEXTURE_SIZE = 32;
constexpr std::uint32_t LUT_VALUE = 3071;  // of 4095: the light's distance attenuation

// Texel (x, y), y counted up from v = 0: every texel its own colour.
std::array<std::uint8_t, 4> texel(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>(8 * x + 4), static_cast<std::uint8_t>(8 * y + 4), 200, 255};
}

struct Corner {
  double x, y;  // window pixels, y up; on the 1/16 grid
};

struct Target {
  const char* name;
  std::uint32_t width, height;
  std::uint32_t buffer, screen;
  std::array<Corner, 3> corners;
};

constexpr Target TOP{
    "lit_triangle_top", 240,        400,
    TOP_BUFFER,         TOP_SCREEN, {{{20.25, 30.5}, {215.75, 90.25}, {100.5, 370.75}}}};
constexpr Target BOTTOM{
    "lit_triangle_bottom", 240,           320,
    BOTTOM_BUFFER,         BOTTOM_SCREEN, {{{10.5, 20.25}, {230.25, 40.75}, {60.75, 300.5}}}};

double edge(const Corner& a, const Corner& b, double px, double py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// The light's factor as the lighting stage makes it: a directional light along (0, 3, 4) on
// the unrotated normal, its diffuse colour white, its attenuation the table's value, in 8-bit
// steps.
float light_factor() {
  const float c = 4.0F / std::sqrt(25.0F);
  const float attenuation = static_cast<float>(LUT_VALUE) / 4095.0F;
  const float lit = (0.0F + 1.0F * c) * attenuation;
  return std::trunc(lit * 255.0F) / 255.0F;
}

std::uint8_t lit_channel(std::uint8_t t, float factor) {
  const float v = static_cast<float>(t) / 255.0F * factor * 255.0F;
  return static_cast<std::uint8_t>(v);
}

// The screen the test expects: Rgb8 rows from the top, as the display transfer leaves them.
Picture expected_screen(const Target& t) {
  Picture p(static_cast<int>(t.width), static_cast<int>(t.height));
  const float factor = light_factor();
  const auto& [a, b, c] = t.corners;
  const double area = edge(a, b, c.x, c.y);
  for (std::uint32_t y = 0; y < t.height; ++y) {
    for (std::uint32_t x = 0; x < t.width; ++x) {
      const double px = x + 0.5;
      const double py = y + 0.5;
      const double e0 = edge(a, b, px, py) * area;
      const double e1 = edge(b, c, px, py) * area;
      const double e2 = edge(c, a, px, py) * area;
      // The corners keep every pixel centre off the edges: no tie for the fill rule to break.
      EXPECT_TRUE(e0 != 0 && e1 != 0 && e2 != 0) << x << ", " << y;
      std::uint32_t colour = 0xFF000000;
      if (e0 > 0 && e1 > 0 && e2 > 0) {
        // u = x / 256 and v = y / 256, sampled nearest with wrapping.
        const auto tx = static_cast<std::uint32_t>(std::floor(px / 8)) % TEXTURE_SIZE;
        const auto ty = static_cast<std::uint32_t>(std::floor(py / 8)) % TEXTURE_SIZE;
        const auto k = texel(tx, ty);
        colour |= std::uint32_t{lit_channel(k[0], factor)} |
                  std::uint32_t{lit_channel(k[1], factor)} << 8 |
                  std::uint32_t{lit_channel(k[2], factor)} << 16;
      }
      p.at(static_cast<int>(x), static_cast<int>(t.height - 1 - y)) = colour;
    }
  }
  return p;
}

// Through the pictures' checksum, so that a PNG is written when they differ (or always, with
// VELMOR_WRITE_PICTURES set); the message names the first pixel that differs.
::testing::AssertionResult same_picture(const Picture& got, const Picture& want,
                                        std::string_view name) {
  ::testing::AssertionResult result =
      velmor::testing::picture_matches(got, velmor::testing::picture_checksum(want), name);
  if (result) return result;
  std::size_t wrong = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] != want.pixels[i] && wrong++ == 0) first = i;
  }
  return result << "; " << wrong << " pixels differ, the first at (" << first % got.width << ", "
                << first / got.width << "): 0x" << std::hex << got.pixels[first] << ", not 0x"
                << want.pixels[first];
}

class NullHook final : public GpuHook {
 public:
  std::string name() const override { return "none"; }
  void on_draw(std::span<const std::uint32_t, 768>, bool) override {}
  void on_program_word(std::uint32_t) override {}
  void on_descriptor_word(std::uint32_t) override {}
  void on_frame_end() override {}
};

// Takes over nothing; counts the frame ends.
class CountingHud final : public HudLayer {
 public:
  void note_draw_kind(std::span<const std::uint32_t>) override {}
  bool drops_bottom_draw(std::span<const std::uint32_t>, std::uint32_t) override { return false; }
  bool is_overlay_draw(std::span<const std::uint32_t>) const override { return false; }
  std::optional<DrawResult> take_over(std::span<const std::uint32_t>, const MemoryContext&, Gpu&,
                                      const DrawVertices&) override {
    return std::nullopt;
  }
  void end_frame(const MemoryContext&, Gpu&) override { ++frame_ends; }

  int frame_ends = 0;
};

class LitTriangle : public ::testing::Test {
 public:
  LitTriangle() {
    memory.map(GUEST_VRAM, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Io);
    gpu.draw_path = std::make_unique<SoftwareDrawPath>();
    auto hud = std::make_unique<CountingHud>();
    frame_ends = &hud->frame_ends;
    gpu.hud = std::move(hud);
    gpu.set_framebuffer(0, 0, mem::VRAM_BASE + TOP_SCREEN, 0, 240 * 3, 1);
    gpu.set_framebuffer(1, 0, mem::VRAM_BASE + BOTTOM_SCREEN, 0, 240 * 3, 1);
    write_texture();
    write_vertices(0, TOP);
    write_vertices(1, BOTTOM);
  }

  std::span<std::uint8_t> vram() { return memory.physical().vram(); }

  void write_texture() {
    for (std::uint32_t y = 0; y < TEXTURE_SIZE; ++y) {
      for (std::uint32_t x = 0; x < TEXTURE_SIZE; ++x) {
        const auto k = texel(x, y);
        const std::size_t at = TEXTURE + 4 * tiled_pixel_index(x, y, TEXTURE_SIZE, TEXTURE_SIZE);
        // Stored A, B, G, R.
        vram()[at] = k[3];
        vram()[at + 1] = k[2];
        vram()[at + 2] = k[1];
        vram()[at + 3] = k[0];
      }
    }
  }

  // Records of position (clip space, w = 1) and texture coordinate (x / 256, y / 256).
  void write_vertices(std::uint32_t which, const Target& t) {
    std::size_t at = VERTICES + 72 * which;
    const auto put = [&](float f) {
      const auto bits = std::bit_cast<std::uint32_t>(f);
      for (std::size_t b = 0; b < 4; ++b) vram()[at++] = static_cast<std::uint8_t>(bits >> (8 * b));
    };
    for (const Corner& c : t.corners) {
      put(static_cast<float>(c.x / (t.width / 2.0) - 1.0));
      put(static_cast<float>(c.y / (t.height / 2.0) - 1.0));
      put(-0.5F);
      put(1.0F);
      put(static_cast<float>(c.x / 256.0));
      put(static_cast<float>(c.y / 256.0));
    }
  }

  // The whole frame's list: state, program, texture, lighting, then one draw per target.
  std::vector<std::uint32_t> command_list() const {
    CommandListWriter list;
    // Colour writes, no depth, a logic op that copies; every later combiner passes on.
    list.put(0x113, 1).put(0x107, 0xF00).put(0x102, 3).put(0x4D, test::float24(1.0F) | 1u << 23);
    for (const std::uint32_t stage : {0xC8u, 0xD0u, 0xD8u, 0xF0u, 0xF8u}) {
      list.put(stage, 0x000F000F);
    }
    // Combiner 0: texture 0 times the lit fragment colour.
    list.put(0xC0, 0x00130013).put(0xC1, 0).put(0xC2, 0x00010001);

    // The vertex program: position and texture coordinate 0, entry point 1.
    const sa::Assembled program = sa::assemble_or_die("mov o0, v0\nmov o0, v0\nmov o1, v1\nend\n");
    list.put(0x2CB, 0);
    for (const std::uint32_t w : program.program) list.put(0x2CC, w);
    list.put(0x2D5, 0);
    for (const std::uint32_t w : program.descriptors) list.put(0x2D6, w);
    list.put(0x4F, 2).put(0x50, 0x03020100).put(0x51, 0x1F1F0D0C).put(0x2BD, 3);
    list.put(0x24A, 1);

    // Attributes: four floats to v0, two to v1, interleaved in loader 0.
    list.put(0x200, (mem::VRAM_BASE + VERTICES) >> 3)
        .put(0x201, 0xF | 0x7 << 4)
        .put(0x202, 1u << 28)
        .put(0x204, 0x10)
        .put(0x205, 24u << 16 | 2u << 28)
        .put(0x2BA, 1)
        .put(0x2BB, 0x10);

    // Texture unit 0: 32 x 32 Rgba8, nearest, repeating.
    list.put(0x80, 1)
        .put(0x82, TEXTURE_SIZE << 16 | TEXTURE_SIZE)
        .put(0x83, 2u << 12 | 2u << 8)
        .put(0x85, (mem::VRAM_BASE + TEXTURE) >> 3)
        .put(0x8E, 0);

    // Lighting: one directional white light along (0, 3, 4), attenuated by its table; the
    // table entries, the reflection and spot tables off.
    list.put(0x8F, 1).put(0x1C6, 0).put(0x1C2, 0).put(0x1C0, 0).put(0x1C3, 0);
    list.put(0x1C4, 1u << 8 | 0x7Fu << 16).put(0x1D9, 0);
    list.put(0x142, 255u << 20 | 255u << 10 | 255u)  // diffuse
        .put(0x144, 0x4200u << 16)                   // position y 3.0 (half float)
        .put(0x145, 0x4400)                          // z 4.0
        .put(0x149, 1)                               // directional
        .put(0x14A, 0x3E000)                         // attenuation bias 0.5
        .put(0x14B, 0);                              // scale 0
    list.put(0x1C5, 16u << 8);                       // distance attenuation table of light 0
    list.command(0x1C8, std::vector<std::uint32_t>(256, LUT_VALUE));

    for (std::uint32_t which = 0; which < 2; ++which) {
      const Target& t = which == 0 ? TOP : BOTTOM;
      list.put(0x11D, (mem::VRAM_BASE + t.buffer) >> 3)
          .put(0x117, 0)
          .put(0x11E, t.width | (t.height - 1) << 12)
          .put(0x41, test::float24(static_cast<float>(t.width) / 2))
          .put(0x43, test::float24(static_cast<float>(t.height) / 2))
          .put(0x68, 0)
          .put(0x203, 72 * which)
          .put(0x228, 3)
          .put(0x22A, 0)
          .put(0x22E, 1);
    }
    return list.words;
  }

  void run_frame() {
    const std::vector<std::uint32_t> words = command_list();
    for (std::size_t k = 0; k < words.size(); ++k) {
      for (std::size_t b = 0; b < 4; ++b) {
        vram()[LIST + 4 * k + b] = static_cast<std::uint8_t>(words[k] >> (8 * b));
      }
    }
    NullHook hook;
    const auto run = [&](GpuCommandKind kind, std::array<std::uint32_t, 5> w) {
      gpu.execute(transfer_testing::command(kind, w), context, hook);
    };
    run(GpuCommandKind::CommandList,
        {mem::VRAM_BASE + LIST, static_cast<std::uint32_t>(4 * words.size()), 0, 0, 0});
    for (const Target* t : {&TOP, &BOTTOM}) {
      // Tiled Rgba8 to linear Rgb8, the screens' own layout.
      run(GpuCommandKind::DisplayTransfer,
          {mem::VRAM_BASE + t->buffer, mem::VRAM_BASE + t->screen, t->width | t->height << 16,
           t->width | t->height << 16, 1u << 12});
    }
  }

  // A screen's Rgb8 rows as a picture.
  Picture screen(const Target& t) {
    Picture p(static_cast<int>(t.width), static_cast<int>(t.height));
    for (std::uint32_t row = 0; row < t.height; ++row) {
      for (std::uint32_t x = 0; x < t.width; ++x) {
        const std::uint8_t* px = vram().data() + t.screen + 3 * (x + t.width * row);
        p.at(static_cast<int>(x), static_cast<int>(row)) = 0xFF000000 | std::uint32_t{px[2]} |
                                                           std::uint32_t{px[1]} << 8 |
                                                           std::uint32_t{px[0]} << 16;
      }
    }
    return p;
  }

  void expect_screens(const std::string& suffix) {
    for (const Target* t : {&TOP, &BOTTOM}) {
      EXPECT_TRUE(same_picture(screen(*t), expected_screen(*t), std::string(t->name) + suffix));
    }
  }

  mem::GuestMemory memory{0, 0x4000000};
  MemoryContext context{memory, HEAP};
  Gpu gpu;
  int* frame_ends = nullptr;
};

TEST_F(LitTriangle, OnOneAndFourThreads) {
  for (const std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::fill(vram().begin() + TOP_BUFFER, vram().begin() + TEXTURE, 0);
    ThreadPool bands({.threads = threads, .name = default_thread_name});
    ThreadPool shading({.threads = threads, .name = default_thread_name});
    gpu.band_pool = &bands;
    gpu.shading_options.shader_pool = &shading;
    *frame_ends = 0;
    run_frame();
    expect_screens("_" + std::to_string(threads));
    // Only the top screen's transfer ends the frame.
    EXPECT_EQ(*frame_ends, 1);
    gpu.band_pool = nullptr;
    gpu.shading_options.shader_pool = nullptr;
  }
}

TEST_F(LitTriangle, ShadedAheadBesideARendererThatTakesNothing) {
  gpu.renderer = std::make_unique<transfer_testing::EngineRenderer>();
  gpu.reuse.shade_ahead = true;
  int jobs = 0;
  gpu.pending_draws.push_job = [&jobs](shade_queue::Job job) {
    ++jobs;
    shade_queue::push(std::move(job));
  };
  run_frame();
  EXPECT_EQ(jobs, 2);  // one chunk for each triangle
  EXPECT_TRUE(gpu.pending_draws.queue.empty());
  expect_screens("_ahead");
  EXPECT_EQ(*frame_ends, 1);
}

}  // namespace
}  // namespace velmor::gpu::raster
