// Relocating a mapped font image: every pointer and both chains move with the mapping, images
// that are not fonts stay as they are, and no write leaves the block.
#include "velmor-core/src/services/shared_font/relocate.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "velmor-core/src/services/shared_font/shared_font.hpp"
#include "velmor-core/testing/services/shared_font/shared_font_test_support.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services::shared_font {
namespace {

using testing::code_range;
using testing::font_of;

// Several direct sections and a scan section, so the map chain has three links.
SharedFont chained_font() {
  std::vector<std::uint16_t> codes = code_range(0x41, 16);
  for (const std::uint16_t c : {std::uint16_t{0x60}, std::uint16_t{0x62}, std::uint16_t{0x64}}) {
    codes.push_back(c);
  }
  const std::vector<std::uint16_t> more = code_range(0x3000, 20);
  codes.insert(codes.end(), more.begin(), more.end());
  return font_of(codes);
}

class FontRelocation : public ::testing::Test {
 protected:
  memory::GuestMemory mem{0, 0x4000000};

  // Maps a block holding the image (rounded up to pages) at `mapped`; its physical address.
  std::uint32_t place(const std::vector<std::uint8_t>& image, std::uint32_t mapped) {
    const auto size = static_cast<std::uint32_t>((image.size() + 0xFFF) & ~std::size_t{0xFFF});
    const auto block = mem.physical().alloc(memory::MemoryRegion::Application, size);
    EXPECT_TRUE(block.has_value());
    mem.physical().zero(block->phys, size);
    mem.physical().write(block->phys, image);
    mem.map(mapped, block->phys, size, 1, memory::MemoryKind::Shared);
    sizes_[mapped] = size;
    return block->phys;
  }
  std::vector<std::uint8_t> read(std::uint32_t physical, std::size_t size) const {
    std::vector<std::uint8_t> out(size);
    mem.physical().read(physical, out);
    return out;
  }
  void relocate(std::uint32_t mapped, std::uint32_t physical) {
    relocate_shared_font(mem, mapped, physical, sizes_.at(mapped));
  }

 private:
  std::map<std::uint32_t, std::uint32_t> sizes_;
};

void set_font_magic(std::vector<std::uint8_t>& image, const char* text) {
  std::memcpy(image.data() + 0x80, text, 4);
}

TEST_F(FontRelocation, PointersAndChainsMoveWithTheMapping) {
  struct Case {
    const char* name;
    SharedFont font;
    std::uint32_t laid_out;
    std::uint32_t mapped;
    const char* magic;
  };
  const std::vector<Case> cases = {
      {"built-in, laid out at 0", builtin_bitmap_font(), 0, 0x10000000, "CFNU"},
      {"three maps, mapped lower", chained_font(), 0x18000000, 0x10100000, "CFNU"},
      {"a console dump", chained_font(), 0x18000000, 0x10200000, "CFNT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> image = c.font.lay_out(c.laid_out);
    std::vector<std::uint8_t> expected = c.font.lay_out(c.mapped);
    set_font_magic(image, c.magic);
    set_font_magic(expected, c.magic);
    const std::uint32_t physical = place(image, c.mapped);
    relocate(c.mapped, physical);
    EXPECT_EQ(read(physical, image.size()), expected);
    // Once fitted, a second relocation changes nothing.
    relocate(c.mapped, physical);
    EXPECT_EQ(read(physical, image.size()), expected);
  }
}

TEST_F(FontRelocation, BlocksThatAreNoFittingFontStayAsTheyAre) {
  struct Case {
    const char* name;
    std::uint32_t offset;  // a word of the image overwritten
    std::uint32_t value;
  };
  const std::vector<Case> cases = {
      {"another magic", 0x80, 0x4E4D4643},
      {"no glyph section", 0xB4, 0x50474C54 ^ 0x20},
      {"a zero section size before the glyph section", 0x98, 0},
      {"a section count of one", 0x90, 1},
  };
  std::uint32_t mapped = 0x10000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> image = chained_font().lay_out(0x18000000);
    base::store_le(image.data() + c.offset, c.value);
    const std::uint32_t physical = place(image, mapped);
    relocate(mapped, physical);
    EXPECT_EQ(read(physical, image.size()), image);
    mapped += 0x100000;
  }
}

TEST_F(FontRelocation, ALinkOutOfTheBlockEndsItsChain) {
  constexpr std::uint32_t LAID_OUT = 0x18000000;
  constexpr std::uint32_t MAPPED = 0x10000000;
  const SharedFont font = chained_font();
  std::vector<std::uint8_t> image = font.lay_out(LAID_OUT);
  const std::vector<std::uint8_t> fitted = font.lay_out(MAPPED);
  // The first map's link now leads 32 MiB past the image, where other memory of the title lies.
  const std::uint32_t first_map = testing::u32_at(image, 0xAC) - LAID_OUT - 8;
  base::store_le(image.data() + first_map + 16, LAID_OUT + 0x2000000);
  const std::uint32_t physical = place(image, MAPPED);
  const std::vector<std::uint8_t> other(0x1000, 0xC5);
  const std::uint32_t other_physical = place(other, MAPPED + 0x2000000);

  relocate(MAPPED, physical);
  const std::vector<std::uint8_t> after = read(physical, image.size());
  // The stray link itself lies in the block and moves; nothing it leads to is written.
  EXPECT_EQ(testing::u32_at(after, first_map + 16), MAPPED + 0x2000000);
  EXPECT_EQ(read(other_physical, other.size()), other);
  // The rest of the image is fitted but for the map chain past the stray link: the second
  // map's link keeps its old value.
  std::vector<std::uint8_t> expected = fitted;
  base::store_le(expected.data() + first_map + 16, MAPPED + 0x2000000);
  const std::uint32_t second_map = first_map + 24;
  base::store_le(expected.data() + second_map + 16, testing::u32_at(image, second_map + 16));
  EXPECT_NE(testing::u32_at(image, second_map + 16), 0u);
  EXPECT_EQ(after, expected);
}

TEST_F(FontRelocation, AChainLoopingOnItselfEndsOnceItLeavesTheBlock) {
  constexpr std::uint32_t MAPPED = 0x10000000;
  std::vector<std::uint8_t> image = chained_font().lay_out(0);
  // The width section's next link points back at the width section itself.
  const std::uint32_t width_data = testing::u32_at(image, 0xA8);
  base::store_le(image.data() + width_data + 4, width_data);
  const std::uint32_t physical = place(image, MAPPED);
  relocate(MAPPED, physical);
  // Moved once as a link of the image, once more as the link of its now moved self; the third
  // element would lie 256 MiB past the block.
  EXPECT_EQ(testing::u32_at(read(physical, image.size()), width_data + 4), width_data + 2 * MAPPED);
}

}  // namespace
}  // namespace velmor::core::services::shared_font
