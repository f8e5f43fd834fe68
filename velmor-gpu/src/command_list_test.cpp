// Command lists laid into guest memory and run with a recording draw path and hook.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testing/fixtures/command_list_writer.hpp"
#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-gpu/src/command_words.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/shader/isa/operand_descriptor.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu {
namespace {

namespace mem = velmor::memory;
namespace sa = testing::shader_asm;

constexpr std::uint32_t HEAP = 0x14000000;

using ListWriter = velmor::testing::CommandListWriter;

// Remembers every call of the draw path, with the marker and what the draw saw.
class RecordingPath final : public DrawPath {
 public:
  bool finish_pending_draw(Gpu&, const MemoryContext&) override {
    if (pending == 0) return false;
    --pending;
    calls.push_back("finish");
    return true;
  }
  void draw_immediate(Gpu& gpu, const MemoryContext&) override {
    calls.push_back("immediate " + std::to_string(gpu.immediate_vertices.size()));
    immediate.insert(immediate.end(), gpu.immediate_vertices.begin(), gpu.immediate_vertices.end());
  }
  std::uint64_t draw_arrays(Gpu& gpu, const MemoryContext&, bool indexed, bool alone) override {
    calls.push_back(std::string(indexed ? "indexed" : "arrays") + " marker " +
                    std::to_string(marker) + (alone ? "" : " interpolated"));
    prepared.push_back(gpu.vertex_unit.decoded != nullptr);
    geometry_prepared.push_back(gpu.geometry_unit.decoded != nullptr);
    uniform0.push_back(gpu.vertex_unit.float_uniforms[0][0]);
    return 3;
  }
  bool replaying(const Gpu&) const override { return replay; }
  void set_pass_marker(std::uint32_t m) override { marker = m; }
  std::optional<UniformBlock> replayed_draw_uniforms(Gpu&) override { return block(); }
  std::optional<UniformBlock> midpoint_uniforms(Gpu&) override { return block(); }
  void recycle_uniforms(Gpu&, UniformBlock) override { calls.push_back("recycle"); }
  void match_draw(Gpu&, bool with_geometry) override {
    calls.push_back(with_geometry ? "match with geometry" : "match");
  }

  std::optional<UniformBlock> block() const {
    if (!in_between) return std::nullopt;
    return UniformBlock(shader::FLOAT_UNIFORMS, shader::Vec4{42, 0, 0, 0});
  }

  int pending = 0;
  bool replay = false;
  bool in_between = false;
  std::uint32_t marker = 0;
  std::vector<std::string> calls;
  std::vector<VertexInputs> immediate;
  std::vector<bool> prepared;
  std::vector<bool> geometry_prepared;
  std::vector<float> uniform0;
};

class RecordingHook final : public GpuHook {
 public:
  std::string name() const override { return "recording"; }
  void on_draw(std::span<const std::uint32_t, 768> r, bool indexed) override {
    draws.push_back({r[0x22E], indexed});
  }
  void on_program_word(std::uint32_t w) override { program.push_back(w); }
  void on_descriptor_word(std::uint32_t w) override { descriptors.push_back(w); }
  void on_frame_end() override {}

  std::vector<std::pair<std::uint32_t, bool>> draws;
  std::vector<std::uint32_t> program;
  std::vector<std::uint32_t> descriptors;
};

class CommandList : public ::testing::Test {
 protected:
  CommandList() {
    auto fake = std::make_unique<RecordingPath>();
    path = fake.get();
    gpu.draw_path = std::move(fake);
  }

  // Lays the words into VRAM at the byte offset; answers the physical address.
  std::uint32_t lay(const std::vector<std::uint32_t>& words, std::uint32_t offset = 0) {
    auto vram = memory.physical().vram();
    for (std::size_t k = 0; k < words.size(); ++k) {
      for (std::size_t b = 0; b < 4; ++b) {
        vram[offset + 4 * k + b] = static_cast<std::uint8_t>(words[k] >> (8 * b));
      }
    }
    return mem::VRAM_BASE + offset;
  }
  void run(const std::vector<std::uint32_t>& words, std::uint32_t bytes = 0) {
    const std::uint32_t at = lay(words);
    gpu.run_command_list(context, hook, at,
                         bytes != 0 ? bytes : static_cast<std::uint32_t>(4 * words.size()));
  }
  std::uint32_t reg(std::uint32_t id) const { return (*gpu.regs)[id]; }

  mem::GuestMemory memory{0, 0x4000000};
  MemoryContext context{memory, HEAP};
  Gpu gpu;
  RecordingPath* path = nullptr;
  RecordingHook hook;
};

// The command decoding, case by case: the registers afterwards and the draws made.
TEST_F(CommandList, DecodesCommands) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> words;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> regs;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"mask 0 stores nothing but draws",
       ListWriter{}.put(0x22E, 7, 0).words,
       {{0x22E, 0}},
       {"arrays marker 0"}},
      {"a byte mask stores only its bytes",
       ListWriter{}.put(0x100, 0xFFFFFFFF).put(0x100, 0x11223344, 0x5).words,
       {{0x100, 0xFF22FF44}},
       {}},
      {"3 extra words are followed by padding",
       ListWriter{}.command(0x100, {1, 2, 3, 4}, true).put(0x110, 5).words,
       {{0x100, 1}, {0x103, 4}, {0x110, 5}},
       {}},
      {"2 extra words are not",
       ListWriter{}.command(0x100, {1, 2, 3}, true).put(0x110, 5).words,
       {{0x102, 3}, {0x110, 5}},
       {}},
      {"a repeated plain register keeps the last word",
       ListWriter{}.command(0x100, {1, 2, 3, 4, 5}).words,
       {{0x100, 5}, {0x101, 0}},
       {}},
      {"a run into the draw registers stores, then draws twice",
       ListWriter{}.command(0x22C, {1, 2, 3, 4}, true).words,
       {{0x22C, 1}, {0x22D, 2}, {0x22E, 3}, {0x22F, 4}},
       {"arrays marker 0", "indexed marker 0"}},
      {"a run past register 767 drops the rest",
       ListWriter{}.command(0x2FE, {1, 2, 3}, true).words,
       {{0x2FE, 1}, {0x2FF, 2}},
       {}},
      {"an out-of-range register ends the list",
       ListWriter{}.put(0x100, 1).put(0x300, 2).put(0x101, 3).words,
       {{0x100, 1}, {0x101, 0}},
       {}},
      {"a list of one word runs nothing", {0x22E}, {{0x22E, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gpu fresh;
    auto fake = std::make_unique<RecordingPath>();
    RecordingPath& p = *fake;
    fresh.draw_path = std::move(fake);
    const std::uint32_t at = lay(c.words);
    fresh.run_command_list(context, hook, at, static_cast<std::uint32_t>(4 * c.words.size()));
    for (const auto& [id, value] : c.regs) EXPECT_EQ((*fresh.regs)[id], value) << std::hex << id;
    EXPECT_EQ(p.calls, c.calls);
    EXPECT_EQ(fresh.stats.lists, 1u);
  }
}

TEST_F(CommandList, OutOfRangeRegisterIsLoggedAtDebug) {
  log::set_filter("velmor_gpu=debug");
  ::testing::internal::CaptureStderr();
  run(ListWriter{}.put(0x100, 1).put(0x1234, 2).words);
  const std::string out = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  EXPECT_NE(out.find("command list stops at word 2/4: register 0x1234 is out of range"),
            std::string::npos)
      << out;
}

TEST_F(CommandList, ListCutShortRunsTheWordsItHas) {
  // The header asks for 4 extra words; the list ends after 2 of them.
  const auto words = ListWriter{}.command(0x100, {1, 2, 3, 4, 5}, true).words;
  run(words, 4 * 4);
  EXPECT_EQ(reg(0x100), 1u);
  EXPECT_EQ(reg(0x102), 3u);
  EXPECT_EQ(reg(0x103), 0u);
  // A 6-byte list is one word: nothing runs.
  run(ListWriter{}.put(0x22E, 1).words, 6);
  EXPECT_TRUE(path->calls.empty());
}

TEST_F(CommandList, JumpsAfterTheCommandAndChains) {
  // Third list: a plain store. Second: a store, then a jump to the third. First: a jump set in
  // the middle of a run, whose later words still land; its rest never runs.
  const std::vector<std::uint32_t> third = ListWriter{}.put(0x130, 3).words;
  const std::uint32_t third_at = lay(third, 0x2000);
  const std::vector<std::uint32_t> second =
      ListWriter{}
          .put(0x120, 2)
          .put(0x238, static_cast<std::uint32_t>(third.size() * 4) >> 3)
          .put(0x23A, third_at >> 3)
          .put(0x23C, 1)
          .put(0x121, 99)
          .words;
  const std::uint32_t second_at = lay(second, 0x1000);
  // Both channels name the same list, so the 0x23D store inside the run sets the same jump.
  const auto bytes = static_cast<std::uint32_t>(second.size() * 4) >> 3;
  auto first = ListWriter{}
                   .put(0x238, bytes)
                   .put(0x239, bytes)
                   .put(0x23A, second_at >> 3)
                   .put(0x23B, second_at >> 3)
                   .command(0x23C, {1, 1, 0x55}, true)  // the jump, then 0x23D and 0x23E
                   .put(0x110, 99)
                   .words;
  run(first);
  EXPECT_EQ(reg(0x23E), 0x55u);
  EXPECT_EQ(reg(0x110), 0u);
  EXPECT_EQ(reg(0x120), 2u);
  EXPECT_EQ(reg(0x121), 0u);
  EXPECT_EQ(reg(0x130), 3u);
  EXPECT_FALSE(gpu.pending_jump);
  // The size register counts 8-byte units and keeps 21 bits of them.
  gpu.write_register(context, hook, 0x239, 0xFFFFFFFF, 0xF);
  gpu.write_register(context, hook, 0x23B, 0x12345678, 0xF);
  gpu.write_register(context, hook, 0x23D, 0, 0xF);
  EXPECT_EQ(gpu.pending_jump, (PendingJump{0x12345678u << 3, 0xFFFFF8}));
}

TEST_F(CommandList, EndlessJumpsStopAfterTheLimit) {
  const std::uint32_t at = mem::VRAM_BASE;
  // The list jumps to itself: 65,536 jumps run it again, the next one stops it.
  const auto looping =
      ListWriter{}.put(0x22E, 1).put(0x238, 8 * 4 >> 3).put(0x23A, at >> 3).put(0x23C, 1).words;
  ::testing::internal::CaptureStderr();
  run(looping);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(gpu.stats.draws, 65537u);
  EXPECT_EQ(hook.draws.size(), 65537u);
  EXPECT_NE(out.find("command list jumps more than 65537 times; stopping"), std::string::npos)
      << out;
}

// Jumps into a 16 MiB list that draws once and jumps to itself: each jump fetches a piece, not
// the list, and the whole list stops once it has fetched its budget, before the jump limit.
// Each draw is one jump followed.
TEST_F(CommandList, JumpsIntoLargeListsStopAtTheFetchBudget) {
  constexpr std::uint32_t FCRAM_PHYSICAL = 0x20000000;
  constexpr std::uint32_t BIG = 0xFFFFF8;  // the largest jump the size register holds
  const auto jump = [](ListWriter writer) {
    return writer.put(0x238, BIG >> 3).put(0x23A, FCRAM_PHYSICAL >> 3).put(0x23C, 1).words;
  };
  const std::vector<std::uint32_t> big = jump(ListWriter{}.put(0x22E, 1));
  auto fcram = memory.physical().fcram();
  for (std::size_t k = 0; k < big.size(); ++k) {
    for (std::size_t b = 0; b < 4; ++b) {
      fcram[4 * k + b] = static_cast<std::uint8_t>(big[k] >> (8 * b));
    }
  }
  const std::vector<std::uint32_t> first = jump(ListWriter{});
  log::set_filter("velmor_gpu=debug");
  ::testing::internal::CaptureStderr();
  run(first);
  const std::string out = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  // The first list's words, then one buffer's worth per jump, until the budget is spent.
  const std::uint64_t budget = command_fetch_budget(memory);
  const std::uint64_t per_jump = COMMAND_PIECE_WORDS + COMMAND_WORDS_MAX;
  const std::uint64_t full_pieces = (budget - first.size()) / per_jump;
  EXPECT_GE(gpu.stats.draws, full_pieces);  // the words of a last, shorter piece still run
  EXPECT_LE(gpu.stats.draws, full_pieces + 1);
  EXPECT_LT(gpu.stats.draws, 65536u);
  EXPECT_EQ(gpu.stats.lists, 1u);
  EXPECT_NE(out.find(fmt::format("command list fetches more than {} words; stopping", budget)),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("jumps more than"), std::string::npos) << out;
  EXPECT_LE(gpu.command_words.capacity(), per_jump);
  // The next list runs as usual.
  run(ListWriter{}.put(0x100, 7).words);
  EXPECT_EQ(reg(0x100), 7u);
}

// A whole VRAM of commands runs through a buffer of one piece: the long command that crosses
// a piece's end keeps its words and its padding, and the register after it lands.
TEST_F(CommandList, ALargeListRunsThroughABoundedBuffer) {
  ListWriter writer;
  while (writer.words.size() < COMMAND_PIECE_WORDS + 100) writer.put(0x100, 1);
  std::vector<std::uint32_t> long_values(256);
  for (std::uint32_t k = 0; k < long_values.size(); ++k) long_values[k] = 1000 + k;
  writer.command(0x101, long_values).put(0x102, 5);
  while (writer.words.size() < mem::VRAM_SIZE / 4 - 2) writer.put(0x103, 9);
  writer.put(0x104, 6);
  run(writer.words);
  EXPECT_EQ(reg(0x101), 1255u);
  EXPECT_EQ(reg(0x102), 5u);
  EXPECT_EQ(reg(0x104), 6u);
  EXPECT_LE(gpu.command_words.capacity(), COMMAND_PIECE_WORDS + COMMAND_WORDS_MAX);
}

// Each list starts a new round of the decoded textures' quick path, so the ranges drawn into
// are those of the current list only.
TEST_F(CommandList, EachListStartsTheTexturesQuickPathAnew) {
  const std::uint64_t before = gpu.textures.list_stamp();
  run(ListWriter{}.put(0x100, 1).words);
  run(ListWriter{}.put(0x100, 2).words);
  EXPECT_EQ(gpu.textures.list_stamp(), before + 2);
}

float f24_bits_to_float(std::uint32_t sign, std::uint32_t exponent, std::uint32_t mantissa) {
  return shader::isa::decode_float24(sign << 23 | exponent << 16 | mantissa);
}

// Packs four float24 values (x, y, z, w) into the three attribute words, highest first.
constexpr auto pack_f24 = velmor::testing::pack_float24;

TEST_F(CommandList, FixedAttributesDecodeFloat24) {
  // x = 1.0, y = -0.0 (exponent 0), z = -infinity (exponent 127), w = 2.5.
  const std::array<std::uint32_t, 4> raw = {0x3F0000, 0x800000 | 0x001234, 0xFF0000, 0x404000};
  const auto w = pack_f24(raw);
  run(ListWriter{}.put(0x232, 3).command(0x233, {w[0], w[1], w[2]}, true).words);
  const Vec4& a = gpu.fixed_attributes[3];
  EXPECT_EQ(a[0], 1.0F);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a[1]), 0x80000000u);
  EXPECT_EQ(a[2], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(a[3], 2.5F);
  EXPECT_EQ(a[3], f24_bits_to_float(0, 0x40, 0x4000));
  EXPECT_EQ(reg(0x232) & 0xF, 4u);  // the index moves on
  EXPECT_TRUE(path->calls.empty());
}

TEST_F(CommandList, ImmediateVerticesAreDrawnBeforeTheNextOtherWrite) {
  const auto w = pack_f24({0x3F0000, 0x3F0000, 0x3F0000, 0x3F0000});
  // One attribute per vertex; the second vertex's words span two lists.
  run(ListWriter{}
          .put(0x242, 0)
          .put(0x232, 15)
          .command(0x233, {w[0], w[1], w[2]}, true)
          .put(0x233, w[0])
          .put(0x100, 1)
          .command(0x234, {w[1]})
          .words);
  EXPECT_EQ(path->calls, (std::vector<std::string>{"immediate 1"}));
  EXPECT_EQ(path->immediate.size(), 1u);
  EXPECT_EQ(path->immediate[0][0], (Vec4{1, 1, 1, 1}));
  EXPECT_TRUE(gpu.immediate_vertices.empty());
  // The third word arrives in the next list, which completes the vertex at its end.
  run(ListWriter{}.put(0x235, w[2]).words);
  EXPECT_EQ(path->calls, (std::vector<std::string>{"immediate 1", "immediate 1"}));
}

TEST_F(CommandList, ImmediateVertexCompletesAtTheLastAttribute) {
  const auto one = pack_f24({0x3F0000, 0, 0, 0});
  std::vector<std::uint32_t> words = ListWriter{}.put(0x242, 1).put(0x232, 15).words;
  for (int k = 0; k < 4; ++k) {  // two attributes each of two vertices
    const auto more = ListWriter{}.command(0x233, {one[0], one[1], one[2]}, true).words;
    words.insert(words.end(), more.begin(), more.end());
  }
  run(words);
  EXPECT_EQ(path->calls, (std::vector<std::string>{"immediate 2"}));
}

// Lighting and fog words through the in-place path (mask 15) and word by word (a byte mask,
// which leaves the tables alike) give the same tables and change counts.
TEST_F(CommandList, LookupTableWordsInPlaceAndOneByOne) {
  const auto lighting_word = [](std::uint32_t k) { return (k * 37) & 0xFFFFFF; };
  const auto fog_word = [](std::uint32_t k) { return (k * 0x1234567) & 0xFFFFFF; };
  const auto list = [&](std::uint32_t mask) {
    ListWriter l;
    for (const std::uint32_t table : {23u, 24u}) {
      l.put(0x1C5, table << 8 | 0xFE);
      l.command(0x1C8, {lighting_word(table), lighting_word(table + 1), lighting_word(table + 2)},
                true, mask);
    }
    l.put(0xE6, 126);
    l.command(0xE8, {fog_word(1), fog_word(2), fog_word(3)}, false, mask);
    return l.words;
  };
  path->pending = 2;
  run(list(0xF));
  Gpu one_by_one;
  {
    const std::uint32_t at = lay(list(0x7));
    one_by_one.run_command_list(context, hook, at,
                                static_cast<std::uint32_t>(4 * list(0x7).size()));
  }
  // Pending draws are finished before the first table write.
  EXPECT_EQ(path->calls, (std::vector<std::string>{"finish", "finish"}));
  for (const Gpu* g : {&gpu, &one_by_one}) {
    const auto& t23 = g->lighting.table(23);
    EXPECT_EQ(t23[0xFE].value, static_cast<float>(lighting_word(23) & 0xFFF) / 4095.0F);
    EXPECT_EQ(t23[0xFF].value, static_cast<float>(lighting_word(24) & 0xFFF) / 4095.0F);
    EXPECT_EQ(t23[0x00].value, static_cast<float>(lighting_word(25) & 0xFFF) / 4095.0F);
    // Table 24 does not exist: nothing stored, the entry bits still wrap within bits 0-7.
    EXPECT_EQ((*g->regs)[0x1C5], 24u << 8 | 0x01);
    EXPECT_EQ(g->fog.entries[126], raster::fog_pair_from_word(fog_word(1)));
    EXPECT_EQ(g->fog.entries[127], raster::fog_pair_from_word(fog_word(2)));
    EXPECT_EQ(g->fog.entries[0], raster::fog_pair_from_word(fog_word(3)));
    EXPECT_EQ((*g->regs)[0xE6], 129u);  // counted up whole, read modulo 128
  }
  EXPECT_EQ(gpu.lighting.changes, one_by_one.lighting.changes);
  EXPECT_EQ(gpu.lighting.changes, 3u);
  EXPECT_EQ(gpu.fog.changes, one_by_one.fog.changes);
  EXPECT_EQ(gpu.fog.changes, 3u);
  // The data registers hold what plain stores leave.
  EXPECT_EQ(reg(0x1C9), lighting_word(25));
  EXPECT_EQ(reg(0xE8), fog_word(3));
  // The same words again change nothing.
  run(list(0xF));
  EXPECT_EQ(gpu.lighting.changes, 3u);
  EXPECT_EQ(gpu.fog.changes, 3u);
}

constexpr const char* PROGRAM = R"(
  dp4 o0.x, c0, v0
  dp4 o0.y, c1, v0
  dp4 o0.z, c2, v0
  dp4 o0.w, c3, v0
  mov o1, v1
  end
)";

// A list uploading a program, its descriptors and 24-bit uniforms, then drawing.
std::vector<std::uint32_t> upload_and_draw(const sa::Assembled& assembled,
                                           std::uint32_t separate_geometry) {
  ListWriter l;
  l.put(0x244, separate_geometry);
  l.put(0x2CB, 0);
  l.command(0x2CC, assembled.program, false);
  l.put(0x2D5, 0);
  l.command(0x2D6, assembled.descriptors, false);
  l.put(0x2BA, 0);
  // Two uniforms from c0 in one consecutive run of the index and three words each...
  const auto a = pack_f24({0x3F0000, 0x400000, 0x408000, 0x3E0000});
  l.command(0x2C0, {0, a[0], a[1], a[2], a[0], a[1], a[2]}, true);
  // ...and a third, c5, word by word to one data register.
  l.put(0x2C0, 5);
  l.command(0x2C1, {a[0], a[1], a[2]}, false);
  l.put(0x229, 0);
  l.put(0x22E, 1);
  return l.words;
}

TEST_F(CommandList, ProgramUploadAndDrawMatchWordByWord) {
  const sa::Assembled assembled = sa::assemble_or_die(PROGRAM);
  const auto words = upload_and_draw(assembled, 0);
  run(words);

  // The same words, one register write at a time.
  Gpu reference;
  RecordingHook reference_hook;
  for (std::size_t i = 0; i + 1 < words.size();) {
    const std::uint32_t header = words[i + 1];
    const std::uint32_t extra = (header >> 20) & 0xFF;
    for (std::uint32_t k = 0; k <= extra; ++k) {
      const std::uint32_t id = (header & 0xFFFF) + ((header >> 31) != 0 ? k : 0);
      reference.write_register(context, reference_hook, id, words[i + (k == 0 ? 0 : 1 + k)],
                               (header >> 16) & 0xF);
    }
    i += 2 + extra + (extra & 1);
  }
  EXPECT_EQ(gpu.vertex_unit.saved(), reference.vertex_unit.saved());
  EXPECT_EQ(gpu.geometry_unit.saved(), reference.geometry_unit.saved());
  EXPECT_EQ(*gpu.regs, *reference.regs);
  EXPECT_EQ(hook.program, assembled.program);
  EXPECT_EQ(hook.descriptors, assembled.descriptors);
  EXPECT_EQ(reference_hook.program, assembled.program);
  EXPECT_EQ(gpu.vertex_unit.float_uniforms[1], (Vec4{1, 2, 3, 0.5F}));
  EXPECT_EQ(gpu.vertex_unit.float_uniforms[5], (Vec4{1, 2, 3, 0.5F}));
  // The geometry unit shares the program while 0x244 bit 0 is clear.
  EXPECT_EQ(gpu.geometry_unit.program, gpu.vertex_unit.program);
  // The draw: hook, then the prepared vertex unit; the geometry stage is off.
  EXPECT_EQ(hook.draws, (std::vector<std::pair<std::uint32_t, bool>>{{1, false}}));
  EXPECT_EQ(path->calls, (std::vector<std::string>{"arrays marker 0"}));
  EXPECT_EQ(path->prepared, (std::vector<bool>{true}));
  EXPECT_EQ(path->geometry_prepared, (std::vector<bool>{false}));
  EXPECT_EQ(gpu.stats.draws, 1u);
  EXPECT_EQ(gpu.stats.drawn, 3u);
}

TEST_F(CommandList, SeparateGeometryProgramAndGeometryStage) {
  const sa::Assembled assembled = sa::assemble_or_die(PROGRAM);
  auto words = upload_and_draw(assembled, 1);
  run(words);
  EXPECT_NE(gpu.geometry_unit.program, gpu.vertex_unit.program);
  EXPECT_EQ(gpu.geometry_unit.program[0], 0u);
  // Its own program through its own window; the geometry stage then prepares it too.
  run(ListWriter{}.put(0x29B, 0).command(0x29C, assembled.program).words);
  run(ListWriter{}.put(0x229, 2).put(0x22F, 1).words);
  EXPECT_EQ(gpu.geometry_unit.program[0], assembled.program[0]);
  EXPECT_EQ(path->geometry_prepared.back(), true);
  EXPECT_EQ(path->calls.back(), "indexed marker 0");
  EXPECT_EQ(hook.program.size(), assembled.program.size());  // the geometry window has no hook
}

TEST_F(CommandList, SkippedFramesAndRightEyeDrawsOnlyCount) {
  gpu.skip_frame = true;
  run(ListWriter{}.put(0x22E, 1).words);
  EXPECT_EQ(gpu.stats.draws, 1u);
  EXPECT_TRUE(hook.draws.empty());
  EXPECT_TRUE(path->calls.empty());
  EXPECT_EQ(gpu.stats.dropped_draws, 0u);

  // A draw into the skipped right-eye image of the top screen.
  gpu.skip_frame = false;
  gpu.live->set_flag(GpuLiveState::FLAG_SKIP_RIGHT_EYE, 1);
  gpu.right_eye_seen = 1;
  gpu.right_eye_source = 0x18000100;
  gpu.screens[0].format = 0x20;
  run(ListWriter{}.put(0x11D, 0x18000000 >> 3).put(0x11E, 240 | 399 << 12).put(0x22E, 1).words);
  EXPECT_EQ(gpu.stats.draws, 2u);
  EXPECT_EQ(gpu.stats.dropped_draws, 1u);
  EXPECT_TRUE(hook.draws.empty());
  EXPECT_TRUE(path->calls.empty());
}

TEST_F(CommandList, InterpolatedDrawsPassTheMarkers) {
  gpu.interpolation.emplace();
  path->in_between = true;
  gpu.vertex_unit.float_uniforms[0] = {7, 0, 0, 0};
  run(ListWriter{}.put(0x22E, 1).words);
  EXPECT_EQ(path->calls, (std::vector<std::string>{"arrays marker 1 interpolated",
                                                   "arrays marker 2 interpolated", "recycle"}));
  // The in-between pass saw the block's uniforms; the unit has its own back.
  EXPECT_EQ(path->uniform0, (std::vector<float>{7, 42}));
  EXPECT_EQ(gpu.vertex_unit.float_uniforms[0][0], 7.0F);
  EXPECT_EQ(path->marker, 0u);
  EXPECT_EQ(gpu.stats.drawn, 3u);

  path->calls.clear();
  path->replay = true;
  run(ListWriter{}.put(0x229, 2).put(0x22E, 1).words);
  EXPECT_EQ(path->calls,
            (std::vector<std::string>{"match with geometry", "arrays marker 0 interpolated",
                                      "arrays marker 3 interpolated", "recycle"}));
  EXPECT_EQ(path->marker, 0u);
}

TEST(CommandWords, GuestAddresses) {
  struct Case {
    std::uint32_t physical, guest;
  };
  for (const Case c :
       {Case{0x18000000, 0x1F000000}, Case{0x185FFFFF, 0x1F5FFFFF}, Case{0x18600000, 0x18600000},
        Case{0x20001000, 0x14001000}, Case{0x1FF00000, 0x1FF00000}}) {
    EXPECT_EQ(to_guest_address(c.physical, HEAP), c.guest) << std::hex << c.physical;
  }
}

}  // namespace
}  // namespace velmor::gpu
