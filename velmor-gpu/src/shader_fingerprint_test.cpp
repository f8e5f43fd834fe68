// The build's shader fingerprint.
#include "velmor-gpu/src/shader_fingerprint.hpp"

#include <gtest/gtest.h>

#include "velmor-base/src/fnv.hpp"

namespace velmor::gpu {
namespace {

TEST(Fnv, TranslationVersionIsTheShaderFingerprint) {
  EXPECT_EQ(translation_version(), shader_source_fingerprint());
  // Never the empty stream's value unless the build hashed no files; XOR 24 always applies.
  EXPECT_NE(shader_source_fingerprint(), base::FNV_OFFSET_BASIS);
}

}  // namespace
}  // namespace velmor::gpu
