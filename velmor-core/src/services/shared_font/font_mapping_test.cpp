// The font block through the System's MapMemoryBlock, and the built-in font's first sheet as
// the GPU decodes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/pictures/pictures.hpp"
#include "velmor-core/src/kernel/object.hpp"
#include "velmor-core/src/kernel/svc/system_dispatch.hpp"
#include "velmor-core/src/services/shared_font/shared_font.hpp"
#include "velmor-core/src/system/service_host.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-gpu/src/texture.hpp"

namespace velmor::core::services::shared_font {
namespace {

// Maps a copy of the shared font image the way a guest program does, through registers and a
// supervisor call, and checks that the pointers inside it have become addresses in the mapping. A
// second test needs no system: it decodes the built-in font's first sheet and compares it as a
// grey picture.
class FontMapping : public ServiceFixture {};

TEST_F(FontMapping, TheMappedBlockPointsIntoItsNewMapping) {
  const std::vector<std::uint8_t> image = shared_font_image(0);
  // Rounded up to whole pages of 0x1000 bytes: 0x8101 would become 0x9000, while an exact multiple
  // stays as it is.
  const auto size = static_cast<std::uint32_t>((image.size() + 0xFFF) & ~std::size_t{0xFFF});
  const auto block = system->memory->physical().alloc(memory::MemoryRegion::Base, size);
  ASSERT_TRUE(block.has_value());
  system->memory->physical().write(block->phys, image);
  kernel::Kernel& k = *system->kernel;
  const std::uint32_t index =
      k.insert_object(kernel::SharedMemory{"SharedFont", 0, 0, 0, size, block->phys});
  const std::uint32_t handle = k.handles.insert(k, index, "SharedFont");

  constexpr std::uint32_t MAPPED = 0x18000000;
  // The call takes its arguments from the registers and leaves its result in r0, over the handle.
  system->cpu.r[0] = handle;
  system->cpu.r[1] = MAPPED;
  system->cpu.r[2] = 1;
  ServiceHost host(*system);
  kernel::svc::dispatch(*system, host, 0x1F);
  ASSERT_EQ(system->cpu.r[0], 0u);

  memory::GuestMemory& mem = *system->memory;
  // The sheet begins at 0x100 and fills 0x8000 bytes, so the width section begins at 0x8100.
  // Pointers to sections aim 8 bytes past the section's start, here at 0x8108.
  const std::uint32_t width_at = 0x100 + 0x8000;
  EXPECT_EQ(mem.read_u32(MAPPED + 0xA4), MAPPED + 0xBC);
  EXPECT_EQ(mem.read_u32(MAPPED + 0xA8), MAPPED + width_at + 8);
  // The section's own size, at its offset 4, leads to the section that follows it.
  EXPECT_EQ(mem.read_u32(MAPPED + 0xAC),
            MAPPED + width_at + mem.read_u32(MAPPED + width_at + 4) + 8);
  EXPECT_EQ(mem.read_u32(MAPPED + 0xD0), MAPPED + 0x100);
}

TEST(BuiltinFontSheet, DecodesAsA4) {
  const std::vector<std::uint8_t> image = builtin_bitmap_font().lay_out(0);
  // 256 x 256 texels of 4 bits each are 0x8000 bytes.
  const std::span<const std::uint8_t> sheet(image.data() + 0x100, 0x8000);
  const auto texels = gpu::decode_texture(sheet, gpu::TextureFormat::A4, 256, 256);
  ASSERT_TRUE(texels.has_value()) << texels.error();
  velmor::testing::Picture picture(256, 256);
  picture.pixels = *texels;
  // The A4 alpha on a white ground, so that a person can read the PNG.
  for (std::uint32_t& p : picture.pixels) {
    // Alpha 0xFF turns black and 0 turns white; 0x33 gives 0xFFCCCCCC.
    const std::uint32_t ink = 255 - (p >> 24);
    p = 0xFF000000 | ink << 16 | ink << 8 | ink;
  }
  EXPECT_TRUE(velmor::testing::picture_matches(picture, 0x8FA3765A7FAB35D4, "builtin_font_sheet"));
}

}  // namespace
}  // namespace velmor::core::services::shared_font
