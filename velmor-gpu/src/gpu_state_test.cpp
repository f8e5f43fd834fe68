// The GPU's save and restore: a round trip of everything a command stream builds up, states that
// do not fit leaving the Gpu untouched, and a frame split by a restore drawing as if unbroken.
#include "velmor-gpu/src/gpu_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/draws/lit_frame.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/pack/texture_packs.hpp"
#include "velmor-gpu/src/shader/register_window.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::gpu {
namespace {

namespace mem = velmor::memory;
using velmor::testing::FrameEndCounter;
using velmor::testing::LitFrame;

// The registers take 32-bit words, so a float goes in as its bit pattern: 1.5f becomes 0x3FC00000.
std::uint32_t float_bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

// A Gpu whose every saved field holds something a command stream put there.
class FilledGpu : public ::testing::Test {
 protected:
  // The constructor fills the Gpu mostly through register writes, so the saved state is what the
  // register handling built. Values are chosen to be non-zero and to differ from entry to entry,
  // since a zero would look like a fresh Gpu's and equal neighbours would hide a swapped or
  // shifted copy.
  FilledGpu() {
    gpu.draw_path = std::make_unique<NoDrawPath>();
    // Lookup tables through their data registers: lighting table 3, a proctex curve, fog.
    write(0x1C5, 3 << 8);
    // The same data register is written 40 times; the table position moves on with each write. The
    // values run 0x123, 0x1124, 0x2125 and so on, so each entry differs from its neighbour.
    for (std::uint32_t i = 0; i < 40; ++i) write(0x1C8, 0x123 + i * 0x1001);
    write(0xAF, 0);
    for (std::uint32_t i = 0; i < 20; ++i) write(0xB0, 0x00345 + i * 0x2003);
    // The bits from 8 up pick the table and the low bits start it at entry 0. Adding the table
    // number to the factor keeps entry 0 non-zero and the two tables apart: table 4 starts with
    // 0x4488CD10, table 5 with 0x55AB0054.
    for (const std::uint32_t table : {4u, 5u}) {  // colours, colour differences
      write(0xAF, table << 8);
      for (std::uint32_t i = 0; i < 10; ++i) write(0xB0, 0x11223344u * (i + table));
    }
    write(0xE6, 0);
    for (std::uint32_t i = 0; i < 12; ++i) write(0xE8, 0x1357 * (i + 1));
    // Program words and uniforms into both units through their windows.
    for (const std::uint32_t window : {shader::VERTEX_WINDOW, shader::GEOMETRY_WINDOW}) {
      // The position has to be set before the words, because the data register after it is written
      // nine times with no further index.
      write(window + 27, 0);
      // The window's own register number is mixed into the word, so the two units hold different
      // programs and a restore that swapped them would show.
      for (std::uint32_t i = 0; i < 9; ++i) write(window + 28, 0x4C000000 | (window + i));
      write(window + 37, 0);
      write(window + 38, 0x1B | window);
      write(window + 0, float_bits(1.5f));  // bool uniforms
      write(window + 1, 0x01020304);        // integer uniform 0
      write(window + 10, entry);            // entry point
      write(window + 0x0A, 0x20);
    }
    write(shader::SEPARATE_GEOMETRY_PROGRAM, 0);
    // A fixed attribute.
    write(0x232, 2);
    // Three words together make up one attribute, here the one whose index, 2, was written just
    // before.
    write(0x233, 0x3F8000);
    write(0x234, 0x40000000);
    write(0x235, 0x12345678);
    // A pending jump: size, then address, then the jump register.
    write(0x238, 0x40);
    write(0x23A, 0x300000 >> 3);
    write(0x23C, 1);
    // Screens, external registers and counters.
    gpu.set_framebuffer(0, 0, 0x18000000, 0x18100000, 720, 1);
    gpu.set_framebuffer(1, 1, 0x18200000, 0, 480, 2);
    // Every 97th word is enough to show a lost or shifted copy, and i * 3 + 1 is never zero, so
    // even word 0 differs from a fresh Gpu's.
    for (std::uint32_t i = 0; i < EXTERNAL_REGS; i += 97) (*gpu.external_regs)[i] = i * 3 + 1;
    gpu.stats = {11, 22, 33, 44, 55, 66, 77, 88, 99};
    // Immediate-mode words last: another register write would draw them and clear the list.
    write(0x242, 1);  // two inputs per immediate vertex
    write(0x232, 15);
    // Nine words, three to an input, make three inputs. At two inputs per vertex that is one
    // finished vertex and one input left in the vertex still being built, so both the list and the
    // partial vertex hold something to save.
    for (std::uint32_t i = 0; i < 9; ++i) write(0x233 + i % 3, 0x3F800000 + i);
  }

  // The mask 0xF lets all four bytes of the value through, so a write replaces the whole register.
  void write(std::uint32_t id, std::uint32_t value) {
    gpu.write_register(context, hook, id, value, 0xF);
  }

  static constexpr std::uint32_t entry = 0x0005'0002;
  mem::GuestMemory memory{0, 0x1000000};
  const MemoryContext context{memory, 0x14000000};
  velmor::testing::QuietHook hook;
  Gpu gpu;
};

TEST_F(FilledGpu, ARoundTripGivesBackEveryFieldAndRaisesEachTableCounter) {
  const GpuState state = gpu.saved();
  // Every group of fields holds something a fresh Gpu's does not.
  const GpuState blank = Gpu{}.saved();
  EXPECT_NE(state.external_regs, blank.external_regs);
  EXPECT_NE(state.regs, blank.regs);
  EXPECT_NE(state.vertex_unit, blank.vertex_unit);
  EXPECT_NE(state.geometry_unit, blank.geometry_unit);
  EXPECT_NE(state.fixed_attributes, blank.fixed_attributes);
  EXPECT_NE(state.attribute_words, blank.attribute_words);
  EXPECT_NE(state.immediate_vertices, blank.immediate_vertices);
  EXPECT_NE(state.pending_jump, blank.pending_jump);
  EXPECT_NE(state.top_screen, blank.top_screen);
  EXPECT_NE(state.bottom_screen, blank.bottom_screen);
  EXPECT_NE(state.vertices, blank.vertices);
  EXPECT_NE(state.lighting, blank.lighting);
  EXPECT_NE(state.proctex_pairs, blank.proctex_pairs);
  EXPECT_NE(state.proctex_colours, blank.proctex_colours);
  EXPECT_NE(state.proctex_colour_differences, blank.proctex_colour_differences);
  EXPECT_NE(state.fog, blank.fog);
  EXPECT_EQ(state.external_regs.size(), EXTERNAL_REGS);
  EXPECT_EQ(state.lighting.size(), 6144u);

  // The fresh Gpu has drawn a frame first: a decoded texture and the draw set-ups cached.
  mem::GuestMemory frame_memory{0, 0x4000000};
  LitFrame frame{frame_memory};
  FrameEndCounter* frame_ends = nullptr;
  std::unique_ptr<Gpu> fresh = LitFrame::make_gpu(frame_ends);
  const MemoryContext frame_context{frame_memory, 0x14000000};
  // Running a real frame fills the caches that the restore has to drop. The three assertions that
  // follow make sure they are filled, as the later checks for emptiness would otherwise prove
  // nothing.
  for (const GpuCommand& c : frame.commands()) fresh->execute(c, frame_context, hook);
  ASSERT_GT(fresh->textures.entries(), 0u);
  ASSERT_TRUE(fresh->tev_cache.entry.has_value());
  ASSERT_TRUE(fresh->lighting_cache.valid);
  // The counters are read after the frame, because its own table writes may already have moved
  // them. The restore is measured from here.
  const std::uint64_t lighting = fresh->lighting.changes;
  const std::uint64_t proctex = fresh->proctex.changes;
  const std::uint64_t fog = fresh->fog.changes;

  ASSERT_TRUE(fresh->restore(state).has_value());
  // Saving again and comparing whole states covers each field the state compares, with no list to
  // keep up to date here.
  EXPECT_EQ(fresh->saved(), state);
  // One step per table set is expected, however many entries the restore replaced. Whatever
  // remembers an older count can then tell that the tables are new.
  EXPECT_EQ(fresh->lighting.changes, lighting + 1);
  EXPECT_EQ(fresh->proctex.changes, proctex + 1);
  EXPECT_EQ(fresh->fog.changes, fog + 1);
  // What was decoded or worked out from the old registers and memory must not outlive them, or the
  // next draw could use a texture or set-up belonging to the frame before the restore.
  EXPECT_EQ(fresh->textures.entries(), 0u);
  EXPECT_FALSE(fresh->tev_cache.entry.has_value());
  EXPECT_FALSE(fresh->lighting_cache.valid);
  EXPECT_EQ(fresh->draw_caches, raster::DrawCaches{});
  EXPECT_EQ(fresh->immediate_vertices.size(), state.immediate_vertices.size());
}

TEST_F(FilledGpu, AStateThatDoesNotFitChangesNothing) {
  struct Case {
    const char* what;
    // Each spoiler takes one element off one array of an otherwise good state, so the error can
    // come from that array alone.
    std::function<void(GpuState&)> spoil;
    const char* text;
  };
  const char* regs = "the GPU's registers do not fit";
  const char* units = "the shader units do not fit";
  const char* tables = "the lookup tables do not fit";
  const Case cases[] = {
      {"4095 external words", [](GpuState& s) { s.external_regs.pop_back(); }, regs},
      {"767 registers", [](GpuState& s) { s.regs.pop_back(); }, regs},
      {"15 fixed attributes", [](GpuState& s) { s.fixed_attributes.pop_back(); }, regs},
      {"an immediate vertex of 15", [](GpuState& s) { s.immediate_vertices[0].pop_back(); }, regs},
      {"15 inputs of the immediate vertex", [](GpuState& s) { s.immediate_vertex.pop_back(); },
       regs},
      {"4095 geometry program words", [](GpuState& s) { s.geometry_unit.program.pop_back(); },
       units},
      {"127 vertex descriptors", [](GpuState& s) { s.vertex_unit.descriptors.pop_back(); }, units},
      {"95 vertex uniforms", [](GpuState& s) { s.vertex_unit.float_uniforms.pop_back(); }, units},
      {"6143 lighting pairs", [](GpuState& s) { s.lighting.pop_back(); }, tables},
      {"383 proctex pairs", [](GpuState& s) { s.proctex_pairs.pop_back(); }, tables},
      {"255 proctex colours", [](GpuState& s) { s.proctex_colours.pop_back(); }, tables},
      {"255 colour differences", [](GpuState& s) { s.proctex_colour_differences.pop_back(); },
       tables},
      {"127 fog pairs", [](GpuState& s) { s.fog.pop_back(); }, tables},
  };
  // Another Gpu's state, so that a partial copy would show.
  Gpu other;
  other.draw_path = std::make_unique<NoDrawPath>();
  (*other.regs)[0x100] = 0xABCD;
  (*other.external_regs)[7] = 9;
  // The cases shorten immediate_vertices[0], so the good state needs at least one vertex in its
  // list; a fresh Gpu has none.
  other.immediate_vertices.resize(2);
  const GpuState good = other.saved();
  for (const Case& c : cases) {
    // A new copy for each case keeps the damage of one from adding to the next.
    GpuState bad = good;
    c.spoil(bad);
    const GpuState before = gpu.saved();
    // The change counters are compared apart from the saved state: a refused restore that still
    // raised one would make the Gpu redo work for tables that did not change.
    const std::uint64_t counters[] = {gpu.lighting.changes, gpu.proctex.changes, gpu.fog.changes};
    const auto result = gpu.restore(bad);
    // This has to be an assertion that stops the test, since reading error() from a result that
    // holds a value is undefined.
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.text) << c.what;
    EXPECT_EQ(gpu.saved(), before) << c.what;
    const std::uint64_t after[] = {gpu.lighting.changes, gpu.proctex.changes, gpu.fog.changes};
    EXPECT_TRUE(std::equal(std::begin(counters), std::end(counters), std::begin(after))) << c.what;
  }
}

class TwoPictures final : public pack::TexturePacks {
 public:
  [[nodiscard]] std::uint64_t picture_count() const override { return 2; }
};

TEST_F(FilledGpu, WhatIsNotStateStaysAsItWas) {
  Gpu other;
  const GpuState state = other.saved();
  const auto packs = std::make_shared<TwoPictures>();
  // The packs go straight into the texture cache, and interpolation is emplaced by hand below,
  // because the Gpu's own setters decline while it has no renderer.
  gpu.textures.set_texture_packs(packs);
  gpu.pack_pictures = 2;
  gpu.interpolation.emplace();
  gpu.stats.dropped_draws = 5;
  gpu.stats.lists = 6;
  gpu.right_eye_seen = 3;
  gpu.right_eye_source = 0x18300000;
  gpu.transfers_since_right_eye = 2;
  gpu.skip_frame = true;
  ASSERT_TRUE(gpu.restore(state).has_value());
  EXPECT_EQ(gpu.stats.dropped_draws, 5u);
  EXPECT_EQ(gpu.stats.lists, 6u);
  // Unlike the two counts above, frames must read as in the fresh Gpu the state came from,
  // although the fixture filled the statistics.
  EXPECT_EQ(gpu.stats.frames, 0u);
  EXPECT_EQ(gpu.right_eye_seen, 3u);
  EXPECT_EQ(gpu.right_eye_source, 0x18300000u);
  EXPECT_EQ(gpu.transfers_since_right_eye, 2u);
  EXPECT_TRUE(gpu.skip_frame);
  EXPECT_EQ(gpu.textures.packs(), packs);
  EXPECT_EQ(gpu.pack_pictures, 2u);
  EXPECT_TRUE(gpu.interpolation.has_value());
  // The fixture left an immediate vertex in the list, so an empty list shows that the restore did
  // take place and the values above were truly left alone.
  EXPECT_TRUE(gpu.immediate_vertices.empty());
}

// The frame's list as words, and the index of its first draw trigger's pair.
struct ListCut {
  std::uint32_t address = 0;
  std::uint32_t words = 0;
  std::uint32_t cut = 0;  // words before the trigger
};

// Walks the list command by command and returns where the first draw trigger's command begins. The
// list must lie in VRAM, as its address is turned into an offset from VRAM_BASE.
ListCut cut_before_first_draw(const mem::GuestMemory& memory, const GpuCommand& list) {
  const std::span<const std::uint8_t> vram = memory.physical().vram();
  const std::uint32_t offset = list.words[0] - mem::VRAM_BASE;
  const auto word = [&](std::uint32_t i) {
    std::uint32_t w = 0;
    // Words are put together from bytes, lowest first, so the result does not depend on the host's
    // byte order or on alignment.
    for (std::uint32_t b = 0; b < 4; ++b) w |= std::uint32_t{vram[offset + 4 * i + b]} << (8 * b);
    return w;
  };
  ListCut out{list.words[0], list.words[1] / 4, 0};
  // A command is a parameter word followed by its header, so the header is read at i + 1 and the
  // loop stops when no full pair is left.
  for (std::uint32_t i = 0; i + 1 < out.words;) {
    const std::uint32_t header = word(i + 1);
    const std::uint32_t id = header & 0xFFFF;
    if (id == 0x22E || id == 0x22F) {
      out.cut = i;
      return out;
    }
    // The header's bits 20 to 27 count the parameters after the first. With one extra the step is
    // 2 + 1 + 1 = 4 words, with two it is 2 + 2 + 0 = 4, with none it is 2.
    const std::uint32_t extra = (header >> 20) & 0xFF;
    i += 2 + extra + (extra & 1);  // each command ends on an 8-byte boundary
  }
  // This marks the test as failed but does not leave the function; cut stays 0, and the caller's
  // check that it is above 0 then ends the test.
  ADD_FAILURE() << "the frame's list has no draw trigger";
  return out;
}

TEST(GpuRestore, AFrameCutByARestoreDrawsTheSameScreens) {
  // One memory for the Gpu that runs on; another, written alike, for the Gpu restored into.
  mem::GuestMemory first_memory{0, 0x4000000};
  mem::GuestMemory second_memory{0, 0x4000000};
  LitFrame first_frame{first_memory};
  LitFrame second_frame{second_memory};
  FrameEndCounter* first_ends = nullptr;
  FrameEndCounter* second_ends = nullptr;
  std::unique_ptr<Gpu> running = LitFrame::make_gpu(first_ends);
  std::unique_ptr<Gpu> restored = LitFrame::make_gpu(second_ends);
  velmor::testing::QuietHook hook;
  const MemoryContext first{first_memory, 0x14000000};
  const MemoryContext second{second_memory, 0x14000000};

  const std::vector<GpuCommand> commands = first_frame.commands();
  ASSERT_EQ(commands.size(), 5u);  // two framebuffers, the list, two transfers
  const ListCut cut = cut_before_first_draw(first_memory, commands[2]);
  ASSERT_GT(cut.cut, 0u);

  running->execute(commands[0], first, hook);
  running->execute(commands[1], first, hook);
  // Only the words before the trigger run here, so the registers, tables and programs are set up
  // but the first draw has not begun. The length is in bytes, hence the factor of 4.
  running->run_command_list(first, hook, cut.address, cut.cut * 4);
  // The second Gpu never runs the framebuffer commands or the first part of the list. Whatever it
  // knows of them comes through the saved state.
  ASSERT_TRUE(restored->restore(running->saved()).has_value());

  for (const auto& [gpu, context] :
       {std::pair{running.get(), first}, std::pair{restored.get(), second}}) {
    // Both Gpus go on from the same guest address, the trigger's own command. This works for the
    // second because its memory holds the same list at the same place.
    gpu->run_command_list(context, hook, cut.address + cut.cut * 4, (cut.words - cut.cut) * 4);
    gpu->execute(commands[3], context, hook);
    gpu->execute(commands[4], context, hook);
  }
  EXPECT_TRUE(first_frame.screens_match("_running"));
  EXPECT_TRUE(second_frame.screens_match("_restored"));
  // One frame end for each Gpu: the restore neither adds one nor loses the one still to come.
  EXPECT_EQ(first_ends->frame_ends, 1);
  EXPECT_EQ(second_ends->frame_ends, 1);
}

}  // namespace
}  // namespace velmor::gpu
