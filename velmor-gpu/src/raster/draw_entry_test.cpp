// The array and immediate draw entries against guest memory, through to the draw routine, where a
// recording HUD layer takes each draw over.
#include "velmor-gpu/src/raster/draw_entry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/fixtures/command_list_writer.hpp"
#include "testing/gpu/quiet_hook.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/perf_stats.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_hook.hpp"
#include "velmor-gpu/src/raster/dedupe.hpp"
#include "velmor-gpu/src/raster/hud_layer.hpp"
#include "velmor-gpu/src/raster/software_draw_path.hpp"
#include "velmor-gpu/src/raster/vertex_inputs.hpp"
#include "velmor-gpu/testing/raster/draw_recorder_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::raster {
namespace {

namespace mem = velmor::memory;

constexpr std::uint32_t HEAP = 0x14000000;
// Guest addresses outside both direct views, mapped onto FCRAM from this offset: the same bytes
// as the linear heap there, read page by page.
constexpr std::uint32_t PAGED = 0x08000000;
// Bytes put at FCRAM offset 0x102000 are therefore read through guest address 0x08002000.
constexpr std::uint32_t PAGED_FCRAM = 0x100000;
constexpr std::uint32_t PAGED_SIZE = 0x100000;

// Each test writes records and indices into FCRAM or VRAM, points the registers at them and calls
// the entry directly. The recorder installed as the HUD layer keeps what reached the draw routine,
// so the checks compare fetched inputs and positions and need no rendered pixels.
class DrawEntry : public ::testing::Test {
 protected:
  DrawEntry() {
    memory.map(PAGED, mem::FCRAM_BASE + PAGED_FCRAM, PAGED_SIZE, mem::PERM_READ,
               mem::MemoryKind::Private);
    memory.map(0x1F000000, mem::VRAM_BASE, 0x600000, mem::PERM_READ, mem::MemoryKind::Io);
    regs()[0x2BA] = 1;  // two inputs: attribute 0 to register 0, 1 to register 3
    // Each nibble names the input register of one attribute, lowest nibble first: 0x30 gives
    // register 0, then register 3.
    regs()[0x2BB] = 0x30;
    auto recorder = std::make_unique<DrawRecorder>();
    // The Gpu owns the recorder and this pointer only observes it. It is valid until `gpu.hud` is
    // replaced.
    record = recorder.get();
    gpu.hud = std::move(recorder);
  }

  std::array<std::uint32_t, PICA_REGS>& regs() { return *gpu.regs; }

  // Bytes at an FCRAM offset; answers their physical address.
  std::uint32_t put(std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
    // The copy is not bounds-checked, so the offset plus the size must stay inside FCRAM.
    auto fcram = memory.physical().fcram();
    std::copy(bytes.begin(), bytes.end(), fcram.begin() + offset);
    return mem::FCRAM_BASE + offset;
  }

  // Vertex i's record: shorts (i, -i), unsigned bytes (i, 2, 3, 4); 8 bytes.
  static std::vector<std::uint8_t> records(std::size_t n, std::uint32_t stride = 8) {
    // The minimum of 8 bytes leaves room for one full record when the stride is 0.
    std::vector<std::uint8_t> out(std::max<std::size_t>(n * stride, 8));
    for (std::size_t i = 0; i < n; ++i) {
      const auto x = static_cast<std::uint16_t>(i);
      // The negative value is stored in two's complement: i = 1 gives 0xFFFF, which the fetch must
      // read back as -1.
      const auto y = static_cast<std::uint16_t>(-static_cast<int>(i));
      std::uint8_t* p = out.data() + i * stride;
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(x >> 8);
      p[2] = static_cast<std::uint8_t>(y), p[3] = static_cast<std::uint8_t>(y >> 8);
      p[4] = static_cast<std::uint8_t>(i), p[5] = 2, p[6] = 3, p[7] = 4;
    }
    return out;
  }
  static VertexInputs expected(std::size_t i) {
    VertexInputs v{};
    // Attribute 0 supplies only two components, so the fetch fills in z = 0 and w = 1.
    v[0] = {static_cast<float>(i), -static_cast<float>(i), 0, 1};
    // The record stores i in one byte, so the expected value wraps as well: vertex 256 has 0 here.
    v[3] = {static_cast<float>(i & 0xFF), 2, 3, 4};
    return v;
  }

  // Attribute 0 two shorts, 1 four unsigned bytes, in loader 0 at `physical`; the attribute
  // base (a multiple of 8) 0x100-0x107 bytes below it.
  void arrays_at(std::uint32_t physical, std::uint32_t stride = 8) {
    // Rounding down to a multiple of 8 is needed because the register drops the low three bits.
    // For 0x20006000 the base is 0x20005F00 and the offset 0x100; an address ending in 4 gets the
    // offset 0x104.
    const std::uint32_t base = (physical - 0x100) & ~7u;
    regs()[0x200] = base >> 3;
    // Each attribute has a nibble with the type in its low two bits and the component count less
    // one above them. 0x6 is two shorts and 0xD four unsigned bytes, so the word is 0xD6.
    regs()[0x201] = 0x2 | 0x4 | (0x1 | 0xC) << 4;
    regs()[0x203] = physical - base;
    regs()[0x204] = 0x10;
    // The loader's component list has one nibble per entry, lowest first: attribute 0, then
    // attribute 1.
    regs()[0x205] = stride << 16 | 2u << 28;
  }
  // 16-bit (or 8-bit) indices at `physical`, which lies above the attribute base.
  void indices_at(std::uint32_t physical, bool wide) {
    // The base is decoded just as the entry does it, so `arrays_at` must have run first. An
    // address below the base would wrap and spill into the width bit.
    const std::uint32_t base = (regs()[0x200] << 3) & 0x7FFFFFF8;
    regs()[0x227] = (physical - base) | (wide ? 0x80000000u : 0u);
  }
  // Indices are laid out low byte first, as the guest stores them: 0x0102 becomes 02, 01.
  static std::vector<std::uint8_t> wide(const std::vector<std::uint16_t>& indices) {
    std::vector<std::uint8_t> out;
    for (const std::uint16_t i : indices) {
      out.push_back(static_cast<std::uint8_t>(i));
      out.push_back(static_cast<std::uint8_t>(i >> 8));
    }
    return out;
  }

  // This sets only the count and first vertex, and all other registers keep what the test left
  // there. Shading ahead is allowed, as the last argument shows.
  std::uint32_t draw(std::uint32_t count, bool indexed, std::uint32_t first = 0) {
    regs()[0x228] = count;
    regs()[0x22A] = first;
    return draw_arrays(gpu, context, indexed, true);
  }
  // At least one draw must have been recorded, because `back()` on an empty list is undefined.
  const RecordedDraw& last() const { return record->last.back(); }

  // The context is built from this object, so it must stay declared before it.
  mem::GuestMemory memory{0, 0x4000000};
  MemoryContext context{memory, HEAP};
  Gpu gpu;
  DrawRecorder* record = nullptr;
};

TEST_F(DrawEntry, VertexCountLimits) {
  struct Case {
    std::uint32_t count;
    std::uint32_t answer;
    std::uint64_t drawn;
  };
  record->kept = 1;
  (void)base::PerfStats::take();
  // The counter was taken just above, so only these three calls make up the 3 checked at the end.
  // 65536 is the largest accepted count and 65537 the first refused one.
  for (const Case c : {Case{0, 0, 0}, Case{65537, 0, 0}, Case{65536, 65536, 1}}) {
    SCOPED_TRACE(c.count);
    const std::uint64_t before = record->draws;
    EXPECT_EQ(draw(c.count, false), c.answer);
    EXPECT_EQ(record->draws - before, c.drawn);
  }
  EXPECT_EQ(last().inputs.size(), 65536u);
  // A sequential draw carries no positions, and its inputs are one per vertex.
  EXPECT_FALSE(last().positions.has_value());
  // Every call counts, the refused ones too.
  EXPECT_EQ(base::PerfStats::take().count_of(base::PerfCount::ArrayDraws), 3u);
}

// The same five indices are drawn through the linear heap and through the paged mapping, in both
// index widths. All four must give the same inputs and positions, whichever way the bytes are
// read.
TEST_F(DrawEntry, InPlaceAndPagedReadsAgree) {
  const std::vector<std::uint16_t> indices = {2, 0, 2, 5, 0};
  struct Case {
    const char* what;
    std::uint32_t offset;  // of the records in FCRAM
    std::uint32_t physical;
    bool wide;
  };
  // The paged cases put their data at another FCRAM offset than the linear ones, so they can't
  // pass on bytes left by an earlier case.
  const std::vector<Case> cases = {
      {"linear heap, 16-bit", 0x2000, mem::FCRAM_BASE + 0x2000, true},
      {"paged, 16-bit", PAGED_FCRAM + 0x2000, PAGED + 0x2000, true},
      {"linear heap, 8-bit", 0x2000, mem::FCRAM_BASE + 0x2000, false},
      {"paged, 8-bit", PAGED_FCRAM + 0x2000, PAGED + 0x2000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)put(c.offset, records(6));
    std::vector<std::uint8_t> index_bytes = wide(indices);
    if (!c.wide) index_bytes = {2, 0, 2, 5, 0};
    (void)put(c.offset + 0x800, index_bytes);
    arrays_at(c.physical);
    indices_at(c.physical + 0x800, c.wide);
    EXPECT_EQ(draw(5, true), 5u);
    // Of the indices 2, 0, 2, 5, 0 three are distinct, and the inputs keep the order of first
    // appearance.
    ASSERT_EQ(last().inputs.size(), 3u);
    EXPECT_EQ(last().inputs[0], expected(2));
    EXPECT_EQ(last().inputs[1], expected(0));
    EXPECT_EQ(last().inputs[2], expected(5));
    // Each entry is the place of that index in the unique list: 2 is at 0, 0 at 1 and 5 at 2.
    EXPECT_EQ(last().positions, (std::vector<std::uint64_t>{0, 1, 0, 2, 1}));
  }
}

TEST_F(DrawEntry, NonIndexedDrawStartsAtTheFirstVertex) {
  arrays_at(put(0x3000, records(10)));
  // With first vertex 6 and count 3, records 6, 7 and 8 are read.
  EXPECT_EQ(draw(3, false, 6), 3u);
  EXPECT_EQ(last().inputs, (std::vector<VertexInputs>{expected(6), expected(7), expected(8)}));
}

TEST_F(DrawEntry, StrideZeroGivesEveryVertexTheSameRecord) {
  for (const std::uint32_t physical : {mem::FCRAM_BASE + 0x4000, PAGED + 0x4000}) {
    SCOPED_TRACE(physical);
    (void)put(physical == PAGED + 0x4000 ? PAGED_FCRAM + 0x4000 : 0x4000, records(1));
    // With stride 0 each vertex address is the start of the loader's data, so the single record
    // written above serves all four vertices.
    arrays_at(physical, 0);
    EXPECT_EQ(draw(4, false), 4u);
    EXPECT_EQ(last().inputs, std::vector<VertexInputs>(4, expected(0)));
  }
}

TEST_F(DrawEntry, RecordsCrossingTheEndOfAViewArePaged) {
  // The last record runs past the end of VRAM: the whole-loader read is refused, each record
  // inside VRAM is still read in place and the one across the end reads zeros past it.
  auto vram = memory.physical().vram();
  const std::vector<std::uint8_t> bytes = records(2);
  // Twelve bytes hold all of record 0 and the two shorts of record 1, so exactly the four unsigned
  // bytes of record 1 fall past the end.
  const std::uint32_t at = static_cast<std::uint32_t>(vram.size()) - 12;
  std::copy(bytes.begin(), bytes.begin() + 12, vram.begin() + at);
  arrays_at(mem::VRAM_BASE + at);
  EXPECT_EQ(draw(2, false), 2u);
  EXPECT_EQ(last().inputs[0], expected(0));
  // The shorts lie inside VRAM and must still read as 1 and -1.
  VertexInputs cut = expected(1);
  cut[3] = {0, 0, 0, 0};  // the unsigned bytes lie past VRAM, in unmapped guest memory
  EXPECT_EQ(last().inputs[1], cut);
}

TEST_F(DrawEntry, BadPointersReadZeros) {
  // Physical 0x30000000 lies past FCRAM: unmapped guest memory for the records and indices.
  arrays_at(0x30000000);
  indices_at(0x30000800, true);
  EXPECT_EQ(draw(3, true), 3u);
  VertexInputs zero{};
  // The w of 1 isn't read from memory: it fills the component that the two-short attribute lacks.
  // The four-byte attribute has its own w, which reads as 0.
  zero[0] = {0, 0, 0, 1};
  zero[3] = {0, 0, 0, 0};
  // The indices read as zeros as well, so all three name vertex 0 and a single unique input is
  // left.
  EXPECT_EQ(last().inputs, std::vector<VertexInputs>{zero});
  EXPECT_EQ(last().positions, (std::vector<std::uint64_t>{0, 0, 0}));
}

TEST_F(DrawEntry, ScratchComesBackAfterTheDraw) {
  arrays_at(put(0x5000, records(4)));
  (void)put(0x5800, wide({1, 3}));
  indices_at(mem::FCRAM_BASE + 0x5800, true);
  (void)draw(2, true);
  (void)draw(2, true);
  // The checks look at the Gpu's own member, so they hold only if the loan moved its scratch back.
  // The generation of 2 shows that the second draw went on with the first one's scratch.
  EXPECT_EQ(gpu.array_scratch.stamps.size(), INITIAL_STAMPS);
  EXPECT_EQ(gpu.array_scratch.generation, 2u);
  // Both draws use the same attribute registers, so they share one cached layout.
  EXPECT_EQ(gpu.array_scratch.layouts.entries().size(), 1u);
  EXPECT_EQ(gpu.array_scratch.unique, (std::vector<std::uint32_t>{1, 3}));
}

TEST_F(DrawEntry, ImmediateDrawPermutesItsSlots) {
  regs()[0x242] = 2;                                      // three attributes
  // The word is 0x7505. Slots 0 and 2 both name register 5, slot 1 goes to register 0, and slot 3
  // would go to register 7.
  regs()[0x2BB] = 0x5 | 0x0 << 4 | 0x5 << 8 | 0x7 << 12;  // slot 2 wins register 5
  const auto vertex = [](float k) {
    VertexInputs v{};
    // Each slot carries its vertex and its own number, so the checks can tell which slot ended up
    // in which register.
    for (std::size_t s = 0; s < 16; ++s) v[s] = {k, static_cast<float>(s), 0, 0};
    return v;
  };
  gpu.immediate_vertices = {vertex(1), vertex(2)};
  draw_immediate(gpu, context);
  EXPECT_TRUE(gpu.immediate_vertices.empty());
  EXPECT_EQ(gpu.stats.draws, 1u);
  EXPECT_EQ(gpu.stats.vertices, 2u);
  ASSERT_EQ(last().inputs.size(), 2u);
  EXPECT_FALSE(last().positions.has_value());
  for (std::size_t v = 0; v < 2; ++v) {
    const float k = static_cast<float>(v + 1);
    // The y value of 2 shows that slot 2 overwrote slot 0.
    EXPECT_EQ(last().inputs[v][5], (Vec4{k, 2, 0, 0}));
    EXPECT_EQ(last().inputs[v][0], (Vec4{k, 1, 0, 0}));
    EXPECT_EQ(last().inputs[v][7], (Vec4{0, 0, 0, 0}));  // slot 3 is past the count
  }
  // Nothing pending: nothing drawn or counted.
  draw_immediate(gpu, context);
  EXPECT_EQ(gpu.stats.draws, 1u);
  EXPECT_EQ(record->draws, 1u);
}

// Drops draws of seven vertices and notes every draw it is shown.
class DroppingHud final : public DrawRecorder {
 public:
  // The count noted comes from the register, while the drop rule below gets the count the entry
  // passes in. For an immediate draw these are separate sources.
  void note_draw_kind(std::span<const std::uint32_t> r) override { noted.push_back(r[0x228]); }
  bool drops_bottom_draw(std::span<const std::uint32_t>, std::uint32_t count) override {
    return count == 7;
  }

  std::vector<std::uint32_t> noted;
};

TEST_F(DrawEntry, HudLayerSeesEveryDrawAndMayDropIt) {
  auto hud = std::make_unique<DroppingHud>();
  DroppingHud& h = *hud;
  // This destroys the fixture's recorder, so `record` and `last()` must not be used from here on.
  // The test reads `h` instead.
  gpu.hud = std::move(hud);
  EXPECT_EQ(draw(7, false), 7u);  // dropped, still counted as handled
  EXPECT_EQ(h.draws, 0u);
  EXPECT_EQ(draw(8, false), 8u);
  EXPECT_EQ(h.draws, 1u);
  EXPECT_EQ(draw(0, false), 0u);  // refused before the layer sees it
  // The immediate draw's count comes from its vertex list. The register is set only so that the
  // layer notes 7 for it.
  regs()[0x228] = 7;
  gpu.immediate_vertices.resize(7);
  draw_immediate(gpu, context);
  EXPECT_EQ(h.draws, 1u);
  EXPECT_EQ(gpu.stats.draws, 1u);  // the immediate draw is counted even when dropped
  // The draw of count 0 leaves no entry, and the two dropped draws do.
  EXPECT_EQ(h.noted, (std::vector<std::uint32_t>{7, 8, 7}));
}

TEST_F(DrawEntry, TraceLines) {
  arrays_at(put(0x6000, records(2)));
  // Register 0x202 is printed before 0x201, so it makes up the upper eight digits of the formats.
  regs()[0x202] = 0x00030000;
  // The filter is global to the process, so it is put back after the capture to keep later tests
  // from tracing.
  log::set_filter("velmor_gpu::raster=trace");
  ::testing::internal::CaptureStderr();
  (void)draw(2, false);
  // The register holds the count less one, so 0 prints as one attribute.
  regs()[0x242] = 0;
  gpu.immediate_vertices.resize(3);
  draw_immediate(gpu, context);
  const std::string out = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");
  EXPECT_NE(out.find("array draw: 2 vertices from 0x20005F00, indexed false, formats "
                     "0x00030000000000D6, arrays [(256, 8, 8)]"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("immediate draw: 3 vertices of 1 attributes"), std::string::npos) << out;
}

TEST(LoaderTriples, ListsEveryLoaderInDecimal) {
  FetchLayout layout;
  EXPECT_EQ(loader_triples(layout), "[]");
  // The first two fields are not printed. The triple starts at the third, so this loader reads
  // (16, 12, 12).
  layout.loaders.push_back({{}, 0, 16, 12, 12});
  layout.loaders.push_back({{}, 3, 256, 4, 3});
  EXPECT_EQ(loader_triples(layout), "[(16, 12, 12), (256, 4, 3)]");
}

TEST(GatherVertexInputs, AppendsInPositionOrder) {
  std::vector<VertexInputs> inputs(3);
  for (std::size_t k = 0; k < 3; ++k) inputs[k][0] = {static_cast<float>(k), 0, 0, 0};
  // The list starts with one element to show that gathering appends: three positions make it four,
  // and the results begin at index 1.
  std::vector<VertexInputs> out(1);
  const std::vector<std::uint64_t> positions = {2, 0, 2};
  gather_vertex_inputs(positions, inputs, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1][0][0], 2.0F);
  EXPECT_EQ(out[2][0][0], 0.0F);
  EXPECT_EQ(out[3][0][0], 2.0F);
  // Position 3 is the first one past three inputs, and gathering must abort on it.
  const std::vector<std::uint64_t> bad = {3};
  EXPECT_DEATH(gather_vertex_inputs(bad, inputs, out), "past its vertex inputs");
}

TEST(DrawVerticesCount, ListOrPositions) {
  const std::vector<VertexInputs> inputs(4);
  const std::vector<std::uint64_t> positions(6);
  const std::vector<std::uint32_t> indices(5);
  const std::vector<shader::OutputVertex> shaded(3);
  // Only the count is asked for, so the shader pointers can be null. Where positions are given
  // they decide: six positions over four inputs count as 6.
  const auto count = [](auto source) { return DrawVertices{source}.count(); };
  EXPECT_EQ(count(DrawVertices::Inputs{std::nullopt, nullptr, nullptr, inputs}), 4u);
  EXPECT_EQ(count(DrawVertices::Inputs{positions, nullptr, nullptr, inputs}), 6u);
  EXPECT_EQ(count(DrawVertices::GpuInputs{nullptr, nullptr, indices}), 5u);
  EXPECT_EQ(count(DrawVertices::Shaded{shaded}), 3u);
  EXPECT_EQ(count(DrawVertices::ShadedIndexed{positions, shaded}), 6u);
  EXPECT_EQ(count(DrawVertices::ShadedIndexed{std::nullopt, shaded}), 3u);
}

// A command list sets up the arrays and draws through the Gpu's register writes.
TEST_F(DrawEntry, CommandListReachesTheDraw) {
  // Here the draw is started by a register write, so the Gpu needs a draw path to carry it to the
  // entry. The other fixture tests call the entries themselves.
  gpu.draw_path = std::make_unique<SoftwareDrawPath>();
  const std::uint32_t records_at = put(0x7000, records(4));
  (void)put(0x7800, wide({3, 1, 3}));
  const std::uint32_t base = records_at - 0x100;
  // Four 24-bit values fill three 32-bit words, and each must come back as 1.0 in the last draw.
  const auto one = velmor::testing::pack_float24({0x3F0000, 0x3F0000, 0x3F0000, 0x3F0000});
  testing::CommandListWriter list;
  // The write to 0x22F starts the indexed draw, so the array, index, count and input-map registers
  // have to come before it.
  list.put(0x200, base >> 3)
      .command(0x201, {0x2 | 0x4 | (0x1 | 0xC) << 4, 0}, true)
      .command(0x203, {0x100, 0x10, 8u << 16 | 2u << 28}, true)
      .put(0x227, (mem::FCRAM_BASE + 0x7800 - base) | 0x80000000u)
      .put(0x228, 3)
      .put(0x2BA, 1)
      .put(0x2BB, 0x30)
      .put(0x22F, 1)
      // One immediate vertex of one attribute, drawn by the next other write.
      .put(0x242, 0)
      .put(0x232, 15)
      .command(0x233, {one[0], one[1], one[2]}, true)
      .put(0x100, 0);
  auto vram = memory.physical().vram();
  // The words are stored low byte first in VRAM, from where the Gpu reads the list. Its size is
  // passed in bytes, four per word.
  for (std::size_t k = 0; k < list.words.size(); ++k) {
    for (std::size_t b = 0; b < 4; ++b) {
      vram[4 * k + b] = static_cast<std::uint8_t>(list.words[k] >> (8 * b));
    }
  }
  velmor::testing::QuietHook hook;
  gpu.run_command_list(context, hook, mem::VRAM_BASE,
                       static_cast<std::uint32_t>(4 * list.words.size()));

  ASSERT_EQ(record->draws, 2u);
  const RecordedDraw& arrays = record->last[0];
  EXPECT_EQ(arrays.kind, 0u);
  // Indices 3, 1, 3 leave records 3 and 1, and the third vertex reuses position 0.
  EXPECT_EQ(arrays.inputs, (std::vector<VertexInputs>{expected(3), expected(1)}));
  EXPECT_EQ(arrays.positions, (std::vector<std::uint64_t>{0, 1, 0}));
  // This counts the three indices of the array draw, not its two unique vertices.
  EXPECT_EQ(gpu.stats.drawn, 3u);
  const RecordedDraw& immediate = record->last[1];
  ASSERT_EQ(immediate.inputs.size(), 1u);
  EXPECT_EQ(immediate.inputs[0][0], (Vec4{1, 1, 1, 1}));
  EXPECT_EQ(gpu.stats.draws, 2u);
  // Only the immediate draw's single vertex is counted here, although both draws are in
  // `stats.draws`.
  EXPECT_EQ(gpu.stats.vertices, 1u);
}

// VELMOR_DRAW_LOG is read once per process: CTest runs this case alone with it set.
TEST(DrawLogCell, TalliesEveryTwoThousandDraws) {
  if (std::getenv("VELMOR_DRAW_LOG") == nullptr) {
    GTEST_SKIP() << "runs under CTest with VELMOR_DRAW_LOG set";
  }
  mem::GuestMemory memory{0, 0x4000000};
  const MemoryContext context{memory, HEAP};
  Gpu gpu;
  auto recorder = std::make_unique<DrawRecorder>();
  recorder->kept = 0;
  gpu.hud = std::move(recorder);
  const auto draw = [&](std::uint32_t count) {
    (*gpu.regs)[0x228] = count;
    return draw_arrays(gpu, context, false, true);
  };
  log::set_filter("velmor_gpu::raster=info");
  ::testing::internal::CaptureStderr();
  (void)draw(0);  // refused: not a draw of the tally
  // The 2000 draws hold 1000 x 3 + 999 x 600 + 13 = 602413 vertices. The last one, with 13,
  // belongs to neither the large group nor the one of 12 or fewer.
  for (int k = 0; k < 1000; ++k) (void)draw(3);
  for (int k = 0; k < 999; ++k) (void)draw(600);
  (void)draw(13);
  const std::string first = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  // These stop one draw short of the next line, so nothing may be logged until the single draw
  // after them.
  for (int k = 0; k < 1999; ++k) (void)draw(1);
  const std::string quiet = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  (void)draw(1);
  const std::string second = ::testing::internal::GetCapturedStderr();
  log::set_filter("info");

  EXPECT_NE(first.find("2000 draws: 602413 vertices, 999 draws of 500+ vertices hold 599400 of "
                       "them, 1000 draws of 12 or fewer"),
            std::string::npos)
      << first;
  // Sequential draws repeat no vertex, so the unique total equals the plain one.
  EXPECT_NE(first.find("2000 draws: 602413 unique vertices shaded"), std::string::npos) << first;
  EXPECT_EQ(quiet.find("2000 draws"), std::string::npos) << quiet;
  // The tally starts again after each line: this one holds only the 2000 draws of one vertex.
  EXPECT_NE(second.find("2000 draws: 2000 vertices, 0 draws of 500+ vertices hold 0 of them, "
                        "2000 draws of 12 or fewer"),
            std::string::npos)
      << second;
}

}  // namespace
}  // namespace velmor::gpu::raster
