/*
 * Draws one textured quad into each of two VRAM colour buffers and checks the resulting screens
 * pixel by pixel. The constructor places the texture, the vertices and a GPU command list in VRAM;
 * commands() describes the jobs that set up the screens, run that list and copy the buffers out.
 * screens_match() reads the screens back and compares them with pictures computed from the same
 * rectangles, so the jobs must have run, in order, before it is called. The TARGETS table supplies
 * the sizes, addresses and quads to all these steps.
 */
#include "testing/draws/hud_frame.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <span>
#include <string>

#include "testing/draws/screen_pictures.hpp"
#include "testing/fixtures/command_list_writer.hpp"
#include "testing/pictures/pictures.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::testing {
namespace {

namespace mem = velmor::memory;

// VRAM offsets.
constexpr std::uint32_t TOP_BUFFER = 0x000000;     // 240 x 400 Rgba8, tiled
constexpr std::uint32_t BOTTOM_BUFFER = 0x080000;  // 240 x 320 Rgba8, tiled
constexpr std::uint32_t TEXTURE = 0x100000;        // 64 x 64 Rgb565
// The constructor clears everything from here up to LIST, and everything below TEXTURE, so a
// region moved into either range would be zeroed.
constexpr std::uint32_t TOP_SCREEN = 0x200000;     // 240 x 400 Rgb8, linear
constexpr std::uint32_t BOTTOM_SCREEN = 0x280000;  // 240 x 320 Rgb8, linear
constexpr std::uint32_t LIST = 0x300000;
constexpr std::uint32_t VERTICES = 0x380000;  // 24 bytes a vertex, 6 a quad

struct Rect {
  float x0, y0, x1, y1;  // window pixels, y up
};

struct Target {
  const char* name;
  std::uint32_t width, height;
  std::uint32_t buffer, screen;
  Rect quad;
};

// The index matters as well as the contents: it is the screen number in commands() and selects the
// quad's vertices in command_list().
constexpr std::array<Target, 2> TARGETS = {{
    {"hud_quad_top",
     240,
     400,
     TOP_BUFFER,
     TOP_SCREEN,
     {HudFrame::TOP_X0, HudFrame::TOP_Y0, HudFrame::TOP_X1, HudFrame::TOP_Y1}},
    {"hud_quad_bottom", 240, 320, BOTTOM_BUFFER, BOTTOM_SCREEN, {150.25F, 20.25F, 220.75F, 90.75F}},
}};

// Rebiases the exponent from 127 to 63 and keeps the upper 16 mantissa bits: 120.0F is 0x42F00000,
// so 133 - 64 = 69 gives 0x45E000. The sign is dropped, so it serves positive values only.
std::uint32_t float24(float f) {
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return (((bits >> 23) & 0xFF) - 64) << 16 | ((bits >> 7) & 0xFFFF);
}

std::vector<std::uint32_t> command_list() {
  CommandListWriter list;
  // Colour writes, no depth, a logic op that copies; combiner 0 takes texture 0, the others
  // pass it on.
  list.put(0x113, 1).put(0x107, 0xF00).put(0x102, 3).put(0x4D, float24(1.0F) | 1u << 23);
  for (const std::uint32_t stage : {0xC8u, 0xD0u, 0xD8u, 0xF0u, 0xF8u}) {
    list.put(stage, 0x000F000F);
  }
  list.put(0xC0, 0x00030003).put(0xC1, 0).put(0xC2, 0);

  // Execution starts at instruction 1, the value put in 0x2BA below, so the first of the two equal
  // moves is skipped without changing the result.
  const shader_asm::Assembled program =
      shader_asm::assemble_or_die("mov o0, v0\nmov o0, v0\nmov o1, v1\nend\n");
  // The start index goes in first; the words then all go to one register, so their order decides
  // where each lands.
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

  // Texture unit 0: 64 x 64 Rgb565, nearest, repeating; no lighting.
  list.put(0x80, 1)
      .put(0x82, 64u << 16 | 64u)
      .put(0x83, 2u << 12 | 2u << 8)
      .put(0x85, (mem::VRAM_BASE + TEXTURE) >> 3)
      .put(0x8E, 3)
      .put(0x8F, 0);

  // The shader, texture and combiner state above carries over to both draws; only the buffer,
  // viewport and vertex offset change.
  for (std::uint32_t which = 0; which < TARGETS.size(); ++which) {
    const Target& t = TARGETS[which];
    // The offset in 0x203 is 6 vertices x 24 bytes = 144 a quad, so the second draw starts just
    // past the first quad.
    list.put(0x11D, (mem::VRAM_BASE + t.buffer) >> 3)
        .put(0x117, 0)
        .put(0x11E, t.width | (t.height - 1) << 12)
        .put(0x41, float24(static_cast<float>(t.width) / 2))
        .put(0x43, float24(static_cast<float>(t.height) / 2))
        .put(0x68, 0)
        .put(0x203, 144 * which)
        .put(0x228, 6)
        .put(0x22A, 0)
        .put(0x22E, 1);
  }
  return list.words;
}

// The screen the frame should leave: Rgb8 rows from the top, as the display transfer writes.
Picture expected_screen(const Target& t, float shift) {
  Picture p(static_cast<int>(t.width), static_cast<int>(t.height));
  const Rect q{t.quad.x0 + shift, t.quad.y0, t.quad.x1 + shift, t.quad.y1};
  for (std::uint32_t y = 0; y < t.height; ++y) {
    for (std::uint32_t x = 0; x < t.width; ++x) {
      const float px = static_cast<float>(x) + 0.5F;
      const float py = static_cast<float>(y) + 0.5F;
      // A pixel counts when its centre is strictly inside. Unshifted, the top quad's 40.25 to
      // 100.75 covers x = 40 to 100, which is 61 pixels.
      const bool inside = px > q.x0 && px < q.x1 && py > q.y0 && py < q.y1;
      // Window y runs up but picture rows run down: on the top screen y = 60 lands in row 399 - 60
      // = 339.
      p.at(static_cast<int>(x), static_cast<int>(t.height - 1 - y)) =
          inside ? HudFrame::SHOWN : 0xFF000000;
    }
  }
  return p;
}

}  // namespace

HudFrame::HudFrame(memory::GuestMemory& memory) : memory_(memory) {
  memory.map(0x1F000000, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
             mem::MemoryKind::Io);
  const std::span<std::uint8_t> vram = memory.physical().vram();
  // The command list clears nothing itself, so the black expected around the quads comes from this
  // fill.
  std::fill(vram.begin(), vram.begin() + TEXTURE, 0);
  // With the screens zeroed too, a transfer that does not happen leaves black where the quad
  // should be, and the comparison fails.
  std::fill(vram.begin() + TOP_SCREEN, vram.begin() + LIST, 0);
  // One colour: the tiling does not matter.
  for (std::uint32_t k = 0; k < 64 * 64; ++k) {
    vram[TEXTURE + 2 * k] = static_cast<std::uint8_t>(TEXEL & 0xFF);
    vram[TEXTURE + 2 * k + 1] = static_cast<std::uint8_t>(TEXEL >> 8);
  }
  std::size_t at = VERTICES;
  const auto put = [&](float f) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    for (std::size_t b = 0; b < 4; ++b) vram[at++] = static_cast<std::uint8_t>(bits >> (8 * b));
  };
  for (const Target& t : TARGETS) {
    const Rect& q = t.quad;
    // Two triangles sharing the diagonal from (x0, y0) to (x1, y1), both wound the same way.
    const std::array<std::array<float, 2>, 6> corners{
        {{q.x0, q.y0}, {q.x1, q.y0}, {q.x1, q.y1}, {q.x0, q.y0}, {q.x1, q.y1}, {q.x0, q.y1}}};
    for (const auto& [x, y] : corners) {
      // The inverse of the viewport set in command_list(): x = 60 on a 240-pixel side becomes 60 /
      // 120 - 1 = -0.5. With w = 1 the division by w changes nothing.
      put(x / (static_cast<float>(t.width) / 2) - 1);
      put(y / (static_cast<float>(t.height) / 2) - 1);
      put(-0.5F);
      put(1.0F);
      put(x / static_cast<float>(t.width));
      put(y / static_cast<float>(t.height));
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

std::vector<gpu::GpuCommand> HudFrame::commands() const {
  using gpu::GpuCommandKind;
  std::vector<gpu::GpuCommand> out;
  for (std::uint32_t screen = 0; screen < TARGETS.size(); ++screen) {
    out.push_back(gpu_command(GpuCommandKind::SetFramebuffer,
                              {screen, 0, mem::VRAM_BASE + TARGETS[screen].screen, 0, 240 * 3, 1}));
  }
  // Must come before the transfers, which copy what this list has drawn.
  out.push_back(gpu_command(GpuCommandKind::CommandList, {mem::VRAM_BASE + LIST, list_bytes_}));
  for (const Target& t : TARGETS) {
    // Tiled Rgba8 to linear Rgb8, the screens' own layout.
    out.push_back(gpu_command(GpuCommandKind::DisplayTransfer,
                              {mem::VRAM_BASE + t.buffer, mem::VRAM_BASE + t.screen,
                               t.width | t.height << 16, t.width | t.height << 16, 1u << 12}));
  }
  return out;
}

::testing::AssertionResult HudFrame::screens_match(float shift, std::string_view suffix) const {
  const std::span<const std::uint8_t> vram = memory_.physical().vram();
  ::testing::AssertionResult all = ::testing::AssertionSuccess();
  for (const Target& t : TARGETS) {
    // Only the top quad is expected to move; the bottom one must stay in place whatever the shift.
    const Picture want = expected_screen(t, t.buffer == TOP_BUFFER ? shift : 0.0F);
    const Picture got = rgb8_screen(vram, t.screen, t.width, t.height);
    const std::string name = std::string(t.name) + std::string(suffix);
    if (auto same = screen_equals(got, want, name); !same) {
      // The earlier message is carried into the new result, so a mismatch on the top screen is
      // still reported when the bottom one differs too.
      all = ::testing::AssertionFailure() << all.message() << same.message();
    }
  }
  return all;
}

}  // namespace velmor::testing
