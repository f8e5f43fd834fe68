// Samplers: what each is made with, the cache, and the bias switch.
#include "velmor-vulkan/src/renderer/samplers.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <vector>

#include "velmor-vulkan/testing/renderer/hardware_test_support.hpp"

namespace velmor::vulkan::renderer {
namespace {

// Leaves out the mip bit: effective_anisotropy looks only at the minification bit and the mip
// count.
constexpr std::uint8_t LINEAR = FILTER_MAG_LINEAR | FILTER_MIN_LINEAR;

// The anisotropy a sampler gets: the level within the device's limit, only for linear
// minification with mips; the key carries it rounded.
TEST(Samplers, AnisotropyFollowsLevelLimitFilterAndMips) {
  struct Case {
    std::uint8_t level;
    float device_max;
    std::uint8_t filter;
    std::uint32_t mips;
    float expected;
    // Expected in the key's byte, where std::round takes a half away from zero: 2.5 gives 3, while
    // maxAnisotropy stays 2.5.
    std::uint8_t key;
  };
  const std::vector<Case> cases{
      {16, 8.0F, LINEAR, 4, 8.0F, 8},
      {16, 16.0F, LINEAR, 4, 16.0F, 16},
      {4, 16.0F, LINEAR, 4, 4.0F, 4},
      {16, 1.0F, LINEAR, 4, 1.0F, 1},              // the device has none
      {16, 2.5F, LINEAR, 4, 2.5F, 3},              // rounded in the key only
      {16, 16.0F, FILTER_MAG_LINEAR, 4, 1.0F, 1},  // nearest minification
      {16, 16.0F, LINEAR, 0, 1.0F, 1},             // no mips
      {1, 16.0F, LINEAR, 4, 1.0F, 1},
      {0, 16.0F, LINEAR, 4, 1.0F, 1},
  };
  for (const auto& c : cases) {
    // The 8-bit fields are widened to int because a stream would print them as characters.
    SCOPED_TRACE(::testing::Message()
                 << int{c.level} << " " << c.device_max << " " << int{c.filter} << " " << c.mips);
    const SamplerState state{.filter = c.filter, .mips = c.mips};
    const float got = effective_anisotropy(c.level, c.device_max, state);
    // Exact comparison is sound: the result is 1, the level or the limit, with no arithmetic in
    // between.
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(sampler_key(state, got).anisotropy, c.key);
    const auto info = sampler_info(state, got, std::nullopt, false);
    EXPECT_EQ(info.anisotropyEnable, c.expected > 1.0F ? VK_TRUE : VK_FALSE);
    EXPECT_EQ(info.maxAnisotropy, c.expected > 1.0F ? c.expected : 0.0F);
  }
}

// Calls sampler_info directly with the switches as arguments, so neither a device nor the
// environment affects the outcome.
TEST(Samplers, WrapFilterBiasAndLevels) {
  struct Case {
    SamplerState state;
    std::optional<float> mip_bias;
    bool no_mips;
    VkSamplerAddressMode u, v;
    VkFilter mag, min;
    VkSamplerMipmapMode mipmap;
    float bias;
    float max_lod;
  };
  constexpr auto CLAMP = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  constexpr auto REPEAT = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  constexpr auto MIRROR = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
  constexpr auto NEAR = VK_FILTER_NEAREST;
  constexpr auto LIN = VK_FILTER_LINEAR;
  constexpr auto MIP_NEAR = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  constexpr auto MIP_LIN = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  const std::vector<Case> cases{
      // The default sampler.
      {{}, std::nullopt, false, CLAMP, CLAMP, NEAR, NEAR, MIP_NEAR, 0.0F, 0.0F},
      // Border clamping becomes edge clamping; codes past 3 too.
      {{.wrap_s = 1, .wrap_t = 4}, std::nullopt, false, CLAMP, CLAMP, NEAR, NEAR, MIP_NEAR, 0, 0},
      {{.wrap_s = 2, .wrap_t = 3}, std::nullopt, false, REPEAT, MIRROR, NEAR, NEAR, MIP_NEAR, 0, 0},
      {{.filter = FILTER_MAG_LINEAR, .mips = 3, .lod_bias = -384},
       std::nullopt,
       false,
       CLAMP,
       CLAMP,
       LIN,
       NEAR,
       MIP_NEAR,
       -1.5F,
       3.0F},
      {{.filter = FILTER_MIP_LINEAR, .mips = 3},
       std::nullopt,
       false,
       CLAMP,
       CLAMP,
       NEAR,
       NEAR,
       MIP_LIN,
       0.0F,
       3.0F},
      {{.filter = FILTER_MIN_LINEAR, .mips = 2},
       std::nullopt,
       true,
       CLAMP,
       CLAMP,
       NEAR,
       LIN,
       MIP_LIN,
       0.0F,
       0.0F},
      // Without mips the unit's bias and mip filter count for nothing.
      {{.filter = FILTER_MIP_LINEAR, .lod_bias = 256},
       std::nullopt,
       false,
       CLAMP,
       CLAMP,
       NEAR,
       NEAR,
       MIP_NEAR,
       0.0F,
       0.0F},
      // The switch's bias replaces the unit's, mips or none.
      {{.mips = 2, .lod_bias = 256}, -1.5F, false, CLAMP, CLAMP, NEAR, NEAR, MIP_NEAR, -1.5F, 2.0F},
      {{}, 0.75F, false, CLAMP, CLAMP, NEAR, NEAR, MIP_NEAR, 0.75F, 0.0F},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    // Anisotropy stays at 1, off, in each case; the test above covers it.
    const auto info = sampler_info(c.state, 1.0F, c.mip_bias, c.no_mips);
    EXPECT_EQ(info.addressModeU, c.u);
    EXPECT_EQ(info.addressModeV, c.v);
    EXPECT_EQ(info.addressModeW, CLAMP);
    EXPECT_EQ(info.magFilter, c.mag);
    EXPECT_EQ(info.minFilter, c.min);
    EXPECT_EQ(info.mipmapMode, c.mipmap);
    // The biases are small multiples of 1/256, which a float holds exactly, so -384 / 256 equals
    // -1.5 without a tolerance.
    EXPECT_EQ(info.mipLodBias, c.bias);
    EXPECT_EQ(info.minLod, 0.0F);
    EXPECT_EQ(info.maxLod, c.max_lod);
    EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
  }
}

using SamplerCacheTest = HardwareTest;

// A repeat of a state answers the same sampler; a change of level makes a new one only for
// samplers that use anisotropy.
TEST_F(SamplerCacheTest, RepeatsShareAHandle) {
  // With a limit above 2, level 16 rounds to a key of at least 2, which is sure to differ from the
  // 1 that the first trilinear sampler is stored under.
  if (!(device.max_anisotropy > 2.0F)) GTEST_SKIP() << "the device has no anisotropy";
  SamplerCache cache;
  const SamplerState trilinear{.filter = LINEAR | FILTER_MIP_LINEAR, .wrap_s = 2, .mips = 4};
  const SamplerState nearest{.filter = FILTER_MAG_LINEAR, .mips = 4};
  const auto first = cache.sampler_for(device, trilinear);
  const auto plain = cache.sampler_for(device, nearest);
  // Both results are checked before they are dereferenced below, since reading the value of a
  // failed one is undefined.
  ASSERT_TRUE(first && plain);
  EXPECT_EQ(*cache.sampler_for(device, trilinear), *first);
  EXPECT_NE(*plain, *first);
  EXPECT_EQ(cache.size(), 2U);
  // Changing the level only affects later lookups; samplers already made stay in the map and their
  // handles stay valid.
  cache.set_anisotropy(16);
  const auto filtered = cache.sampler_for(device, trilinear);
  ASSERT_TRUE(filtered);
  EXPECT_NE(*filtered, *first);
  // Nearest minification has an effective anisotropy of 1 at level 16 as well, so its key is
  // unchanged. The size of 3 below is this one plus the trilinear sampler at both levels.
  EXPECT_EQ(*cache.sampler_for(device, nearest), *plain);
  EXPECT_EQ(cache.size(), 3U);
  // SamplerCache has no destructor that frees its handles, so each test that makes real samplers
  // must call destroy while the device still exists.
  cache.destroy(device);
  EXPECT_EQ(cache.size(), 0U);
}

// Stands in for vkCreateSampler, so it needs the same signature and calling convention. It leaves
// the output handle unwritten, as the cache must not read it after an error.
VKAPI_ATTR VkResult VKAPI_CALL failing_sampler(VkDevice, const VkSamplerCreateInfo*,
                                               const VkAllocationCallbacks*, VkSampler*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// A failed creation caches nothing: the next call tries again.
TEST_F(SamplerCacheTest, AFailureIsNotCached) {
  SamplerCache cache;
  // Only this object's entry point is replaced, so the fixture's device can still create a real
  // sampler afterwards.
  RendererDevice failing = device;
  failing.v10.vkCreateSampler = &failing_sampler;
  const auto failed = cache.sampler_for(failing, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not create a sampler, ERROR_OUT_OF_DEVICE_MEMORY");
  EXPECT_EQ(cache.size(), 0U);
  // Same cache and same state as the failed call: had the failure left an entry, this would be
  // answered from the map without trying to create anything.
  ASSERT_TRUE(cache.sampler_for(device, {}));
  cache.destroy(device);
}

// Global because a plain function pointer cannot carry state. It gains one entry per creation, so
// a cache hit would leave it shorter.
std::vector<float> biases;
VKAPI_ATTR VkResult VKAPI_CALL keeping_sampler(VkDevice, const VkSamplerCreateInfo* info,
                                               const VkAllocationCallbacks*, VkSampler* sampler) {
  // Pushing first makes the size at least 1, so the made-up handles run 0x11, 0x12, 0x13: distinct
  // and never null.
  biases.push_back(info->mipLodBias);
  *sampler = reinterpret_cast<VkSampler>(std::uintptr_t{0x10} + biases.size());
  return VK_SUCCESS;
}

// Run by CTest with VELMOR_MIP_BIAS=-1.5: every sampler takes it, one without mips too.
TEST(SamplerMipBiasCell, EverySamplerTakesTheSwitch) {
  // The switch is read once per process, so setting it inside the test could come too late if
  // another test had already made a sampler.
  if (std::getenv("VELMOR_MIP_BIAS") == nullptr) GTEST_SKIP() << "runs with VELMOR_MIP_BIAS set";
  RendererDevice d;
  // A made-up handle is enough, as keeping_sampler ignores its device. The cache is not destroyed
  // here because its handles belong to no driver.
  d.device = reinterpret_cast<VkDevice>(std::uintptr_t{1});
  d.v10.vkCreateSampler = &keeping_sampler;
  SamplerCache cache;
  ASSERT_TRUE(cache.sampler_for(d, {}));
  // The three states differ in their keys, so each reaches keeping_sampler. Without the switch
  // their biases would be 0, 512 / 256 = 2 and, lacking mips, 0.
  ASSERT_TRUE(cache.sampler_for(d, {.filter = LINEAR, .mips = 5, .lod_bias = 512}));
  ASSERT_TRUE(cache.sampler_for(d, {.wrap_s = 2, .lod_bias = -100}));
  EXPECT_EQ(biases, (std::vector<float>{-1.5F, -1.5F, -1.5F}));
}

}  // namespace
}  // namespace velmor::vulkan::renderer
