// The image walk over fixed maps texts, and the maps line reader.
#include "velmor/src/warm/image_pass.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::warm {
namespace {

// `touched` counts whole pages, so it can exceed the summed lengths of `parts`.
struct PassCase {
  std::string name;
  AddressRange image;
  std::string maps;
  std::vector<AddressRange> parts;
  std::uint64_t touched;
};

TEST(WarmImagePass, WalksTheReadableRegionsInsideTheImage) {
  // Sixteen pages, with the end excluded.
  const AddressRange image{0x10000, 0x20000};
  // In the first case the region from 0xf000 is cut to the image's start, giving 0x2000 bytes, and
  // the last is cut to its end, giving 0xD000: together 0xF000. In the partial page case 0x1801
  // bytes round up to two pages, 0x2000, while the part keeps its exact end.
  const std::vector<PassCase> cases = {
      {"a guard inside the image is skipped, the last region runs past its end",
       image,
       "0000f000-00012000 r--p 00000000 08:01 7 /usr/bin/velmor\n"
       "00012000-00013000 ---p 00000000 00:00 0 \n"
       "00013000-00030000 r-xp 00003000 08:01 7 /usr/bin/velmor\n",
       {{0x10000, 0x12000}, {0x13000, 0x20000}},
       0xF000},
      {"the walk stops at the region reaching the image end, what follows is never read",
       image,
       "00010000-00020000 r--p 00000000 08:01 7 /usr/bin/velmor\n"
       "not a maps line\n",
       {{0x10000, 0x20000}},
       0x10000},
      {"holes between lines and unreadable regions are skipped",
       image,
       "00008000-00009000 r--p 00000000 00:00 0 \n"
       "00010000-00011000 r--p 00000000 08:01 7 /usr/bin/velmor\n"
       "00011000-00014000 --xp 00000000 08:01 7 /usr/bin/velmor\n"
       "00015000-00016000 rw-p 00000000 00:00 0 [heap]\n"
       "7ffc0000-7ffc1000 rw-p 00000000 00:00 0 [stack]",
       {{0x10000, 0x11000}, {0x15000, 0x16000}},
       0x2000},
      {"a partial last page counts as one",
       AddressRange{0x10000, 0x11801},
       "00010000-00020000 r--p 00000000 08:01 7 /usr/bin/velmor\n",
       {{0x10000, 0x11801}},
       0x2000},
      {"a line that does not parse ends the walk with what it had",
       image,
       "00010000-00014000 r--p 00000000 08:01 7 /usr/bin/velmor\n"
       "00014000 r-xp 00004000 08:01 7 /usr/bin/velmor\n"
       "00015000-00020000 r--p 00000000 08:01 7 /usr/bin/velmor\n",
       {{0x10000, 0x14000}},
       0x4000},
      {"a bad line before the image ends it at once",
       image,
       "garbage\n00010000-00020000 r--p 00000000 08:01 7 /usr/bin/velmor\n",
       {},
       0},
      {"no lines: the image lies in one hole", image, "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The addresses are made up, which is fine because planning only computes and reads no memory.
    const ImagePass pass = plan_image_pass(c.image, c.maps);
    EXPECT_EQ(pass.parts, c.parts);
    EXPECT_EQ(pass.touched, c.touched);
  }
}

TEST(WarmImagePass, ReadsMapsLines) {
  const auto guard = parse_maps_line("7f12a000-7f12b000 ---p 00000000 00:00 0");
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(guard->range, (AddressRange{0x7f12a000, 0x7f12b000}));
  EXPECT_FALSE(guard->readable);
  // Addresses wider than 32 bits must come through whole.
  const auto code = parse_maps_line("55d0c0a00000-55d0c0b00000 r-xp 00001000 08:01 7 /bin/x");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->range, (AddressRange{0x55d0c0a00000, 0x55d0c0b00000}));
  EXPECT_TRUE(code->readable);
  // Each text breaks one rule: no address, no second address, no permissions, fewer than four
  // permission letters, an end below the begin, no dash, or no space before the permissions.
  for (const char* bad :
       {"", "garbage", "1000-", "1000-2000", "1000-2000 r-", "2000-1000 r--p 0 0:0 0",
        "1000 2000 r--p 0 0:0 0", "1000-2000r--p 0 0:0 0"}) {
    EXPECT_FALSE(parse_maps_line(bad).has_value()) << bad;
  }
}

TEST(WarmImagePass, TheProgramsExtentHoldsItsCodeInWholePages) {
  const AddressRange image = own_image_extent();
  // A function of the program serves as the known address inside the image. This holds only while
  // it is linked into the main program and not into a shared library.
  const auto here = reinterpret_cast<std::uintptr_t>(&own_image_extent);
  EXPECT_LE(image.begin, here);
  // Strictly less, as the end is the first address outside.
  EXPECT_LT(here, image.end);
  EXPECT_EQ(image.begin % PAGE_BYTES, 0U);
  EXPECT_EQ(image.end % PAGE_BYTES, 0U);
}

}  // namespace
}  // namespace velmor::warm
