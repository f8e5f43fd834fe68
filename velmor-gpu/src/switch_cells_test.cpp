// The switch cells and the shader pool read from the environment, in a process of their own
// that CTest starts with the variables set: a cell keeps its first value for the process.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <future>
#include <string>

#include "velmor-gpu/src/pack/dump_switches.hpp"
#include "velmor-gpu/src/pools.hpp"
#include "velmor-gpu/src/raster/raster_switches.hpp"
#include "velmor-gpu/src/raster/reuse_settings.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace velmor::gpu {
namespace {

TEST(GpuSwitchCells, ValuesOfOneProcess) {
  if (std::getenv("VELMOR_GPU_SWITCHES_CASE") == nullptr) {
    GTEST_SKIP() << "runs under CTest with its variables set";
  }
  EXPECT_TRUE(raster::no_vcache());  // "0": presence
  EXPECT_EQ(raster::shade_chunk(), 16u);
  EXPECT_EQ(pack::dump_scale(), 3u);
  EXPECT_TRUE(pack::dump_wanted());

  setenv("VELMOR_SHADE_CHUNK", "300", 1);
  EXPECT_EQ(raster::shade_chunk(), 16u);  // read once
  // A Gpu takes the cells' values for its reuse of shaded vertices.
  const raster::ReuseSettings reuse = raster::ReuseSettings::from_switches();
  EXPECT_FALSE(reuse.vertex_cache);
  EXPECT_EQ(reuse.chunk, 16u);
  EXPECT_EQ(reuse.depth, 2u);
  EXPECT_FALSE(reuse.shade_ahead);

  ThreadPool& pool = shader_pool();
  EXPECT_EQ(pool.thread_count(), 3u);  // VELMOR_SHADER_THREADS
  EXPECT_EQ(&pool, &shader_pool());
  std::promise<std::string> name;
  pool.spawn([&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  });
  EXPECT_EQ(name.get_future().get().rfind("shader worker ", 0), 0u);
}

// VELMOR_PER_TEXEL_TEXTURES is "00": on, so tiles are declined and textures go texel by texel.
TEST(GpuSwitchCells, PerTexelTextures) {
  if (std::getenv("VELMOR_GPU_SWITCHES_CASE") == nullptr) {
    GTEST_SKIP() << "runs under CTest with its variables set";
  }
  std::vector<std::uint8_t> data(256);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint32_t> out(64, 0xDEADBEEF);
  EXPECT_FALSE(decode_tile(data, TextureFormat::Rgba8, out, 8, 0, 0));
  EXPECT_EQ(out[0], 0xDEADBEEFu);
  const auto texels = decode_texture(data, TextureFormat::Rgba8, 8, 8);
  ASSERT_TRUE(texels);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ((*texels)[y * 8 + x], texel_at(data, TextureFormat::Rgba8, 8, x, y));
    }
  }
}

}  // namespace
}  // namespace velmor::gpu
