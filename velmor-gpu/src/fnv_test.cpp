// FNV-1a and the build's shader fingerprint.
#include "velmor-gpu/src/fnv.hpp"

#include <gtest/gtest.h>

#include "velmor-gpu/src/shader_fingerprint.hpp"

namespace velmor::gpu {
namespace {

TEST(Fnv, KnownValuesAndContinuation) {
  static_assert(fnv1a64("") == 0xCBF29CE484222325);
  EXPECT_EQ(fnv1a64("a"), 0xAF63DC4C8601EC8Cu);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171F73967E8u);
  EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
}

TEST(Fnv, TranslationVersionIsTheShaderFingerprint) {
  EXPECT_EQ(translation_version(), shader_source_fingerprint());
  // Never the empty stream's value unless the build hashed no files; XOR 24 always applies.
  EXPECT_NE(shader_source_fingerprint(), FNV_OFFSET_BASIS);
}

}  // namespace
}  // namespace velmor::gpu
