// The vertex cache: probes shaded afresh against the stored ones within each tolerance, one
// draw per store, and the bound on its size.
#include "velmor-gpu/src/raster/vertex_cache.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "testing/shader_asm/shader_asm.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {
namespace {

namespace sa = velmor::testing::shader_asm;

constexpr std::uint64_t KEY = 42;
constexpr float DEFAULT_PX = 1.0F;

// Register 0 is the position, 1 the quaternion, 2 texture coordinate 0; the viewport is
// 256 x 512 pixels, so one pixel is 1/128 of x / w and 1/256 of y / w.
class VertexCacheLookup : public ::testing::Test {
 protected:
  VertexCacheLookup() : regs(0x300) {
    sa::load(unit, sa::assemble_or_die("mov o0, v0\nmov o1, v1\nmov o2, v2\nend\n"));
    unit.prepare();
    regs[0x4F] = 3;
    regs[0x50] = 0x03020100;  // position
    regs[0x51] = 0x07060504;  // quaternion
    regs[0x52] = 0x1F1F0D0C;  // u0 v0
    regs[0x2BD] = 0x7;
    regs[0x41] = 0x460000;  // 128.0
    regs[0x43] = 0x470000;  // 256.0
    for (std::size_t k = 0; k < 3; ++k) {
      VertexInputs& p = probes[k];
      p[0] = {0.25F * static_cast<float>(k), -0.5F, 0.5F, 2.0F};
      p[1] = {0.0F, 0.6F, 0.0F, 0.8F};
      p[2] = {0.5F, 0.25F, 0.0F, 0.0F};
    }
  }

  // The stored list: the probes as shaded, with other vertices between them.
  SharedVertices stored_list() const {
    std::vector<shader::OutputVertex> list(5);
    for (const std::size_t k : {0u, 1u, 2u}) {
      shader::OutputVertex& v = list[k * 2];
      v.position = probes[k][0];
      v.quaternion = probes[k][1];
      v.texcoords[0] = probes[k][2][0];
      v.texcoords[1] = probes[k][2][1];
    }
    return std::make_shared<const std::vector<shader::OutputVertex>>(std::move(list));
  }

  SharedVertices lookup(float px = DEFAULT_PX) { return cache.lookup(regs, unit, KEY, probes, px); }

  shader::ShaderUnit unit;
  std::vector<std::uint32_t> regs;
  std::array<VertexInputs, 3> probes{};
  VertexCache cache;
};

TEST_F(VertexCacheLookup, EachToleranceDecides) {
  struct Case {
    const char* what;
    std::function<void(std::array<VertexInputs, 3>&)> move;
    bool hits;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](auto&) {}, true},
      {"w 2.0 to 2.01 (0.5 %)", [](auto& p) { p[1][0][3] = 2.01F; }, true},
      {"w 2.0 to 2.03 (1.5 %)", [](auto& p) { p[1][0][3] = 2.03F; }, false},
      {"0.9 pixel across", [](auto& p) { p[0][0][0] += 2.0F * 0.9F / 128.0F; }, true},
      {"1.0 pixel across", [](auto& p) { p[0][0][0] += 2.0F * 1.0F / 128.0F; }, false},
      {"0.9 pixel up", [](auto& p) { p[2][0][1] += 2.0F * 0.9F / 256.0F; }, true},
      {"1.0 pixel up", [](auto& p) { p[2][0][1] += 2.0F * 1.0F / 256.0F; }, false},
      {"a quaternion step of 0.01", [](auto& p) { p[1][1][2] += 0.01F; }, true},
      {"a quaternion step of 0.03", [](auto& p) { p[1][1][2] += 0.03F; }, false},
      {"u0 moved by 0.001", [](auto& p) { p[0][2][0] += 0.001F; }, true},
      {"v0 moved by 0.003", [](auto& p) { p[0][2][1] += 0.003F; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cache.store(KEY, stored_list());
    const auto stored = probes;
    c.move(probes);
    EXPECT_EQ(lookup() != nullptr, c.hits);
    probes = stored;
  }
}

TEST_F(VertexCacheLookup, AToleranceOfTwoPixelsTakesAOnePixelMove) {
  cache.store(KEY, stored_list());
  probes[0][0][0] += 2.0F / 128.0F;
  EXPECT_NE(lookup(2.0F), nullptr);
}

TEST_F(VertexCacheLookup, AProbeBehindTheCameraNeverHits) {
  for (VertexInputs& p : probes) p[0][3] = 0.0005F;
  cache.store(KEY, stored_list());
  EXPECT_EQ(lookup(), nullptr);
  // A stored probe below 0.001 misses as well.
  for (VertexInputs& p : probes) p[0][3] = 0.001F;
  EXPECT_EQ(lookup(), nullptr);
  cache.store(KEY, stored_list());
  EXPECT_NE(lookup(), nullptr);
}

TEST_F(VertexCacheLookup, AStoreServesOneDraw) {
  EXPECT_EQ(lookup(), nullptr);  // nothing stored
  const SharedVertices list = stored_list();
  cache.store(KEY, list);
  EXPECT_EQ(cache.lookup(regs, unit, KEY + 1, probes, DEFAULT_PX), nullptr);
  EXPECT_EQ(lookup(), list);
  EXPECT_EQ(cache.find(KEY)->used, 1u);
  EXPECT_EQ(lookup(), nullptr);
  cache.store(KEY, list);
  EXPECT_EQ(cache.find(KEY)->used, 0u);
  // A geometry-shader draw is never served.
  regs[0x229] = 2;
  EXPECT_EQ(lookup(), nullptr);
  EXPECT_EQ(cache.find(KEY)->used, 0u);
}

TEST(VertexCache, StoresTakeTheListsCornersAndTheMapStaysBounded) {
  VertexCache cache;
  std::vector<shader::OutputVertex> list(7);
  for (std::size_t i = 0; i < list.size(); ++i) list[i].position[0] = static_cast<float>(i);
  const auto shared = std::make_shared<const std::vector<shader::OutputVertex>>(list);
  cache.store(0, std::make_shared<const std::vector<shader::OutputVertex>>());
  EXPECT_EQ(cache.size(), 0u);  // empty lists are not kept
  for (std::uint64_t k = 0; k < 257; ++k) cache.store(k, shared);
  EXPECT_EQ(cache.size(), 257u);
  const VertexCacheEntry* entry = cache.find(3);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->probes[0].position[0], 0.0F);
  EXPECT_EQ(entry->probes[1].position[0], 3.0F);
  EXPECT_EQ(entry->probes[2].position[0], 6.0F);
  // The 258th store finds more than 256 entries: the map is emptied first.
  cache.store(1000, shared);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.find(1000), nullptr);
}

}  // namespace
}  // namespace velmor::gpu::raster
