// Host vertices from screen vertices, their interpolation, and their room in the upload buffer.
#include "velmor-vulkan/src/renderer/host_vertices.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "velmor-vulkan/src/renderer/upload_room.hpp"

namespace velmor::vulkan::renderer {
namespace {

// The attributes from the texture coordinates on count from 1 to 14, so a float copied to the
// wrong slot shows up by its value.
gpu::Screen host_test_vertex(float x, float y, float z, float inv_w) {
  gpu::Screen s;
  s.x = x;
  s.y = y;
  s.z = z;
  s.inv_w = inv_w;
  s.w = 123.0F;  // never used: w comes from inv_w
  s.color = {0.1F, 0.2F, 0.3F, 0.4F};
  s.texcoords = {{{1, 2}, {3, 4}, {5, 6}}};
  s.texcoord0_w = 7;
  s.quaternion = {8, 9, 10, 11};
  s.view = {12, 13, 14};
  return s;
}

TEST(HostVertices, ConvertedFromScreenVertices) {
  struct Case {
    const char* what;
    gpu::Screen vertex;
    gpu::DepthMap depth;
    std::array<float, 4> clip;  // x, y, z, w
    float window_depth;
  };
  // In the first case x is 16 * 2/64 - 1 = -0.5, y is 48 * 2/128 - 1 = -0.25 and depth 0.5 * -1 +
  // 1 = 0.5. In the second inv_w 0.25 makes w 4, so y -0.5 becomes -2 and window depth 0.25 * 2 +
  // 0.5 = 1 becomes clip z 4. In the third clip z is 2 * -0.25, while the window depth is still 1.
  const Case cases[] = {
      {"w 1",
       host_test_vertex(16, 48, 0.5F, 1),
       {.scale = -1, .offset = 1, .w_buffer = false},
       {16 * 2.0F / 64 - 1, 48 * 2.0F / 128 - 1, 0.5F, 1},
       0.5F},
      {"w 4",
       host_test_vertex(32, 32, 0.25F, 0.25F),
       {.scale = 2, .offset = 0.5F, .w_buffer = false},
       {0, 4 * (32 * 2.0F / 128 - 1), 4 * 1.0F, 4},
       1.0F},
      {"w-buffered",
       host_test_vertex(0, 0, 0.25F, 0.5F),
       {.scale = 2, .offset = 0.5F, .w_buffer = true},
       {-2, -2, -0.5F, 2},
       1.0F},
  };
  for (const Case& c : cases) {
    std::vector<HostVertex> out;
    convert_screen_vertices(std::span(&c.vertex, 1), 2.0F / 64, 2.0F / 128, c.depth, out);
    ASSERT_EQ(out.size(), 1u) << c.what;
    const auto& f = out[0].floats;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(f[i], c.clip[i]) << c.what << " " << i;
    EXPECT_FLOAT_EQ(f[14], c.window_depth) << c.what;
    // Indexed by float number; the zeros at 0-3 and 14 only fill places, since those floats are
    // checked above.
    const std::array<float, 24> rest = {0, 0, 0, 0, 0.1F, 0.2F, 0.3F, 0.4F, 1,  2,  3,  4,
                                        5, 6, 0, 7, 8,    9,    10,   11,   12, 13, 14, 0};
    for (std::size_t i = 4; i < 24; ++i) {
      if (i != 14) {
        EXPECT_EQ(f[i], rest[i]) << c.what << " float " << i;
      }
    }
  }
}

TEST(HostVertices, LerpMovesPositionAndDepthOnly) {
  std::vector<HostVertex> from(3);
  std::vector<HostVertex> to(3);
  // Every float of `to` is 1000 above its partner in `from`, so a moving float gains t * 1000 and
  // a float taken from `to` shows the whole 1000 at any t.
  for (std::size_t v = 0; v < 3; ++v) {
    for (std::size_t i = 0; i < 24; ++i) {
      from[v].floats[i] = static_cast<float>(v * 100 + i);
      to[v].floats[i] = static_cast<float>(v * 100 + i + 1000);
    }
  }
  for (const float t : {0.0F, 0.5F}) {
    std::vector<HostVertex> out;
    // Starting at vertex 1 shows that `first` picks the inputs while the output still fills from
    // its own start: out[0] is vertex 1.
    lerp_host_vertices(from, to, 1, 2, t, out);
    ASSERT_EQ(out.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t v = k + 1;
      for (std::size_t i = 0; i < 24; ++i) {
        const bool moves = i < 4 || i == 14;
        const float expected = moves ? from[v].floats[i] + t * 1000 : to[v].floats[i];
        EXPECT_FLOAT_EQ(out[k].floats[i], expected) << "t " << t << " vertex " << v << " " << i;
      }
    }
  }
}

TEST(HostVertices, RoomInTheUploadBuffer) {
  // 5 rounds up to the next multiple of 16, and 8 bytes from there end at 24.
  std::uint64_t used = 5;
  auto at = reserve_upload(used, 8, 16, 64);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, 16u);
  EXPECT_EQ(used, 24u);
  // Exactly to the end fits; one byte more does not, and takes nothing.
  ASSERT_TRUE(reserve_upload(used, 40, 4, 64));
  EXPECT_EQ(used, 64u);
  used = 24;
  // 24 + 41 is 65, one past the 64 bytes of room.
  auto over = reserve_upload(used, 41, 4, 64);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "a draw needs 41 more bytes than a batch has");
  EXPECT_EQ(used, 24u);
  // The host vertices of 0x3000000 guest vertices pass 2^32 bytes.
  const std::uint64_t huge = HOST_VERTEX_BYTES * 0x3000000;
  auto room = reserve_upload(used, huge, 16, 0x4000000);
  ASSERT_FALSE(room);
  // The full 64-bit count has to reach the message; cut to 32 bits it would read 536870912.
  EXPECT_EQ(room.error(), "a draw needs 4831838208 more bytes than a batch has");
  EXPECT_EQ(used, 24u);
}

TEST(HostVertices, UploadedIndicesFirstThenVertices) {
  std::vector<std::uint8_t> memory(512, 0xEE);
  GpuBuffer upload;
  upload.mapped = memory.data();
  upload.size = memory.size();
  // From 2 the indices go to 4 and their 12 bytes end at 16, already a multiple of 16, so the
  // vertices follow without a gap and end at 16 + 288 = 304.
  std::uint64_t used = 2;
  // Seven leftover entries must be gone afterwards, which the size of 3 below checks.
  std::vector<HostVertex> list(7);  // an older draw's
  const std::vector<gpu::Screen> vertices = {
      host_test_vertex(0, 0, 0, 1), host_test_vertex(8, 8, 0, 1), host_test_vertex(16, 0, 0, 1)};
  const std::vector<std::uint32_t> indices = {2, 1, 0};
  const gpu::DepthMap depth{.scale = 1, .offset = 0, .w_buffer = false};
  auto offsets = upload_host_vertices(upload, used, list, vertices, indices, 16, 16, depth);
  ASSERT_TRUE(offsets) << offsets.error();
  EXPECT_EQ(offsets->indices, 4u);
  EXPECT_EQ(offsets->vertices, 16u);
  EXPECT_EQ(used, 16u + 3 * 96);
  ASSERT_EQ(list.size(), 3u);
  std::uint32_t index = 0;
  std::memcpy(&index, memory.data() + 4, 4);
  EXPECT_EQ(index, 2u);
  float x = 0;
  // The x of the second vertex, one 96-byte vertex past the start of the first.
  std::memcpy(&x, memory.data() + 16 + 96, 4);
  EXPECT_FLOAT_EQ(x, 0.0F);  // 8 in 16 pixels
  // The third vertex lies at x 16 of 16, the right edge: 16 * 2/16 - 1 = 1.
  EXPECT_FLOAT_EQ(list[2].floats[0], 1.0F);

  // The vertices do not fit after the indices: neither is taken.
  used = 512 - 3 * 96;
  // `used` is 224 here: the indices would fit, ending at 236, but the vertices would start at 240
  // and end at 528, past the 512 bytes.
  auto full = upload_host_vertices(upload, used, list, vertices, indices, 16, 16, depth);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "a draw needs 288 more bytes than a batch has");
  // Still 224, so the room the indices had been given is not kept either.
  EXPECT_EQ(used, 512u - 3 * 96);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
