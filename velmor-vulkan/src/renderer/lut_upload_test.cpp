// The lookup-table block's word order, and which last upload a draw's tables can reuse.
#include "velmor-vulkan/src/renderer/lut_upload.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "velmor-gpu/src/raster/fog.hpp"
#include "velmor-gpu/src/raster/lighting_luts.hpp"
#include "velmor-gpu/src/raster/proctex_luts.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Checks the block's layout by setting the first or last entries of each table and looking for
// their bits at fixed word positions, then writes a second block over the same words with two
// tables missing. The reuse rule is tested on markers alone, without tables or a device. Floats
// are compared as bit patterns, since the block stores them that way.
std::uint32_t block_bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

TEST(LutBlock, TablesInTheirOrderAsValueThenDifference) {
  gpu::raster::LightingLuts lighting;
  gpu::raster::ProcTexLuts proctex;
  gpu::raster::FogLut fog;
  (*lighting.tables)[0][0] = {0.5F, 0.25F};
  (*lighting.tables)[23][255] = {0.125F, -1.0F};
  proctex.tables->pairs[0] = {0.75F, 0.0625F};
  proctex.tables->pairs[383] = {0.375F, -0.5F};
  proctex.tables->colours[255] = {1, 2, 3, 4};
  proctex.tables->colour_differences[0] = {-2, -4, 6, 254};
  fog.entries[127] = {0.875F, -2.0F};
  std::vector<std::uint32_t> words(LUT_WORDS, 0xDEAD);
  write_lut_block({&lighting, &proctex, &fog}, std::span<std::uint32_t, LUT_WORDS>(words));

  // The positions follow from the layout: pair 255 of table 23 is at (23 * 256 + 255) * 2 = 12286,
  // curve pair 383 at 12288 + 766 = 13054, colour 255 at 13056 + 255 * 4 = 14076 and fog pair 127
  // at 15104 + 254 = 15358.
  const std::pair<std::size_t, float> expected[] = {
      {0, 0.5F},       {1, 0.25F},       {12286, 0.125F}, {12287, -1.0F},
      {12288, 0.75F},  {12289, 0.0625F}, {13054, 0.375F}, {13055, -0.5F},
      {14076, 1.0F},   {14079, 4.0F},    {14080, -2.0F},  {14083, 254.0F},
      {15358, 0.875F}, {15359, -2.0F},   {2, 0.0F},       {15104, 0.0F}};
  for (const auto& [at, value] : expected) {
    SCOPED_TRACE(at);
    EXPECT_EQ(words[at], block_bits(value));
  }

  // A missing table is zeros.
  write_lut_block({&lighting, nullptr, nullptr}, std::span<std::uint32_t, LUT_WORDS>(words));
  EXPECT_EQ(words[0], block_bits(0.5F));
  // This word held 0.75 and the fog word below 0.875 after the first write, so zeros show that old
  // contents are cleared.
  EXPECT_EQ(words[12288], 0u);
  EXPECT_EQ(words[15358], 0u);
}

TEST(LutBlock, ALastUploadServesDrawsWhoseTablesItHoldsUnchanged) {
  const LutMarkers all{.lighting = 3, .proctex = 1, .fog = 5};
  EXPECT_TRUE(all.covers(all));
  EXPECT_TRUE(
      all.covers({.lighting = 3, .proctex = std::nullopt, .fog = 5}));  // no procedural texture
  EXPECT_FALSE(all.covers({.lighting = 4, .proctex = 1, .fog = 5}));    // a lighting write
  const LutMarkers without_proctex{.lighting = 3, .proctex = std::nullopt, .fog = 5};
  EXPECT_FALSE(without_proctex.covers(all));  // its zeros are no procedural texture
}

}  // namespace
}  // namespace velmor::vulkan::renderer
