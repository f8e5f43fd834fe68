#include "testing/draws/lit_frame.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>

#include "testing/draws/screen_pictures.hpp"
#include "testing/fixtures/command_list_writer.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-gpu/src/raster/tile_rows.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::testing {
namespace {

namespace mem = velmor::memory;

// VRAM offsets.
constexpr std::uint32_t TOP_BUFFER = 0x000000;     // 240 x 400 Rgba8, tiled
constexpr std::uint32_t BOTTOM_BUFFER = 0x080000;  // 240 x 320 Rgba8, tiled
constexpr std::uint32_t TEXTURE = 0x100000;        // 32 x 32 Rgba8, tiled
constexpr std::uint32_t TOP_SCREEN = 0x200000;     // 240 x 400 Rgb8, linear
constexpr std::uint32_t BOTTOM_SCREEN = 0x280000;  // 240 x 320 Rgb8, linear
constexpr std::uint32_t LIST = 0x300000;
constexpr std::uint32_t VERTICES = 0x380000;  // 72 bytes a triangle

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

constexpr std::array<Target, 2> TARGETS = {{
    {"lit_triangle_top",
     240,
     400,
     TOP_BUFFER,
     TOP_SCREEN,
     {{{20.25, 30.5}, {215.75, 90.25}, {100.5, 370.75}}}},
    {"lit_triangle_bottom",
     240,
     320,
     BOTTOM_BUFFER,
     BOTTOM_SCREEN,
     {{{10.5, 20.25}, {230.25, 40.75}, {60.75, 300.5}}}},
}};

// A positive float as float24 (the low mantissa bits dropped).
std::uint32_t float24(float f) {
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return (((bits >> 23) & 0xFF) - 64) << 16 | ((bits >> 7) & 0xFFFF);
}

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

// A texel channel times the factor, truncated to a byte as the colour write does.
std::uint8_t lit_channel(std::uint8_t t, float factor) {
  return static_cast<std::uint8_t>(static_cast<float>(t) / 255.0F * factor * 255.0F);
}

// The screen the frame should leave: Rgb8 rows from the top, as the display transfer writes.
::testing::AssertionResult expected_screen(const Target& t, Picture& p) {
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
      if (e0 == 0 || e1 == 0 || e2 == 0) {
        return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " lies on an edge";
      }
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
  return ::testing::AssertionSuccess();
}

std::vector<std::uint32_t> command_list() {
  CommandListWriter list;
  // Colour writes, no depth, a logic op that copies; every later combiner passes on.
  list.put(0x113, 1).put(0x107, 0xF00).put(0x102, 3).put(0x4D, float24(1.0F) | 1u << 23);
  for (const std::uint32_t stage : {0xC8u, 0xD0u, 0xD8u, 0xF0u, 0xF8u}) {
    list.put(stage, 0x000F000F);
  }
  // Combiner 0: texture 0 times the lit fragment colour.
  list.put(0xC0, 0x00130013).put(0xC1, 0).put(0xC2, 0x00010001);

  // The vertex program: position and texture coordinate 0, from entry point 1.
  const shader_asm::Assembled program =
      shader_asm::assemble_or_die("mov o0, v0\nmov o0, v0\nmov o1, v1\nend\n");
  list.put(0x2CB, 0);
  for (const std::uint32_t w : program.program) list.put(0x2CC, w);
  list.put(0x2D5, 0);
  for (const std::uint32_t w : program.descriptors) list.put(0x2D6, w);
  list.put(0x4F, 2).put(0x50, 0x03020100).put(0x51, 0x1F1F0D0C).put(0x2BD, 3).put(0x24A, 1);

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
  // reflection, spot and other tables off.
  list.put(0x8F, 1).put(0x1C6, 0).put(0x1C2, 0).put(0x1C0, 0).put(0x1C3, 0);
  list.put(0x1C4, 1u << 8 | 0x7Fu << 16).put(0x1D9, 0);
  list.put(0x142, 255u << 20 | 255u << 10 | 255u)  // diffuse
      .put(0x144, 0x4200u << 16)                   // position y 3.0 (half float)
      .put(0x145, 0x4400)                          // z 4.0
      .put(0x149, 1)                               // directional
      .put(0x14A, 0x3E000)                         // attenuation bias 0.5
      .put(0x14B, 0);                              // scale 0
  list.put(0x1C5, 16u << 8);                       // light 0's distance attenuation table
  list.command(0x1C8, std::vector<std::uint32_t>(256, LUT_VALUE));

  for (std::uint32_t which = 0; which < TARGETS.size(); ++which) {
    const Target& t = TARGETS[which];
    list.put(0x11D, (mem::VRAM_BASE + t.buffer) >> 3)
        .put(0x117, 0)
        .put(0x11E, t.width | (t.height - 1) << 12)
        .put(0x41, float24(static_cast<float>(t.width) / 2))
        .put(0x43, float24(static_cast<float>(t.height) / 2))
        .put(0x68, 0)
        .put(0x203, 72 * which)
        .put(0x228, 3)
        .put(0x22A, 0)
        .put(0x22E, 1);
  }
  return list.words;
}

}  // namespace

LitFrame::LitFrame(memory::GuestMemory& memory) : memory_(memory) {
  memory.map(GUEST_VRAM, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
             mem::MemoryKind::Io);
  const std::span<std::uint8_t> vram = memory.physical().vram();
  std::fill(vram.begin(), vram.begin() + TEXTURE, 0);
  std::fill(vram.begin() + TOP_SCREEN, vram.begin() + LIST, 0);
  for (std::uint32_t y = 0; y < TEXTURE_SIZE; ++y) {
    for (std::uint32_t x = 0; x < TEXTURE_SIZE; ++x) {
      const auto k = texel(x, y);
      const std::size_t at =
          TEXTURE + 4 * gpu::raster::tiled_pixel_index(x, y, TEXTURE_SIZE, TEXTURE_SIZE);
      // Stored A, B, G, R.
      vram[at] = k[3];
      vram[at + 1] = k[2];
      vram[at + 2] = k[1];
      vram[at + 3] = k[0];
    }
  }
  // Per corner: the clip-space position at w = 1, then the texture coordinate (x / 256, y / 256).
  std::size_t at = VERTICES;
  const auto put = [&](float f) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    for (std::size_t b = 0; b < 4; ++b) vram[at++] = static_cast<std::uint8_t>(bits >> (8 * b));
  };
  for (const Target& t : TARGETS) {
    for (const Corner& c : t.corners) {
      put(static_cast<float>(c.x / (t.width / 2.0) - 1.0));
      put(static_cast<float>(c.y / (t.height / 2.0) - 1.0));
      put(-0.5F);
      put(1.0F);
      put(static_cast<float>(c.x / 256.0));
      put(static_cast<float>(c.y / 256.0));
    }
  }
  const std::vector<std::uint32_t> words = command_list();
  for (std::size_t k = 0; k < words.size(); ++k) {
    for (std::size_t b = 0; b < 4; ++b) {
      vram[LIST + 4 * k + b] = static_cast<std::uint8_t>(words[k] >> (8 * b));
    }
  }
  list_bytes_ = static_cast<std::uint32_t>(4 * words.size());
}

std::unique_ptr<gpu::Gpu> LitFrame::make_gpu(FrameEndCounter*& counter) {
  auto gpu = std::make_unique<gpu::Gpu>();
  gpu->draw_path = std::make_unique<gpu::raster::SoftwareDrawPath>();
  auto hud = std::make_unique<FrameEndCounter>();
  counter = hud.get();
  gpu->hud = std::move(hud);
  return gpu;
}

std::vector<gpu::GpuCommand> LitFrame::commands() const {
  using gpu::GpuCommandKind;
  std::vector<gpu::GpuCommand> out;
  for (std::uint32_t screen = 0; screen < TARGETS.size(); ++screen) {
    out.push_back(gpu_command(GpuCommandKind::SetFramebuffer,
                              {screen, 0, mem::VRAM_BASE + TARGETS[screen].screen, 0, 240 * 3, 1}));
  }
  out.push_back(gpu_command(GpuCommandKind::CommandList, {mem::VRAM_BASE + LIST, list_bytes_}));
  for (const Target& t : TARGETS) {
    // Tiled Rgba8 to linear Rgb8, the screens' own layout.
    out.push_back(gpu_command(GpuCommandKind::DisplayTransfer,
                              {mem::VRAM_BASE + t.buffer, mem::VRAM_BASE + t.screen,
                               t.width | t.height << 16, t.width | t.height << 16, 1u << 12}));
  }
  return out;
}

::testing::AssertionResult LitFrame::screens_within(std::string_view suffix, int tolerance,
                                                    double strays) const {
  ::testing::AssertionResult all = ::testing::AssertionSuccess();
  for (const Target& t : TARGETS) {
    Picture want(static_cast<int>(t.width), static_cast<int>(t.height));
    if (auto made = expected_screen(t, want); !made) return made;
    const Picture got = rgb8_screen(memory_.physical().vram(), t.screen, t.width, t.height);
    const std::string name = std::string(t.name) + std::string(suffix);
    if (auto near = pictures_within(got, want, tolerance, name, strays); !near) {
      all = ::testing::AssertionFailure() << all.message() << near.message() << ". ";
    }
  }
  return all;
}

::testing::AssertionResult LitFrame::screens_match(std::string_view suffix) const {
  const std::span<const std::uint8_t> vram = memory_.physical().vram();
  ::testing::AssertionResult all = ::testing::AssertionSuccess();
  for (const Target& t : TARGETS) {
    Picture want(static_cast<int>(t.width), static_cast<int>(t.height));
    if (auto made = expected_screen(t, want); !made) return made;
    const Picture got = rgb8_screen(vram, t.screen, t.width, t.height);
    const std::string name = std::string(t.name) + std::string(suffix);
    if (auto same = screen_equals(got, want, name); !same) {
      all = ::testing::AssertionFailure() << all.message() << same.message();
    }
  }
  return all;
}

std::vector<std::uint8_t> LitFrame::screen_rgba(bool bottom) const {
  const Target& t = TARGETS[bottom ? 1 : 0];
  const std::uint8_t* screen = memory_.physical().vram().data() + t.screen;
  // Each stored row is one column of the screen, its bottom pixel first; Rgb8 is B, G, R.
  std::vector<std::uint8_t> out(std::size_t{t.height} * t.width * 4);
  for (std::uint32_t y = 0; y < t.width; ++y) {
    for (std::uint32_t x = 0; x < t.height; ++x) {
      const std::uint8_t* px = screen + 3 * (std::size_t{t.width} * x + (t.width - 1 - y));
      std::uint8_t* to = out.data() + 4 * (std::size_t{t.height} * y + x);
      to[0] = px[2];
      to[1] = px[1];
      to[2] = px[0];
      to[3] = 0xFF;
    }
  }
  return out;
}

}  // namespace velmor::testing
