// Which pack files are pictures, and the hashes that picture names and pack.json keys carry.
#include "velmor-gpu/src/pack/picture_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace velmor::gpu::pack {
namespace {

// The kind decides whether a file is used; the hash is read from the first piece alone.
TEST(PictureName, KindsAndHashes) {
  // Both functions get the same name, so a row can show them disagreeing: the ".bak" name is Other
  // and still yields 0xABC.
  struct Case {
    std::string_view name;
    PackFileKind kind;
    std::optional<std::uint64_t> hash;
  };
  // The "tex1_" prefix must be lower case while the extension may be in any case. Extra leading
  // zeros are harmless, but a significant digit beyond the sixteenth loses the hash. In "abc3" the
  // 3 is itself a hexadecimal digit, so no format field remains and the name is refused.
  const Case cases[] = {
      {"tex1_32x32_0123456789ABCDEF_0_mip0.png", PackFileKind::Picture, 0x0123456789ABCDEF},
      {"TEX1_32x32_0123456789ABCDEF_0_mip0.png", PackFileKind::Picture, std::nullopt},
      {"tex1_1x1_abc_3.PNG", PackFileKind::Picture, 0xABC},
      {"tex1_1x1_abc_3.Norm.png", PackFileKind::Other, 0xABC},
      {"tex1_1x1_abc_3.mip.png", PackFileKind::Picture, 0xABC},  // only the first piece is read
      {"tex1_1x1_0Xabc_3.png", PackFileKind::Picture, 0xABC},
      {"tex1_1x1_0x_3.png", PackFileKind::Picture, std::nullopt},
      {"tex1_1x1_00000000000000000abc_3.png", PackFileKind::Picture, 0xABC},
      {"tex1_1x1_1ffffffffffffffff_3.png", PackFileKind::Picture, std::nullopt},  // 65 bits
      {"tex1_x1_abc_3.png", PackFileKind::Picture, std::nullopt},
      {"tex1_1x_abc_3.png", PackFileKind::Picture, std::nullopt},
      {"tex1_1x1_abc_.png", PackFileKind::Picture, std::nullopt},
      {"tex1_1x1_abc3.png", PackFileKind::Picture, std::nullopt},
      {"tex1_1x1_abcg_3.png", PackFileKind::Picture, std::nullopt},
      {"tex1_1x1_abc_3.png.bak", PackFileKind::Other, 0xABC},
      {"a.b.c.png", PackFileKind::Other, std::nullopt},
      {"png", PackFileKind::Other, std::nullopt},
      {"tex1_1x1_abc_3.DDS", PackFileKind::NotReadable, 0xABC},
      {"x.y.ktx", PackFileKind::NotReadable, std::nullopt},
      {"pack.json", PackFileKind::Other, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pack_file_kind(c.name), c.kind);
    EXPECT_EQ(hash_in_picture_name(c.name), c.hash);
  }
}

TEST(PictureName, SkipDigitsAndPackKeys) {
  EXPECT_EQ(skip_digits("640x480"), "x480");
  EXPECT_EQ(skip_digits("x480"), std::nullopt);
  // Text made only of digits gives an empty rest, which is a success and differs from having no
  // digit at all.
  EXPECT_EQ(skip_digits("12"), "");
  EXPECT_EQ(skip_digits(""), std::nullopt);

  struct Key {
    std::string_view text;
    std::optional<std::uint64_t> hash;
  };
  // Keys are read leniently: "1234zz" stops at the first z and keeps 0x1234, where a picture name
  // would be refused. The seventeen-digit key is 2 to the power 64, one more than fits, and "0x"
  // has no digit left after its prefix.
  const Key keys[] = {
      {"0X00ABcd", 0xABCD},
      {"  1234zz", 0x1234},
      {"zz", std::nullopt},
      {"", std::nullopt},
      {"\u00A0 0xffffffffffffffff\t", 0xFFFFFFFFFFFFFFFF},  // Unicode white space trimmed
      {"10000000000000000", std::nullopt},                  // past 64 bits
      {"0x", std::nullopt},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(hash_of_pack_key(k.text), k.hash);
  }
}

}  // namespace
}  // namespace velmor::gpu::pack
