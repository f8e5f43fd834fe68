// Staging GPU-shaded draws into an upload buffer in host memory: the program block once per
// program and batch, the attribute layout of packed inputs and of raw arrays, the Shading block
// reused while equal, and arrays that leave VRAM.
#include "velmor-vulkan/src/renderer/stage_shading.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/draw_path.hpp"
#include "velmor-gpu/src/raster/draw_vertices.hpp"
#include "velmor-gpu/src/renderer_request.hpp"
#include "velmor-gpu/src/shader/unit.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace mem = velmor::memory;
namespace sa = velmor::testing::shader_asm;

constexpr std::uint32_t STAGED_VRAM = 0x1F000000;
constexpr std::uint32_t STAGED_HEAP = 0x14000000;
constexpr std::uint64_t STAGED_ALIGN = 256;

class StageShading : public ::testing::Test {
 protected:
  StageShading() {
    memory.map(STAGED_VRAM, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Io);
    sa::load(unit, sa::assemble_or_die("mov o0, v3\nadd o1, c2, v0\nend\n"));
    draw.vertex_unit = &unit;
    draw.inputs = inputs;
    draw.indices = indices;
    for (std::uint32_t i = 0; i < draw.layout.size(); ++i) draw.layout[i] = i;
    draw.viewport = {.width = 400, .height = 240, .x = 8, .y = 4};
  }

  HardwareResult<std::array<UploadRange, 4>> stage(
      DrawMode mode = DrawMode::Normal, std::uint64_t serial = 1,
      const gpu::shader::ShaderUnit* geometry = nullptr) {
    const ShadingTarget target{.upload = upload,
                               .used = used,
                               .uniform_align = 64,
                               .storage_align = STAGED_ALIGN,
                               .batch_serial = serial,
                               .mode = mode};
    return stage_shading(context, draw, 0.5F, 0.25F, target, cache, geometry);
  }
  [[nodiscard]] std::array<std::uint32_t, 4> attribute(const std::array<UploadRange, 4>& r,
                                                       std::size_t reg) const {
    std::array<std::uint32_t, 4> out{};
    std::memcpy(out.data(),
                bytes.data() + r[SHADING_BLOCK].offset + 4 * (SHADING_ATTRIBUTES + 4 * reg), 16);
    return out;
  }
  [[nodiscard]] std::uint32_t shading_word(const std::array<UploadRange, 4>& r,
                                           std::size_t word) const {
    std::uint32_t out = 0;
    std::memcpy(&out, bytes.data() + r[SHADING_BLOCK].offset + 4 * word, 4);
    return out;
  }

  mem::GuestMemory memory{0, 0x4000000};
  gpu::MemoryContext context{memory, STAGED_HEAP};
  gpu::shader::ShaderUnit unit;
  std::vector<gpu::VertexInputs> inputs = std::vector<gpu::VertexInputs>(3);
  std::vector<std::uint32_t> indices = {0, 1, 2};
  gpu::GpuShadedVertices draw;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x40000);
  GpuBuffer upload{.size = bytes.size(), .mapped = bytes.data()};
  std::uint64_t used = 0;
  ShadingCache cache;
};

// One program in two draws of a batch is one program block; the next batch gets its own.
TEST_F(StageShading, AProgramIsUploadedOncePerBatch) {
  const auto first = stage();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)[SHADING_PROGRAM].size, PROGRAM_BLOCK_BYTES);
  EXPECT_EQ((*first)[SHADING_PROGRAM].offset % STAGED_ALIGN, 0U);
  EXPECT_EQ(std::memcmp(bytes.data() + (*first)[SHADING_PROGRAM].offset, unit.program.data(),
                        4 * gpu::shader::PROGRAM_SIZE),
            0);
  EXPECT_EQ(std::memcmp(bytes.data() + (*first)[SHADING_PROGRAM].offset + 0x4000,
                        unit.descriptors.data(), 4 * gpu::shader::DESCRIPTOR_SIZE),
            0);
  const auto second = stage();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)[SHADING_PROGRAM].offset, (*first)[SHADING_PROGRAM].offset);
  // Equal Shading words are not uploaded again either; the inputs and indices are.
  EXPECT_EQ((*second)[SHADING_BLOCK].offset, (*first)[SHADING_BLOCK].offset);
  EXPECT_GT((*second)[SHADING_INPUTS].offset, (*first)[SHADING_INPUTS].offset);

  unit.float_uniforms[2][0] = 7.0F;
  const auto changed = stage();
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*changed)[SHADING_PROGRAM].offset, (*first)[SHADING_PROGRAM].offset);
  EXPECT_NE((*changed)[SHADING_BLOCK].offset, (*first)[SHADING_BLOCK].offset);
  EXPECT_EQ((*changed)[SHADING_BLOCK].offset % STAGED_ALIGN, 0U);
  EXPECT_EQ(shading_word(*changed, 8), std::bit_cast<std::uint32_t>(7.0F));

  cache.forget_batch();
  used = 0;
  bytes.assign(bytes.size(), 0);
  const auto next_batch = stage();
  ASSERT_TRUE(next_batch) << next_batch.error();
  EXPECT_EQ(std::memcmp(bytes.data() + (*next_batch)[SHADING_PROGRAM].offset, unit.program.data(),
                        4 * gpu::shader::PROGRAM_SIZE),
            0);
  EXPECT_EQ(cache.programs.size(), 1U);
}

// A geometry pair's block: the vertex part as for a vertex program alone, then the geometry
// unit's floats, integers, bools and entry point; a vertex-only draw after it uploads its own.
TEST_F(StageShading, AGeometryPairsBlockCarriesTheGeometryUniforms) {
  gpu::shader::ShaderUnit geometry;
  sa::load(geometry, sa::assemble_or_die("nop\nmov o0, v0\nend\n"), 1);
  geometry.float_uniforms[95] = {1.5F, 2.5F, 3.5F, 4.5F};
  geometry.int_uniforms[3] = {7, 8, 0xFE, 0};
  geometry.bool_uniforms = 0x8001;
  unit.float_uniforms[0][0] = 9.0F;
  const auto pair = stage(DrawMode::Normal, 1, &geometry);
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ((*pair)[SHADING_BLOCK].size, SHADING_GEOMETRY_BYTES);
  EXPECT_EQ(shading_word(*pair, 0), std::bit_cast<std::uint32_t>(9.0F));
  EXPECT_EQ(shading_word(*pair, SHADING_G_FLOATS + 4 * 95 + 3), std::bit_cast<std::uint32_t>(4.5F));
  EXPECT_EQ(shading_word(*pair, SHADING_G_INTEGERS + 12), 7u);
  EXPECT_EQ(shading_word(*pair, SHADING_G_INTEGERS + 14), 0xFFFFFFFEu) << "a signed byte";
  EXPECT_EQ(shading_word(*pair, SHADING_G_FLAGS), 0x8001u);
  EXPECT_EQ(shading_word(*pair, SHADING_G_FLAGS + 1), 1u);
  EXPECT_EQ(shading_word(*pair, SHADING_G_FLAGS + 2), 0u);

  const auto alone = stage();
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ((*alone)[SHADING_BLOCK].size, SHADING_BYTES);
  EXPECT_NE((*alone)[SHADING_BLOCK].offset, (*pair)[SHADING_BLOCK].offset);
}

// Packed inputs: the read registers in increasing order, a float vec4 each.
TEST_F(StageShading, PackedInputsLayTheReadRegistersOut) {
  struct Case {
    const char* name;
    bool decoded;
    std::uint32_t stride;
    std::uint64_t input_size;  // of three vertices
  };
  for (const Case c : {
           Case{"an undecoded program reads all 16", false, 256, 3 * 256},
           Case{"v0 and v3 read", true, 32, 3 * 32},
           // A writer reads its second field too, and a word of zeros is an add of v0: only
           // program memory without writers reads none.
           Case{"no register read", true, 0, 16},
       }) {
    SCOPED_TRACE(c.name);
    if (c.stride == 0) {
      sa::load(unit, sa::assemble_or_die("end\n" + sa::repeated_lines("nop", 4095)));
    }
    unit.decoded.reset();
    if (c.decoded) unit.prepare();
    inputs[1][3] = {1.0F, 2.0F, 3.0F, 4.0F};
    const auto staged = stage();
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ((*staged)[SHADING_INPUTS].size, c.input_size);
    if (c.stride == 0) {
      for (std::size_t r = 0; r < 16; ++r) EXPECT_EQ(attribute(*staged, r)[2] >> 16, 0U);
      continue;
    }
    EXPECT_EQ(attribute(*staged, 0),
              (std::array<std::uint32_t, 4>{0, c.stride, 3U << 8 | 4U << 16, 0}));
    const std::uint32_t k = c.decoded ? 1 : 3;  // v3's place among the read registers
    EXPECT_EQ(attribute(*staged, 3),
              (std::array<std::uint32_t, 4>{0, c.stride, 16 * k | 3U << 8 | 4U << 16, 0}));
    float y = 0;
    std::memcpy(&y, bytes.data() + (*staged)[SHADING_INPUTS].offset + c.stride + 16 * k + 4, 4);
    EXPECT_EQ(y, 2.0F);
  }
}

// The Shading block's fixed words: integers with a signed third byte, flags, semantics, depth
// map and viewport.
TEST_F(StageShading, TheShadingBlockHoldsTheUnitAndTheDraw) {
  unit.int_uniforms[1] = {3, 9, 0xFE, 0x55};
  unit.bool_uniforms = 0x8001;
  unit.entry_point = 12;
  const auto staged = stage();
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ((*staged)[SHADING_BLOCK].size, SHADING_BYTES);
  EXPECT_EQ(shading_word(*staged, SHADING_INTEGERS + 4), 3U);
  EXPECT_EQ(shading_word(*staged, SHADING_INTEGERS + 5), 9U);
  EXPECT_EQ(shading_word(*staged, SHADING_INTEGERS + 6), 0xFFFFFFFEU);
  EXPECT_EQ(shading_word(*staged, SHADING_INTEGERS + 7), 0U);
  EXPECT_EQ(shading_word(*staged, SHADING_FLAGS), 0x8001U);
  EXPECT_EQ(shading_word(*staged, SHADING_FLAGS + 1), 12U);
  // The vertex shaders' register reset reads its zero there.
  EXPECT_EQ(shading_word(*staged, SHADING_FLAGS + 2), 0U);
  EXPECT_EQ(shading_word(*staged, SHADING_SEMANTICS + 23), 23U);
  EXPECT_EQ(shading_word(*staged, SHADING_DEPTH_MAP), std::bit_cast<std::uint32_t>(0.5F));
  EXPECT_EQ(shading_word(*staged, SHADING_DEPTH_MAP + 1), std::bit_cast<std::uint32_t>(0.25F));
  EXPECT_EQ(shading_word(*staged, SHADING_VIEWPORT), std::bit_cast<std::uint32_t>(8.0F));
  EXPECT_EQ(shading_word(*staged, SHADING_VIEWPORT + 3), std::bit_cast<std::uint32_t>(240.0F));
}

// Raw arrays one after another at multiples of 4 with 4 spare bytes; an array must lie wholly in
// VRAM or the linear heap.
TEST_F(StageShading, ArraysStayInsideVram) {
  unit.prepare();  // reads v0 and v3
  gpu::raster::GpuArrays arrays;
  arrays.defaults[0] = {0.0F, 0.0F, 0.0F, 1.0F};
  arrays.attributes[0] =
      gpu::raster::GpuAttribute{.range = 0, .stride = 6, .offset = 2, .type = 2, .count = 2};
  arrays.attributes[3] =
      gpu::raster::GpuAttribute{.range = 1, .stride = 12, .offset = 0, .type = 3, .count = 3};
  draw.inputs = {};
  draw.arrays = &arrays;
  struct Case {
    const char* name;
    std::uint32_t second_at;  // VRAM offset of the second array
    std::uint32_t second_length;
    bool fits;
  };
  const std::uint32_t end = mem::VRAM_SIZE;
  for (const Case c : {Case{"ending at VRAM's last byte", end - 36, 36, true},
                       Case{"one byte past it", end - 36, 37, false},
                       Case{"outside VRAM and the heap", 0, 12, false}}) {
    SCOPED_TRACE(c.name);
    const std::uint32_t second = c.second_at == 0 ? 0x10000000 : STAGED_VRAM + c.second_at;
    arrays.ranges = {gpu::raster::GuestRange{STAGED_VRAM + 0x100, 18},
                     gpu::raster::GuestRange{second, c.second_length}};
    std::vector<std::uint8_t> guest(18);
    for (std::size_t i = 0; i < guest.size(); ++i) guest[i] = static_cast<std::uint8_t>(i + 1);
    memory.write_bytes(STAGED_VRAM + 0x100, guest);
    const auto staged = stage();
    if (!c.fits) {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error(), ARRAY_NOT_IN_ONE_PIECE);
      continue;
    }
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ((*staged)[SHADING_INPUTS].size, 20U + 36U + 4U);
    EXPECT_EQ(attribute(*staged, 0),
              (std::array<std::uint32_t, 4>{0, 6, 2 | 2U << 8 | 2U << 16, 0}));
    EXPECT_EQ(attribute(*staged, 3), (std::array<std::uint32_t, 4>{20, 12, 3U << 8 | 3U << 16, 0}));
    const std::uint8_t* in = bytes.data() + (*staged)[SHADING_INPUTS].offset;
    EXPECT_EQ(std::memcmp(in, guest.data(), guest.size()), 0);
    EXPECT_EQ(in[18], 0);  // padding up to the next array
    float w = 0;
    std::memcpy(&w, bytes.data() + (*staged)[SHADING_BLOCK].offset + 4 * (SHADING_DEFAULTS + 3), 4);
    EXPECT_EQ(w, 1.0F);  // v0's default w
  }
}

// An in-between draw takes the inputs and indices its paired draw uploaded, while the batch,
// the index size and the input size are the same.
TEST_F(StageShading, AnInBetweenDrawReusesItsPairedInputs) {
  const auto main = stage(DrawMode::PairedMain);
  ASSERT_TRUE(main) << main.error();
  const auto between = stage(DrawMode::InBetween);
  ASSERT_TRUE(between) << between.error();
  EXPECT_EQ((*between)[SHADING_INPUTS].offset, (*main)[SHADING_INPUTS].offset);
  EXPECT_EQ((*between)[SHADING_INDICES].offset, (*main)[SHADING_INDICES].offset);
  const auto other_batch = stage(DrawMode::InBetween, 2);
  ASSERT_TRUE(other_batch) << other_batch.error();
  EXPECT_NE((*other_batch)[SHADING_INPUTS].offset, (*main)[SHADING_INPUTS].offset);
  indices.push_back(0);
  draw.indices = indices;
  const auto more = stage(DrawMode::InBetween);
  ASSERT_TRUE(more) << more.error();
  EXPECT_NE((*more)[SHADING_INDICES].offset, (*main)[SHADING_INDICES].offset);
}

// A block that does not fit is the room error, leaving the bytes in use as they were.
TEST_F(StageShading, AFullBatchIsTheRoomError) {
  used = bytes.size() - 0x100;
  const std::uint64_t before = used;
  const auto staged = stage();
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), "a draw needs 16896 more bytes than a batch has");
  EXPECT_EQ(used, before);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
